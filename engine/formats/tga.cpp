// Targa decoder (Truevision TGA): colour-mapped and grey 8-bit pictures and
// true-colour pictures of 15, 16, 24 and 32 bits, raw or run-length coded,
// stored bottom row first or top row first.
//
// Rows are decoded straight into their place in the bitmap, so a bottom-up
// picture needs no separate flipping pass.  True-colour pixels become blue,
// green, red: 15- and 16-bit ones are widened (5-bit v to v * 8 + 2), 32-bit
// ones lose their fourth byte.
#include "formats.h"
#include "../engine.h"

namespace {

constexpr size_t kHeaderSize = 18;

struct TgaHeader {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapBits = 0;
    uint16_t width = 0, height = 0;
    uint8_t depth = 0;
    uint8_t descriptor = 0;
};

TgaHeader parse_header(const uint8_t *p) {
    TgaHeader h;
    h.idLength = p[0];
    h.colorMapType = p[1];
    h.imageType = p[2];
    h.colorMapLength = load_u16le(p + 5); // the first entry (offset 3) is ignored
    h.colorMapBits = p[7];
    h.width = load_u16le(p + 12);
    h.height = load_u16le(p + 14);
    h.depth = p[16];
    h.descriptor = p[17];
    return h;
}

constexpr uint8_t kTopDown = 0x20;
constexpr uint8_t kInterleaving = 0xC0;
constexpr uint8_t kRleBit = 0x08;

bool legal_depth(uint32_t depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }

// Colour map entries into the palette (R, G, B).
void read_color_map(ByteReader &in, uint32_t entries, uint32_t bits, uint8_t *palette) {
    for (uint32_t i = 0; i < entries; ++i, palette += 3) {
        if (bits == 16) {
            uint16_t v = in.u16le();
            palette[0] = (uint8_t)(((v >> 10) & 31) * 8);
            palette[1] = (uint8_t)(((v >> 5) & 31) * 8);
            palette[2] = (uint8_t)((v & 31) * 8);
        } else {
            const uint8_t *e = in.bytes(bits / 8);
            if (!e)
                return;
            palette[0] = e[2];
            palette[1] = e[1];
            palette[2] = e[0];
        }
    }
}

// One stored pixel of B bytes into the bitmap's OUT bytes.
template <uint32_t B>
struct Pixel;
template <>
struct Pixel<1> {
    static constexpr uint32_t OUT = 1;
    static void put(const uint8_t *s, uint8_t *d) { d[0] = s[0]; }
};
template <>
struct Pixel<2> {
    static constexpr uint32_t OUT = 3;
    static void put(const uint8_t *s, uint8_t *d) {
        uint32_t v = load_u16le(s);
        d[0] = (uint8_t)((v & 31) * 8 + 2);
        d[1] = (uint8_t)(((v >> 5) & 31) * 8 + 2);
        d[2] = (uint8_t)(((v >> 10) & 31) * 8 + 2);
    }
};
template <>
struct Pixel<3> {
    static constexpr uint32_t OUT = 3;
    static void put(const uint8_t *s, uint8_t *d) { memcpy(d, s, 3); }
};
template <>
struct Pixel<4> {
    static constexpr uint32_t OUT = 3;
    static void put(const uint8_t *s, uint8_t *d) { memcpy(d, s, 3); }
};

template <uint32_t B>
void put_pixels(uint32_t count, const uint8_t *src, uint8_t *dst) {
    if constexpr (B == Pixel<B>::OUT) {
        memcpy(dst, src, (size_t)count * B);
    } else {
        for (uint32_t i = 0; i < count; ++i, src += B, dst += Pixel<B>::OUT)
            Pixel<B>::put(src, dst);
    }
}

// Repeats one converted pixel `count` times.
template <uint32_t OUT>
void fill_pixels(uint32_t count, const uint8_t *pixel, uint8_t *dst) {
    if constexpr (OUT == 1) {
        memset(dst, pixel[0], count);
    } else {
        for (uint32_t i = 0; i < count; ++i, dst += OUT)
            memcpy(dst, pixel, OUT);
    }
}

// Row of the bitmap that the file's row `r` goes to.
uint8_t *target_row(RI_IMAGE *img, uint32_t r, bool bottomUp) {
    return ri_Row(img, bottomUp ? img->Height - 1 - r : r);
}

template <uint32_t B>
void decode_raw(RI_IMAGE *img, ByteReader &in, bool bottomUp) {
    uint32_t width = img->Width;
    for (uint32_t r = 0; r < img->Height; ++r) {
        uint32_t n = (uint32_t)MIN((size_t)width, in.left() / B);
        if (n > 0)
            put_pixels<B>(n, in.bytes((size_t)n * B), target_row(img, r, bottomUp));
        if (n < width)
            break; // the data end inside this row
    }
}

// Run-length packets: c & 0x80 repeats the one pixel that follows (c & 127)
// + 1 times, otherwise c + 1 pixels follow.  Packets run across rows; the
// part of a packet beyond a row is carried into the next.
template <uint32_t B>
struct RleState {
    uint32_t repeat = 0;  // pixels left of a run packet
    uint32_t literal = 0; // pixels left of a raw packet
    uint8_t pixel[4] = {}; // the run's pixel, converted
};

// Fills one row of `width` pixels; false when the data end first.
template <uint32_t B>
bool rle_row(ByteReader &in, RleState<B> &s, uint8_t *dst, uint32_t width) {
    constexpr uint32_t OUT = Pixel<B>::OUT;
    uint32_t x = 0;
    while (x < width) {
        if (s.repeat) {
            uint32_t n = MIN(s.repeat, width - x);
            fill_pixels<OUT>(n, s.pixel, dst + (size_t)x * OUT);
            s.repeat -= n;
            x += n;
        } else if (s.literal) {
            uint32_t n = (uint32_t)MIN((size_t)MIN(s.literal, width - x), in.left() / B);
            if (n == 0)
                return false;
            put_pixels<B>(n, in.bytes((size_t)n * B), dst + (size_t)x * OUT);
            s.literal -= n;
            x += n;
        } else {
            if (in.atEnd())
                return false;
            uint8_t c = in.u8();
            if (c & 0x80) {
                const uint8_t *p = in.bytes(B);
                if (!p)
                    return false;
                Pixel<B>::put(p, s.pixel);
                s.repeat = (c & 127u) + 1;
            } else {
                s.literal = c + 1u;
            }
        }
    }
    return true;
}

template <uint32_t B>
void decode_rle(RI_IMAGE *img, ByteReader &in, bool bottomUp) {
    RleState<B> state;
    for (uint32_t r = 0; r < img->Height; ++r)
        if (!rle_row<B>(in, state, target_row(img, r, bottomUp), img->Width))
            break;
}

template <uint32_t B>
void decode_pixels(RI_IMAGE *img, ByteReader &in, bool rle, bool bottomUp) {
    if (rle)
        decode_rle<B>(img, in, bottomUp);
    else
        decode_raw<B>(img, in, bottomUp);
}

} // namespace

