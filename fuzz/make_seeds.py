#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora: small valid files of every family,
written by independent tools (netpbm, ImageMagick, libjpeg-turbo, libtiff)
from two tiny generated pictures, framed the way each target reads its input.

    fuzz/make_seeds.py OUTDIR      writes OUTDIR/<target>/<seed>

Tools that are missing are skipped; each target gets what could be made.
Hand-made seeds of the formats no independent tool writes live in
fuzz/seeds/<target>/ and are used as they are.
"""
import os
import struct
import shutil
import subprocess
import sys
import tempfile

# Selector bytes of the multi-extension targets (order of their lists).
BMP_EXTS = [".bmp", ".dib", ".rle", ".ico", ".cur"]
INFO_EXTS = [".bbm", ".bmp", ".cur", ".cut", ".dib", ".gif", ".ico", ".iff", ".jpg", ".lbm", ".mac",
             ".neo", ".pcx", ".pgm", ".pic", ".ppm", ".ras", ".rid", ".rle", ".sun", ".tga", ".tif"]


def picture(width, height, colours):
    """A P6 picture of diagonal bands with at most `colours` colours."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            k = (x * 3 + y * 5) % colours
            rows += bytes(((k * 73) & 255, (k * 151) & 255, (k * 37 + 90) & 255))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(rows)


def sh(command, work):
    """Runs a shell command in `work`; returns its standard output or None."""
    try:
        return subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=work, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return None


# (target, seed name, extension for the info target, shell command writing the file to stdout)
RECIPES = [
    ("bmp", "24.bmp", ".bmp", "ppmtobmp -bpp 24 small.ppm"),
    ("bmp", "8.bmp", ".bmp", "ppmtobmp -bpp 8 pal.ppm"),
    ("bmp", "4.bmp", ".bmp", "ppmtobmp -bpp 4 pal16.ppm"),
    ("bmp", "1.bmp", ".bmp", "ppmtobmp -bpp 1 mono.ppm"),
    ("bmp", "os2.bmp", ".bmp", "ppmtobmp -os2 -bpp 8 pal.ppm"),
    ("bmp", "rle8.rle", ".rle", "convert pal.ppm -compress RLE BMP3:-"),
    ("bmp", "rle4.rle", ".rle", "convert pal16.ppm -colors 16 -compress RLE BMP3:-"),
    ("bmp", "565.bmp", ".bmp", "convert small.ppm -define bmp:subtype=RGB565 BMP:-"),
    ("bmp", "32.bmp", ".bmp", "convert small.ppm -alpha set BMP:-"),
    ("bmp", "icon.ico", ".ico", "pnmscale -xsize 16 -ysize 16 pal16.ppm | ppmtowinicon"),
    ("gif", "plain.gif", ".gif", "pamtogif pal.ppm"),
    ("gif", "interlaced.gif", ".gif", "pamtogif -interlace pal.ppm"),
    ("gif", "im.gif", ".gif", "convert pal16.ppm -interlace GIF GIF:-"),
    ("jpg", "420.jpg", ".jpg", "cjpeg -quality 75 small.ppm"),
    ("jpg", "444.jpg", ".jpg", "cjpeg -sample 1x1 small.ppm"),
    ("jpg", "422.jpg", ".jpg", "cjpeg -sample 2x1 -restart 1B small.ppm"),
    ("jpg", "grey.jpg", ".jpg", "cjpeg -grayscale -optimize small.ppm"),
    ("jpg", "progressive.jpg", ".jpg", "cjpeg -progressive small.ppm"),
    ("jpg", "arith.jpg", ".jpg", "cjpeg -arithmetic small.ppm"),
    ("tif", "none.tif", ".tif", "pnmtotiff -none small.ppm"),
    ("tif", "lzw.tif", ".tif", "pnmtotiff -lzw small.ppm"),
    ("tif", "packbits.tif", ".tif", "pnmtotiff -packbits pal.ppm"),
    ("tif", "grey.tif", ".tif", "ppmtopgm small.ppm | pnmtotiff -lzw"),
    ("tif", "mono.tif", ".tif", "ppmtopgm mono.ppm | pgmtopbm | pnmtotiff"),
    ("tif", "pred.tif", ".tif", "pnmtotiff -none small.ppm > t.tif && tiffcp -c lzw:2 t.tif o.tif && cat o.tif"),
    ("tif", "planar.tif", ".tif", "pnmtotiff -none small.ppm > t.tif && tiffcp -p separate -B t.tif o.tif && cat o.tif"),
    ("pcx", "24.pcx", ".pcx", "ppmtopcx -24bit small.ppm"),
    ("pcx", "8.pcx", ".pcx", "ppmtopcx -8bit pal.ppm"),
    ("pcx", "16.pcx", ".pcx", "ppmtopcx pal16.ppm"),
    ("pcx", "mono.pcx", ".pcx", "ppmtopgm mono.ppm | pgmtopbm | ppmtopcx"),
    ("tga", "rgb.tga", ".tga", "pamtotga -rgb small.ppm"),
    ("tga", "rle.tga", ".tga", "pamtotga -rgb -rle small.ppm"),
    ("tga", "cmap.tga", ".tga", "pamtotga -cmap pal.ppm"),
    ("tga", "grey.tga", ".tga", "ppmtopgm small.ppm | pamtotga -mono"),
    ("ppm", "p6.ppm", ".ppm", "cat small.ppm"),
    ("ppm", "p3.ppm", ".ppm", "pnmtoplainpnm small.ppm"),
    ("ppm", "p5.pgm", ".pgm", "ppmtopgm small.ppm"),
    ("ppm", "p2.pgm", ".pgm", "ppmtopgm small.ppm | pnmtoplainpnm"),
    ("ppm", "16bit.ppm", ".ppm", "pamdepth 65535 small.ppm"),
    ("ras", "24.ras", ".ras", "pnmtorast small.ppm"),
    ("ras", "8.ras", ".ras", "pnmtorast pal.ppm"),
    ("ras", "mono.ras", ".ras", "ppmtopgm mono.ppm | pgmtopbm | pnmtorast"),
    ("ras", "rle.ras", ".ras", "pnmtorast -rle pal.ppm"),
    ("iff", "plain.iff", ".iff", "ppmtoilbm -nocompress pal16.ppm"),
    ("iff", "comp.iff", ".iff", "ppmtoilbm -compress pal.ppm"),
    ("iff", "deep.iff", ".iff", "ppmtoilbm -24force small.ppm"),
    ("mac", "plain.mac", ".mac", "ppmtopgm mono.ppm | pgmtopbm | pbmtomacp"),
    ("neo", "plain.neo", ".neo", "ppmtoneo neo.ppm"),
]


