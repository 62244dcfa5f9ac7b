// Windows and OS/2 bitmaps (.bmp .dib .rle), icons (.ico) and cursors (.cur).
//
// The variant is told by the first bytes, not by the extension: "BA" (an OS/2
// bitmap array, whose first bitmap is decoded), "BM" (a bitmap file) or a
// 16-bit zero (an icon or cursor directory).  Rows are stored bottom row
// first unless the height is negative; they come out top row first, one byte
// per pixel up to 8 bits (palette index), blue-green-red above.
#include <unistd.h>

#include "../engine.h"
#include "../pixel.h"
#include "formats.h"

namespace {

constexpr uint16_t kBitmapArray = 0x4142; // "BA"
constexpr uint16_t kBitmapFile = 0x4D42;  // "BM"
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kIconEntrySize = 16;

enum Compression : uint32_t {
    kNone = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3, // Windows headers; OS/2 2.x uses 3 for Huffman 1D
    kJpeg = 4,      // Windows headers; OS/2 2.x uses 4 for RLE24
    kPng = 5,
    kAlphaBitFields = 6,
};

// What the bitmap header (and the file around it) says about the pixels.
struct DibHeader {
    uint32_t size = 0;         // the header's own size field
    int64_t width = 0;
    int64_t height = 0;        // negative: rows stored top row first
    uint32_t planes = 0;
    uint32_t bits = 0;
    uint32_t compression = kNone;
    uint32_t colorsUsed = 0;
    bool os2 = false;          // OS/2 header: 3 = Huffman, 4 = RLE24
    size_t paletteEntrySize = 4;
    size_t paletteStart = 0;   // offset in the stream
    uint32_t masks[3] = {0, 0, 0}; // red, green, blue of 16- and 32-bit pixels
};

bool is_windows_size(uint32_t size) { return size == 40 || size == 52 || size == 56 || size == 108 || size == 124; }
bool is_os2v2_size(uint32_t size) { return size == 16 || size == 64; }

// Reads the bitmap header at `at`.  False for a header size this decoder does
// not know.
bool read_dib_header(ByteReader in, size_t at, DibHeader &h) {
    in.seek(at);
    h.size = in.u32le();
    if (h.size == 12) {
        h.width = in.u16le();
        h.height = in.u16le();
        h.planes = in.u16le();
        h.bits = in.u16le();
        h.os2 = true;
        h.paletteEntrySize = 3;
        h.paletteStart = at + 12;
        return true;
    }
    if (!is_windows_size(h.size) && !is_os2v2_size(h.size))
        return false;
    h.width = (int32_t)in.u32le();
    h.height = (int32_t)in.u32le();
    h.planes = in.u16le();
    h.bits = in.u16le();
    h.os2 = is_os2v2_size(h.size);
    if (h.size >= 40) {
        h.compression = in.u32le();
        in.skip(12); // image size, resolutions
        h.colorsUsed = in.u32le();
    }
    h.paletteStart = at + h.size;
    if (!h.os2 && (h.compression == kBitFields || h.compression == kAlphaBitFields)) {
        // The masks follow the 40-byte header, or sit at the same place
        // inside the larger ones.
        in.seek(at + 40);
        for (uint32_t &m : h.masks)
            m = in.u32le();
        if (h.size == 40)
            h.paletteStart += h.compression == kBitFields ? 12 : 16;
    } else if (h.bits == 16) {
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else if (h.bits == 32) {
        h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
    }
    return true;
}

// Bytes per stored row of `bits`-bit pixels: padded to a multiple of 4.
uint64_t file_stride(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// Pixels per bitmap row: room for what the row expanders write.
uint64_t line_width(uint64_t width, uint32_t bits) {
    switch (bits) {
    case 1:
    case 4:
        return (width + 7) & ~uint64_t(7);
    case 2:
    case 8:
        return (width + 3) & ~uint64_t(3);
    case 24:
        return (file_stride(width, 24) + 2) / 3;
    default:
        return width;
    }
}

// One colour field of a 16- or 32-bit pixel, widened to 8 bits by repeating
// its bit pattern (a 5-bit 31 becomes 255, 1 becomes 8).
struct Field {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
    uint8_t table[256] = {}; // fields narrower than 8 bits

    explicit Field(uint32_t m) : mask(m) {
        if (m == 0)
            return;
        shift = (uint32_t)__builtin_ctz(m);
        bits = 32 - (uint32_t)__builtin_clz(m) - shift;
        if (bits < 8)
            for (uint32_t v = 0; v < (1u << bits); ++v) {
                uint32_t out = 0;
                for (int s = 8 - (int)bits; s > -(int)bits; s -= (int)bits)
                    out |= s >= 0 ? v << s : v >> -s;
                table[v] = (uint8_t)out;
            }
    }
    uint8_t operator()(uint32_t pixel) const {
        uint32_t v = (pixel & mask) >> shift;
        return bits < 8 ? table[v] : (uint8_t)(v >> (bits - 8));
    }
};

struct FieldSet {
    Field red, green, blue;
    explicit FieldSet(const uint32_t masks[3]) : red(masks[0]), green(masks[1]), blue(masks[2]) {}
};

void convert_row16(const FieldSet &f, uint32_t width, const uint8_t *src, uint8_t *dst) {
    for (uint32_t x = 0; x < width; ++x, src += 2, dst += 3) {
        uint32_t p = load_u16le(src);
        dst[0] = f.blue(p);
        dst[1] = f.green(p);
        dst[2] = f.red(p);
    }
}

void convert_row32(const FieldSet &f, uint32_t width, const uint8_t *src, uint8_t *dst) {
    for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
        uint32_t p = load_u32le(src);
        dst[0] = f.blue(p);
        dst[1] = f.green(p);
        dst[2] = f.red(p);
    }
}

// Blue, green, red (and an unused byte) in the file; blue, green, red out.
void copy_row32(uint32_t width, const uint8_t *src, uint8_t *dst) {
    for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

bool is_standard_bgrx(const uint32_t m[3]) { return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF; }

// Bitmap row of the file row counted from the first one stored.
uint32_t target_row(const RI_IMAGE *img, uint64_t fileRow, bool topDown) {
    return topDown ? (uint32_t)fileRow : img->Height - 1 - (uint32_t)fileRow;
}

// Uncompressed rows from `offset` on.  A row cut short by the end of the data
// is completed with zeros; rows after it stay as allocated.
bool decode_rows(RI_IMAGE *img, const uint8_t *data, size_t size, size_t offset, const DibHeader &h,
                 bool topDown) {
    const uint64_t stride = file_stride(img->Width, h.bits);
    const FieldSet fields(h.masks);
    const bool plain32 = h.bits == 32 && is_standard_bgrx(h.masks);
    ScratchBuffer partial;
    for (uint64_t i = 0; i < img->Height; ++i) {
        uint64_t at = offset + i * stride;
        if (at >= size)
            break;
        const uint8_t *src = data + at;
        if (size - at < stride) {
            if (!partial.allocateZeroed(stride))
                return false;
            memcpy(partial.data(), src, size - at);
            src = partial.data();
        }
        uint8_t *dst = ri_Row(img, target_row(img, i, topDown));
        switch (h.bits) {
        case 1:
            pix_Expand1(img->LineWidth, src, dst);
            break;
        case 2:
            pix_Expand2(img->LineWidth, src, dst);
            break;
        case 4:
            pix_Expand4(img->LineWidth, src, dst);
            break;
        case 8:
        case 24:
            memcpy(dst, src, (size_t)stride);
            break;
        case 16:
            convert_row16(fields, img->Width, src, dst);
            break;
        case 32:
            if (plain32)
                copy_row32(img->Width, src, dst);
            else
                convert_row32(fields, img->Width, src, dst);
            break;
        }
    }
    return true;
}

// Writes `count` pixels of a run at x of a bitmap row `limit` pixels long;
// the part beyond the row is dropped.  RLE4 runs alternate the two nibbles.
inline void write_run(uint8_t *row, uint64_t x, uint64_t count, uint32_t limit, uint8_t value, bool rle4) {
    if (x >= limit)
        return;
    uint32_t n = (uint32_t)MIN(count, (uint64_t)limit - x);
    if (!rle4) {
        if (n == 1) // the commonest run of photographs
            row[x] = value;
        else
            memset(row + x, value, n);
        return;
    }
    uint8_t pair[2] = {(uint8_t)(value >> 4), (uint8_t)(value & 15)};
    for (uint32_t i = 0; i < n; ++i)
        row[x + i] = pair[i & 1];
}

void write_literal(uint8_t *row, uint64_t x, uint32_t count, uint32_t limit, const uint8_t *src, bool rle4) {
    if (x >= limit)
        return;
    uint32_t n = (uint32_t)MIN((uint64_t)count, (uint64_t)limit - x);
    if (!rle4) {
        memcpy(row + x, src, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        row[x + i] = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
}

// RLE8 / RLE4 from `offset` on, from the left end of the first stored row.
// Codes that would write outside the bitmap are dropped; the decode ends at
// the end-of-bitmap code, when the rows are used up or when the data ends.
void decode_rle(RI_IMAGE *img, const uint8_t *data, size_t size, size_t offset, bool rle4, bool topDown) {
    if (offset >= size)
        return;
    const uint8_t *p = data + offset, *const end = data + size;
    const uint32_t limit = img->LineWidth;
    uint64_t row = 0, x = 0;
    uint8_t *line = ri_Row(img, target_row(img, 0, topDown));
    while (end - p >= 2) {
        uint8_t count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            write_run(line, x, count, limit, value, rle4);
            x += count;
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++row;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // delta: right and up
            if (end - p < 2)
                return;
            x += p[0];
            row += p[1];
            p += 2;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            size_t bytes = rle4 ? (value + 1u) / 2 : value;
            size_t have = MIN(bytes, (size_t)(end - p));
            uint32_t pixels = rle4 ? (uint32_t)MIN((size_t)value, 2 * have) : (uint32_t)have;
            write_literal(line, x, pixels, limit, p, rle4);
            x += value;
            p += have;
            if (have < bytes)
                return;
            if ((bytes & 1) && p < end)
                ++p;
            continue;
        }
        if (row >= img->Height)
            return;
        line = ri_Row(img, target_row(img, row, topDown));
    }
}

// Palette entries of a bitmap of `bits` per pixel: the colours-used count
// when it is smaller than 2^bits, and never more than fit before the pixels.
uint32_t palette_entries(const DibHeader &h, size_t pixelOffset) {
    uint32_t full = 1u << h.bits;
    uint32_t n = h.colorsUsed > 0 && h.colorsUsed < full ? h.colorsUsed : full;
    if (pixelOffset >= h.paletteStart) {
        uint64_t room = (pixelOffset - h.paletteStart) / h.paletteEntrySize;
        if (room < n)
            n = (uint32_t)room;
    }
    return n;
}

// Blue-green-red(-unused) entries into the record's red-green-blue palette.
void read_palette(RI_IMAGE *img, ByteReader in, const DibHeader &h, uint32_t entries) {
    in.seek(h.paletteStart);
    for (uint32_t i = 0; i < entries && in.has(3); ++i) {
        const uint8_t *e = in.bytes(3);
        img->Palette[3 * i + 0] = e[2];
        img->Palette[3 * i + 1] = e[1];
        img->Palette[3 * i + 2] = e[0];
        if (h.paletteEntrySize == 4)
            in.skip(1);
    }
}

bool is_png(ByteReader in, size_t at) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return in.seek(at) && in.has(8) && memcmp(in.bytes(8), sig, 8) == 0;
}

// Directory width or height: 0 stands for 256.
uint32_t icon_dimension(uint8_t v) { return v == 0 ? 256 : v; }

struct IconChoice {
    uint32_t width = 0, height = 0;
    size_t imageOffset = 0;
    DibHeader header;
};

enum class IconResult { Found, NoImage, OnlyPng };

// Picks the icon or cursor image to decode: the first directory entry, then
// each later one that is at least as wide, as high and as deep (so the
// last of equals wins).  Entries whose image is PNG or cannot be read are
// passed over.  The directory starts at `start`; image offsets count from
// the file's start.
IconResult choose_icon(ByteReader in, size_t start, IconChoice &choice) {
    in.seek(start + 4);
    uint32_t count = in.u16le();
    bool found = false, sawPng = false;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = start + 6 + (size_t)i * kIconEntrySize;
        if (!in.seek(at) || !in.has(kIconEntrySize))
            break;
        const uint8_t *e = in.bytes(kIconEntrySize);
        IconChoice c;
        c.width = icon_dimension(e[0]);
        c.height = icon_dimension(e[1]);
        c.imageOffset = load_u32le(e + 12);
        if (is_png(in, c.imageOffset)) {
            sawPng = true;
            continue;
        }
        if (!read_dib_header(in, c.imageOffset, c.header) || c.header.size == 12 ||
            !in.seek(c.imageOffset) || !in.has(c.header.size))
            continue;
        if (!found || (c.width >= choice.width && c.height >= choice.height && c.header.bits >= choice.header.bits)) {
            choice = c;
            found = true;
        }
    }
    if (found)
        return IconResult::Found;
    return sawPng ? IconResult::OnlyPng : IconResult::NoImage;
}

bool supported_depth(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

int32_t decode_DIB(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_DIB";
    const uint8_t *data = pImage->pStream;
    const size_t size = data ? pImage->StreamSize : 0;
    ByteReader in(data, size);

    size_t start = 0;
    if (in.has(2) && load_u16le(data) == kBitmapArray)
        start = 14;
    if (!in.seek(start) || !in.has(2))
        RETERR("Not a BMP file");
    uint16_t magic = in.u16le();

    DibHeader h;
    size_t pixelOffset = 0;
    if (magic == 0) { // icon or cursor
        uint16_t type = in.u16le();
        if (type != 1 && type != 2)
            RETERR("Unknown DIB header type!");
        IconChoice choice;
        IconResult found = choose_icon(in, start, choice);
        if (found == IconResult::OnlyPng)
            RETERR("PNG icon images are not supported");
        if (found == IconResult::NoImage)
            RETERR("Unknown DIB header type!");
        h = choice.header;
        h.width = choice.width;
        h.height = choice.height; // the header's height counts the mask too
        h.compression = kNone;
        uint32_t entries = h.bits <= 8 ? palette_entries(h, SIZE_MAX) : 0;
        pixelOffset = h.paletteStart + (size_t)entries * h.paletteEntrySize;
    } else if (magic == kBitmapFile) {
        in.skip(8); // file size, reserved
        pixelOffset = in.u32le();
        if (!read_dib_header(in, start + kFileHeaderSize, h))
            RETERR("Unknown DIB header type!");
    } else {
        RETERR("Not a BMP file");
    }

    if (h.planes != 1)
        RETERR("Unsupported plane number");
    if (!h.os2 && (h.compression == kJpeg || h.compression == kPng))
        RETERR("JPEG or PNG compressed bitmaps are not supported");
    if (!supported_depth(h.bits))
        RETERR("Unsupported number of bits per pixel");
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    const bool bitFields = !h.os2 && (h.compression == kBitFields || h.compression == kAlphaBitFields);
    if ((h.compression == kRle8 && h.bits != 8) || (h.compression == kRle4 && h.bits != 4) ||
        (bitFields && h.bits != 16 && h.bits != 32) || (h.compression != kNone && !rle && !bitFields))
        RETERR("Unsupported compression scheme");

    const bool topDown = h.height < 0;
    const uint64_t width = h.width > 0 ? (uint64_t)h.width : 0;
    const uint64_t height = (uint64_t)(h.height < 0 ? -h.height : h.height);
    const uint64_t lineWidth = line_width(width, h.bits);
    if (width > UINT32_MAX || height > UINT32_MAX || lineWidth > UINT32_MAX)
        RETERR("Couldn't alloc bitmap memory");
    pImage->Width = (uint32_t)width;
    pImage->Height = (uint32_t)height;
    pImage->BitsPerPixel = h.bits <= 8 ? h.bits : 24;
    pImage->LineWidth = (uint32_t)lineWidth;
    const uint32_t components = h.bits > 8 ? 3 : 1;

    if (pixelOffset == 0) // some writers leave the offset out: the rows follow the palette
        pixelOffset = h.paletteStart + (h.bits <= 8 ? (size_t)palette_entries(h, SIZE_MAX) * h.paletteEntrySize : 0);
    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    if (h.bits <= 8) {
        uint32_t entries = palette_entries(h, pixelOffset);
        read_palette(pImage, in, h, entries);
        if (entries < (1u << h.bits))
            pImage->Colors = entries;
    }

    if (!ri_AllocBitmap(pImage, components))
        RETERR("Couldn't alloc bitmap memory");

    if (rle) {
        report_Title(pImage, "Decoding RLE");
        decode_rle(pImage, data, size, pixelOffset, h.compression == kRle4, topDown);
    } else {
        report_Title(pImage, topDown ? "Decoding" : "Flipping");
        if (!decode_rows(pImage, data, size, pixelOffset, h, topDown))
            RETERR(ERRMEM);
    }
    return 1;
}

namespace {

// Width, height and planes x bits of the bitmap header at `offset`.
bool info_header(RI_FILEINFO *pInfo, int file, off_t offset) {
    uint8_t h[16];
    if (!ri_ReadExactAt(file, offset, h, 4))
        return false;
    uint32_t size = load_u32le(h);
    if (size == 12) {
        if (!ri_ReadExactAt(file, offset + 4, h + 4, 8))
            return false;
        pInfo->Width = load_u16le(h + 4);
        pInfo->Height = load_u16le(h + 6);
        pInfo->BitsPerPixel = (uint32_t)load_u16le(h + 8) * load_u16le(h + 10);
        return true;
    }
    if (!is_windows_size(size) && !is_os2v2_size(size))
        return false;
    if (!ri_ReadExactAt(file, offset + 4, h + 4, 12))
        return false;
    int32_t width = (int32_t)load_u32le(h + 4), height = (int32_t)load_u32le(h + 8);
    pInfo->Width = (uint32_t)width;
    pInfo->Height = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
    pInfo->BitsPerPixel = (uint32_t)load_u16le(h + 12) * load_u16le(h + 14);
    return true;
}

// An icon or cursor reports its last directory entry.
bool info_icon(RI_FILEINFO *pInfo, int file, off_t start) {
    uint8_t head[4];
    if (!ri_ReadExactAt(file, start + 2, head, 4))
        return false;
    uint16_t type = load_u16le(head), count = load_u16le(head + 2);
    if ((type != 1 && type != 2) || count == 0)
        return false;
    uint8_t e[kIconEntrySize];
    if (!ri_ReadExactAt(file, start + 6 + (off_t)(count - 1) * (off_t)kIconEntrySize, e, sizeof(e)))
        return false;
    pInfo->Width = icon_dimension(e[0]);
    pInfo->Height = icon_dimension(e[1]);
    off_t image = (off_t)load_u32le(e + 12);
    uint8_t h[16];
    if (!ri_ReadExactAt(file, image, h, sizeof(h)))
        return false;
    if (h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') // depth from the directory
        pInfo->BitsPerPixel = (uint32_t)MAX(load_u16le(e + 4), 1) * load_u16le(e + 6);
    else
        pInfo->BitsPerPixel = (uint32_t)load_u16le(h + 12) * load_u16le(h + 14);
    return true;
}

} // namespace

int32_t info_DIB(RI_FILEINFO *pInfo, int file) {
    uint8_t sig[2];
    off_t start = 0;
    if (!ri_ReadExactAt(file, 0, sig, 2))
        return 0;
    if (load_u16le(sig) == kBitmapArray) {
        start = 14;
        if (!ri_ReadExactAt(file, start, sig, 2))
            return 0;
    }
    if (load_u16le(sig) == 0)
        return info_icon(pInfo, file, start) ? 1 : 0;
    if (load_u16le(sig) == kBitmapFile)
        return info_header(pInfo, file, start + (off_t)kFileHeaderSize) ? 1 : 0;
    return 0;
}
