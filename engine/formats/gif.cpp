// GIF 87a/89a: the first image of the file, one palette index per pixel, and
// the first comment.  LZW codes are variable-length, least significant bit
// first, in sub-blocks of at most 255 bytes (GIF89a, appendix F).
#include <unistd.h>

#include "../engine.h"
#include "formats.h"

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint32_t kMaxCodes = 4096;
constexpr uint32_t kMaxCodeSize = 12;
constexpr size_t kBitSlack = 8; // zero bytes after the code stream for 64-bit loads

// Copies a colour table of 2^bits entries (R, G, B) into the palette; a
// table cut short by the end of the data gives what is there.
void read_colour_table(ByteReader &in, uint32_t bits, uint8_t *palette) {
    in.copy(palette, (size_t)3 << bits);
}

// Skips a sequence of data sub-blocks up to and including its terminator.
void skip_sub_blocks(ByteReader &in) {
    while (!in.atEnd()) {
        uint8_t n = in.u8();
        if (n == 0)
            return;
        in.skip(n);
    }
}

// Gathers the image data sub-blocks into one run of bytes followed by
// kBitSlack zeros.  Returns the byte count (without the slack).
bool gather_sub_blocks(ByteReader &in, ScratchBuffer &out, size_t &length) {
    if (!out.allocate(in.left(), kBitSlack))
        return false;
    uint8_t *dst = out.data();
    length = 0;
    while (!in.atEnd()) {
        uint8_t n = in.u8();
        if (n == 0)
            break;
        size_t k = in.copy(dst + length, n);
        length += k;
    }
    memset(dst + length, 0, kBitSlack);
    return true;
}

// A decoded string of the code table: `length` bytes of the output starting
// at `offset` (every string is a copy of something already written).
struct Entry {
    uint32_t offset;
    uint32_t length;
};

// Copies `n` bytes that lie wholly before `dst` in the same buffer.  Copies
// 16 bytes at a time where the output has room for the overshoot; the bytes
// written past `n` are overwritten by the next string.
inline void copy_string(uint8_t *dst, const uint8_t *src, uint32_t n, const uint8_t *outEnd) {
    if (outEnd - dst >= (ptrdiff_t)n + 16) {
        for (uint32_t i = 0; i < n; i += 16) {
            uint8_t chunk[16];
            memcpy(chunk, src + i, 16);
            memcpy(dst + i, chunk, 16);
        }
    } else {
        memmove(dst, src, n);
    }
}

// The LZW decoder.  Writes at most `pixels` bytes to `out`, each masked to
// `bits` bits; stops at the end code, at the end of the data, or at a code
// that names no string yet (corrupt data: what came before stays).
//
// A code's string is always a copy of earlier output, so the table holds
// only where that copy starts and how long it is; strings are written with
// whole-block copies, never assembled byte by byte.
void lzw_decode(const uint8_t *codes, size_t codeBytes, uint32_t minCodeSize, uint32_t bits, uint8_t *out,
                size_t pixels, Entry *table) {
    const uint32_t clear = 1u << minCodeSize;
    const uint32_t end = clear + 1;
    const uint8_t pixelMask = (uint8_t)((1u << bits) - 1);
    const uint64_t totalBits = (uint64_t)codeBytes * 8;
    const uint8_t *const outEnd = out + pixels;

    uint32_t codeSize = minCodeSize + 1;
    uint32_t mask = (1u << codeSize) - 1;
    uint32_t next = clear + 2;
    uint64_t bitPos = 0;
    size_t pos = 0;           // output written so far
    size_t prevOffset = 0;    // where the previous code's string was written
    uint32_t prevLength = 0;  // 0: no previous code (start, or after a clear)

    while (pos < pixels && bitPos + codeSize <= totalBits) {
        uint64_t word;
        memcpy(&word, codes + (bitPos >> 3), 8);
        uint32_t code = (uint32_t)(word >> (bitPos & 7)) & mask;
        bitPos += codeSize;

        if (code == clear) {
            codeSize = minCodeSize + 1;
            mask = (1u << codeSize) - 1;
            next = clear + 2;
            prevLength = 0;
            continue;
        }
        if (code == end)
            break;

        uint8_t *dst = out + pos;
        size_t room = pixels - pos;
        uint32_t length;
        if (code < clear) {
            *dst = (uint8_t)code & pixelMask;
            length = 1;
        } else if (prevLength == 0 || code > next) {
            break; // no such string
        } else if (code < next) {
            const Entry &e = table[code];
            length = e.length;
            if (length > room) {
                memcpy(dst, out + e.offset, room);
                pos = pixels;
                break;
            }
            copy_string(dst, out + e.offset, length, outEnd);
        } else { // code == next: the previous string and its own first byte
            length = prevLength + 1;
            if (length > room) {
                memmove(dst, out + prevOffset, MIN((size_t)prevLength, room));
                if (prevLength < room)
                    dst[prevLength] = out[prevOffset];
                pos = pixels;
                break;
            }
            copy_string(dst, out + prevOffset, prevLength, outEnd);
            dst[prevLength] = out[prevOffset];
        }

        // The new entry is the previous string plus the first byte of this
        // one, which is exactly the output from the previous string on.
        if (prevLength != 0 && next < kMaxCodes) {
            table[next] = Entry{(uint32_t)prevOffset, prevLength + 1};
            ++next;
            if (next > mask && codeSize < kMaxCodeSize) {
                ++codeSize;
                mask = 2 * mask + 1;
            }
        }
        prevOffset = pos;
        prevLength = length;
        pos += length;
    }
    // The block copies may have run up to 15 bytes past the last string.
    memset(out + pos, 0, MIN((size_t)16, pixels - pos));
}