def fdp_lengths(lengths, range_max):
    """Trailing bytes that FuzzedDataProvider reads back (from the end of the
    input) as the given lengths, in order, each from 0..range_max."""
    assert range_max < 65536
    tail = b""
    for n in lengths:
        tail = bytes((n & 255, n >> 8)) + tail
    return tail


def cut_seed(width, height, rows, highest, entries):
    """The companion target's CUT input: palette, picture, palette length."""
    cut = bytearray(struct.pack("<HHH", width, height, 0))
    for codes in rows:
        cut += struct.pack("<H", len(codes)) + bytes(codes)
    pal = bytearray(b"AH" + struct.pack("<HHBBHHHHHH", 0x100, 0, 0x0A, 0, 0, 0, highest, 255, 255, 255))
    pal += bytes(40 - len(pal))
    for r, g, b in entries:
        pal += struct.pack("<HHH", r, g, b)
    return bytes(pal) + bytes(cut) + fdp_lengths([len(pal)], 2048)


def rid_seed(descriptor, components):
    """The companion target's descriptor input: text, files c0..c9, lengths."""
    files = [components.get("c%d" % k, b"") for k in range(10)]
    body = descriptor.encode() + b"".join(files)
    return body + fdp_lengths([len(descriptor)] + [len(f) for f in files], 4096)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="pxseeds.")
    try:
        with open(os.path.join(work, "small.ppm"), "wb") as f:
            f.write(picture(13, 9, 200))
        with open(os.path.join(work, "pal.ppm"), "wb") as f:
            f.write(picture(21, 11, 40))
        with open(os.path.join(work, "pal16.ppm"), "wb") as f:
            f.write(picture(19, 7, 12))
        with open(os.path.join(work, "neo.ppm"), "wb") as f:
            f.write(picture(320, 200, 12))
        with open(os.path.join(work, "mono.ppm"), "wb") as f:
            f.write(picture(17, 5, 2))

        made = {}
        for target, name, ext, command in RECIPES:
            data = sh(command, work)
            if not data:
                continue
            made.setdefault(target, []).append((name, ext, data))

        def put(target, name, data):
            folder = os.path.join(out, target)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

        for target, seeds in made.items():
            for name, ext, data in seeds:
                if target == "bmp":
                    data = bytes([BMP_EXTS.index(ext)]) + data
                put(target, name, data)
                put("info", target + "-" + name, bytes([INFO_EXTS.index(ext)]) + data)
        # Colour target: the file first, parameter bytes at the end (read
        # backwards); the last byte picks the decoder: 0 ppm, 1 pgm, 2 gif, 3 bmp.
        picks = {"p6.ppm": 0, "p5.pgm": 1, "plain.gif": 2, "8.bmp": 3, "24.bmp": 3}
        for target, seeds in made.items():
            for name, ext, data in seeds:
                if name in picks:
                    for variant, params in enumerate((b"\x05\x40\x20\x07\x02\x01\x00\x01\x18\x01",
                                                      b"\x07\x10\x09\x03\x01\x08\x01\x00\x08\x00",
                                                      b"\x01\x02\x03\x04\x05\x06\x07\x08\x0f\x01")):
                        file = data[1:] if target == "bmp" else data
                        put("colour", "%d-%s" % (variant, name), file + params + bytes([picks[name]]))
        # Formats no independent tool writes: small files of our own making.
        ramp = [(k * 17, 255 - k * 17, k * 5) for k in range(16)]
        put("cut", "rows.cut", cut_seed(5, 3, [[0x83, 7, 0x02, 1, 2, 0], [0x85, 3, 0], [0x05, 1, 2, 3, 4, 5, 0]], 15, ramp))
        put("cut", "wide.cut", cut_seed(40, 2, [[0xA8, 9, 0], [0x10] + list(range(16)) + [0x98, 4, 0]], 15, ramp))
        planes = bytes(range(6)) + bytes(range(100, 106)) + bytes(range(200, 206))
        put("rid", "planes.rid", rid_seed("xres=3\nyres=2\nbits=8\nin0=c0\nr=in0,0\ng=in0,6\nb=in0,12\n", {"c0": planes}))
        put("rid", "rgb.rid", rid_seed("xres=3\nyres=2\nin0=c0\nrgb=in0,0\n", {"c0": planes}))
        put("rid", "grey.rid", rid_seed("xres=6\nyres=1\nin3=c3\ni=in3,2 ; comment\n", {"c3": planes}))
        put("rid", "lut.rid", rid_seed("xres=3\nyres=2\nin0=c0\nin1=c1\nlutdata=in0,0\nrgblut=in1,0,6\n",
                                       {"c0": bytes(range(6)), "c1": bytes(range(256)) * 3}))
        put("rid", "ycbcr.rid", rid_seed("xres=3\nyres=2\nin9=c9\ny=in9,0\ncb=in9,6\ncr=in9,12\n", {"c9": planes}))

        # Real files of the rare families, from the shared corpus when present.
        real = os.environ.get("PX_SHARED_DIR", os.path.join(here, "..", "..", "shared"))
        real = os.path.join(real, "corpus", "real")
        families = {"pic": "pic", "neo": "neo", "mac": "mac", "ilbm": "iff", "pbm": "iff", "pcx": "pcx",
                    "tga": "tga", "sun": "ras", "bmp": "bmp", "rle": "bmp"}
        if os.path.isdir(real):
            for name in sorted(os.listdir(real)):
                target = families.get(name.split("-")[0])
                if not target or os.path.getsize(os.path.join(real, name)) > 300000:
                    continue
                with open(os.path.join(real, name), "rb") as f:
                    data = f.read()
                if target == "bmp":
                    data = bytes([BMP_EXTS.index(".rle" if name.startswith("rle") else ".bmp")]) + data
                put(target, "real-" + name, data)
        # Hand-made seeds of our own.
        seeds_dir = os.path.join(here, "seeds")
        if os.path.isdir(seeds_dir):
            for target in os.listdir(seeds_dir):
                for name in os.listdir(os.path.join(seeds_dir, target)):
                    with open(os.path.join(seeds_dir, target, name), "rb") as f:
                        put(target, name, f.read())
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
