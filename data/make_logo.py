#!/usr/bin/env python3
"""Draws the viewer's default picture, PXLOGO.GIF: the letters "PX" over a
colour gradient, 160x96 pixels, 16 colours, written by our own GIF encoder
(GIF89a, LZW, a comment extension).  Run: python3 data/make_logo.py"""
import os
import struct

WIDTH, HEIGHT = 160, 96

# 5x7 glyphs, one string per row, '#' = ink.
GLYPHS = {
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}

# Entries 0-11: a blue-to-amber gradient; 12: shadow; 13: ink; 14, 15: frame.
PALETTE = [(int(20 + 200 * i / 11), int(40 + 120 * i / 11), int(160 - 130 * i / 11)) for i in range(12)]
PALETTE += [(16, 16, 32), (250, 250, 240), (90, 90, 110), (200, 200, 210)]


def draw():
    pixels = [[min(11, (x + y) * 12 // (WIDTH + HEIGHT)) for x in range(WIDTH)] for y in range(HEIGHT)]
    scale, left, top = 8, 28, 20
    for shadow, colour in ((3, 12), (0, 13)):
        for n, letter in enumerate("PX"):
            for gy, row in enumerate(GLYPHS[letter]):
                for gx, cell in enumerate(row):
                    if cell != "#":
                        continue
                    for dy in range(scale):
                        for dx in range(scale):
                            x = left + n * 6 * scale + gx * scale + dx + shadow
                            y = top + gy * scale + dy + shadow
                            if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                                pixels[y][x] = colour
    for x in range(WIDTH):
        pixels[0][x] = pixels[HEIGHT - 1][x] = 14
    for y in range(HEIGHT):
        pixels[y][0] = pixels[y][WIDTH - 1] = 15
    return pixels


def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, acc, nbits = bytearray(), 0, 0

    def put(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    size, next_code = min_size + 1, end + 1
    put(clear, size)
    current = b""
    for value in indices:
        candidate = current + bytes([value])
        if candidate in table:
            current = candidate
            continue
        put(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            put(clear, size)
            table = {bytes([i]): i for i in range(clear)}
            size, next_code = min_size + 1, end + 1
        current = bytes([value])
    if current:
        put(table[current], size)
    put(end, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def main():
    pixels = draw()
    flat = [v for row in pixels for v in row]
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", WIDTH, HEIGHT, 0x80 | 0x30 | 3, 0, 0)  # 16-entry global table
    for r, g, b in PALETTE:
        gif += bytes((r, g, b))
    gif += b"\x21\xFE" + sub_blocks(b"PXLOGO: drawn by the pxdecode project")
    gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
    gif += bytes([4]) + sub_blocks(lzw(flat, 4))
    gif += b"\x3B"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "PXLOGO.GIF")
    with open(path, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main()