// Rows of the stored order into the bitmap in interlace order: every 8th row
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
void uninterlace(RI_IMAGE *img, const uint8_t *stored) {
    static const uint32_t first[4] = {0, 4, 2, 1};
    static const uint32_t step[4] = {8, 8, 4, 2};
    const size_t rowBytes = img->Width;
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = first[pass]; y < img->Height; y += step[pass]) {
            memcpy(ri_Row(img, y), stored, rowBytes);
            stored += rowBytes;
        }
}

} // namespace

int32_t decode_GIF(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_GIF";
    const uint8_t *data = pImage->pStream;
    ByteReader in(data, data ? pImage->StreamSize : 0);

    if (!in.has(3) || memcmp(in.bytes(3), "GIF", 3) != 0)
        RETERR("Not a GIF file");
    uint8_t version[3] = {0, 0, 0};
    in.copy(version, 3);
    if (version[0] != '8' || (version[1] != '7' && version[1] != '9'))
        report_Message("Warning! unexpected GIF version number", "Attention!");

    pImage->Width = in.u16le();
    pImage->Height = in.u16le();
    uint8_t flags = in.u8();
    in.skip(2); // background, aspect
    pImage->BitsPerPixel = 0;
    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    if (flags & 0x80) {
        pImage->BitsPerPixel = (flags & 7) + 1u;
        read_colour_table(in, pImage->BitsPerPixel, pImage->Palette);
    }

    for (;;) {
        if (in.atEnd())
            RETERR("No image found");
        uint8_t block = in.u8();
        if (block == kImage)
            break;
        if (block == kTrailer)
            RETERR("No image found");
        if (block != kExtension)
            RETERR("Corrupt file");
        uint8_t label = in.u8();
        if (label == kCommentLabel && !pImage->pComment && in.peek() > 0) {
            uint8_t n = in.u8();
            size_t have = MIN((size_t)n, in.left());
            const uint8_t *text = in.bytes(have);
            pImage->pComment = ri_HeapString(reinterpret_cast<const char *>(text), have);
            if (!pImage->pComment)
                RETERR(ERRMEM);
        }
        skip_sub_blocks(in);
    }

    in.skip(4); // left, top: not used
    uint16_t width = in.u16le(), height = in.u16le();
    uint8_t imageFlags = in.u8();
    if (width != 0)
        pImage->Width = width;
    if (height != 0)
        pImage->Height = height;
    if (imageFlags & 0x80) {
        pImage->BitsPerPixel = (imageFlags & 7) + 1u;
        read_colour_table(in, pImage->BitsPerPixel, pImage->Palette);
    }
    if (pImage->BitsPerPixel == 0)
        RETERR("No color table");

    pImage->LineWidth = pImage->Width;
    if (!ri_AllocBitmap(pImage, 1))
        RETERR("Couldn't alloc bitmap memory");

    report_Title(pImage, "Decompressing");
    uint32_t minCodeSize = in.u8();
    if (minCodeSize >= kMaxCodeSize)
        RETERR("Corrupt file");
    ScratchBuffer table, codes;
    size_t codeBytes = 0;
    if (!table.allocate(kMaxCodes * sizeof(Entry)) || !gather_sub_blocks(in, codes, codeBytes))
        RETERR(ERRMEM);

    const size_t pixels = (size_t)pImage->Width * pImage->Height;
    Entry *entries = reinterpret_cast<Entry *>(table.data());
    if (!(imageFlags & 0x40)) {
        lzw_decode(codes.data(), codeBytes, minCodeSize, pImage->BitsPerPixel, pImage->pBitmap, pixels, entries);
        return 1;
    }
    ScratchBuffer stored;
    if (!stored.allocateZeroed(pixels, 4))
        RETERR(ERRMEM);
    lzw_decode(codes.data(), codeBytes, minCodeSize, pImage->BitsPerPixel, stored.data(), pixels, entries);
    report_Title(pImage, "Uninterlacing");
    uninterlace(pImage, stored.data());
    return 1;
}

int32_t info_GIF(RI_FILEINFO *pInfo, int file) {
    uint8_t h[13];
    if (lseek(file, 0, SEEK_SET) != 0 || !ri_ReadExact(file, h, sizeof(h)) || memcmp(h, "GIF", 3) != 0)
        return 0;
    pInfo->Width = load_u16le(h + 6);
    pInfo->Height = load_u16le(h + 8);
    pInfo->BitsPerPixel = (h[10] & 7) + 1u;
    return 1;
}