int32_t decode_TGA(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_TGA";
    ByteReader in(pImage->pStream, pImage->pStream ? pImage->StreamSize : 0);
    uint8_t headerBytes[kHeaderSize] = {};
    in.copy(headerBytes, kHeaderSize); // a short header reads as zeros
    TgaHeader h = parse_header(headerBytes);
    in.skip(h.idLength);
    bool bottomUp = !(h.descriptor & kTopDown);

    if (h.colorMapType > 1 || !legal_depth(h.depth) || (h.descriptor & kInterleaving))
        RETERR("Unsupported format");

    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    if (h.colorMapLength > 0) {
        if (h.colorMapLength > 256)
            RETERR("Colormap too large");
        // 15-bit entries (netpbm writes them) are stored like 16-bit ones.
        uint32_t entryBits = h.colorMapBits == 15 ? 16 : h.colorMapBits;
        if (entryBits != 16 && entryBits != 24 && entryBits != 32)
            RETERR("Unsupported colormap depth");
        read_color_map(in, h.colorMapLength, entryBits, pImage->Palette);
        pImage->ColorSpace = CS_RGB;
    } else {
        if (h.colorMapType == 1)
            RETERR("Nonexisting colormap");
        pImage->ColorSpace = CS_GRAY;
    }

    // Types 1, 2, 3 and their run-length forms 9, 10, 11; other bits mark
    // compression schemes that are not decoded here.
    uint32_t kind = h.imageType & 7u;
    bool ok = (h.imageType & ~(uint32_t)(7u | kRleBit)) == 0;
    if (kind == 1)
        ok = ok && h.depth == 8 && h.colorMapType == 1;
    else if (kind == 2)
        ok = ok && h.depth >= 15; // 15 is stored like 16
    else if (kind == 3)
        ok = ok && h.depth == 8;
    else
        ok = false;
    if (!ok)
        RETERR("Invalid format");
    if (kind == 2)
        pImage->ColorSpace = CS_RGB;
    else if (kind == 3)
        pImage->ColorSpace = CS_GRAY;

    pImage->Width = pImage->LineWidth = h.width;
    pImage->Height = h.height;
    pImage->BitsPerPixel = h.depth;
    if (!ri_AllocBitmap(pImage, h.depth == 8 ? 1 : 3))
        RETERR("Couldn't alloc bitmap memory");

    if (bottomUp)
        report_Title(pImage, "Flipping vertically");
    bool rle = (h.imageType & kRleBit) != 0;
    switch (h.depth) {
    case 8:
        decode_pixels<1>(pImage, in, rle, bottomUp);
        break;
    case 15:
    case 16:
        decode_pixels<2>(pImage, in, rle, bottomUp);
        break;
    case 24:
        decode_pixels<3>(pImage, in, rle, bottomUp);
        break;
    default:
        decode_pixels<4>(pImage, in, rle, bottomUp);
        break;
    }
    return 1;
}

int32_t info_TGA(RI_FILEINFO *pInfo, int file) {
    uint8_t bytes[kHeaderSize];
    if (!ri_ReadExact(file, bytes, sizeof(bytes)))
        return 0;
    TgaHeader h = parse_header(bytes);
    if (h.descriptor >= 64)
        return 0;
    pInfo->Width = h.width;
    pInfo->Height = h.height;
    pInfo->BitsPerPixel = h.depth == 16 ? 15 : h.depth == 32 ? 24 : h.depth;
    return 1;
}
