// Windows/OS/2 bitmaps, RLE bitmaps, icons and cursors: layout per depth,
// header forms, palettes, 16/32-bit and bit-field pixels, RLE8/RLE4, icon
// choice, the header reader, bad input, and cross-checks against netpbm,
// ImageMagick, Pillow and the real files of the shared corpus.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bmpgif_util.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// Reads a little-endian 32-bit value at a byte offset, the byte order of every bitmap header
// field.
uint32_t get32(const Bytes &b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
void set32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// Pixel values (rows top first) packed into stored rows of `bits` each,
// padded to 4 bytes, bottom row first unless `topDown`.  Values of 24-bit
// pixels are 0xRRGGBB.
Bytes pack_rows(uint32_t bits, uint32_t w, uint32_t h, const std::vector<uint32_t> &px, bool topDown = false) {
    // Each stored row is padded to a multiple of 4 bytes. For example, 9 pixels at 4 bits are 36
    // bits, and (36 + 31) / 32 × 4 gives 8 bytes.
    size_t stride = ((size_t)w * bits + 31) / 32 * 4;
    Bytes out;
    for (uint32_t i = 0; i < h; ++i) {
        // Bitmap files store the bottom row first unless the height is negative, so the source row
        // order is flipped here.
        uint32_t y = topDown ? i : h - 1 - i;
        Bytes row(stride, 0);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = px[(size_t)y * w + x];
            if (bits < 8) {
                size_t bit = (size_t)x * bits;
                // Sub-byte pixels fill each byte from its high bits down. At 4 bits, x = 0 is
                // shifted by 4 into the high nibble and x = 1 by 0 into the low nibble.
                row[bit / 8] |= (uint8_t)(v << (8 - bits - bit % 8));
            } else {
                // Wider pixels are written low byte first, so a 24-bit 0xRRGGBB is stored as blue,
                // green, red.
                for (uint32_t k = 0; k < bits / 8; ++k)
                    row[(size_t)x * bits / 8 + k] = (uint8_t)(v >> (8 * k));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

struct Rgb {
    uint8_t r, g, b;
};

// A bitmap file of any header form.
struct BmpSpec {
    // 12 selects the OS/2 1.x form with 16-bit width, height, planes and bits. Any other size
    // writes 32-bit width and height, and sizes of 40 or more add the compression and colour
    // fields.
    uint32_t headerSize = 40;
    int32_t width = 1, height = 1;
    uint16_t planes = 1, bits = 8;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<Rgb> palette;
    std::vector<uint32_t> masks; // written at header offset 40 (after a 40-byte header)
    Bytes pixels;
    int64_t dataOffset = -1; // -1: right after the palette
};

Bytes make_bmp(const BmpSpec &s) {
    Bytes hdr;
    put32le(hdr, s.headerSize);
    if (s.headerSize == 12) {
        put16le(hdr, (uint32_t)s.width);
        put16le(hdr, (uint32_t)s.height);
        put16le(hdr, s.planes);
        put16le(hdr, s.bits);
    } else {
        put32le(hdr, (uint32_t)s.width);
        put32le(hdr, (uint32_t)s.height);
        put16le(hdr, s.planes);
        put16le(hdr, s.bits);
        if (s.headerSize >= 40) {
            put32le(hdr, s.compression);
            // The image-size field is the byte count of the pixels supplied.
            put32le(hdr, (uint32_t)s.pixels.size());
            // Horizontal and vertical resolution of 2835 pixels per metre (about 72 dpi). The
            // decoder is not expected to use them.
            put32le(hdr, 2835);
            put32le(hdr, 2835);
            put32le(hdr, s.colorsUsed);
            put32le(hdr, 0);
        }
        // Pads the header with zeros up to headerSize; for example, a 64-byte header is written as
        // 40 bytes and then 24 zero bytes.
        hdr.resize(s.headerSize, 0);
        // With a 40-byte header, masks follow the header and so come before the palette. With a
        // larger header they go inside it from offset 40, but only as many as fit: 52 takes 3, 56
        // and more take 4.
        if (s.headerSize == 40)
            for (uint32_t m : s.masks)
                put32le(hdr, m);
        else
            for (size_t i = 0; i < s.masks.size() && 40 + 4 * i + 4 <= s.headerSize; ++i)
                set32(hdr, 40 + 4 * i, s.masks[i]);
    }
    // Palette entries are stored blue, green, red, with a fourth zero byte except in the 3-byte
    // OS/2 1.x form.
    for (const Rgb &c : s.palette) {
        hdr.push_back(c.b);
        hdr.push_back(c.g);
        hdr.push_back(c.r);
        if (s.headerSize != 12)
            hdr.push_back(0);
    }
    Bytes f = {'B', 'M'};
    // By default the pixel data starts right after the 14-byte file header, the info header, the
    // masks and the palette.
    uint32_t offset = s.dataOffset >= 0 ? (uint32_t)s.dataOffset : (uint32_t)(14 + hdr.size());
    put32le(f, (uint32_t)(14 + hdr.size() + s.pixels.size()));
    put32le(f, 0);
    put32le(f, offset);
    f.insert(f.end(), hdr.begin(), hdr.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    return f;
}

// The three channels differ on purpose, so that a swapped red and blue shows. Entry 1 is (4, 7,
// 10) and entry 15 is (46, 77, 108); larger indices wrap modulo 256.
std::vector<Rgb> grey_palette(uint32_t n) {
    std::vector<Rgb> p;
    for (uint32_t i = 0; i < n; ++i)
        p.push_back({(uint8_t)(i * 3 + 1), (uint8_t)(i * 5 + 2), (uint8_t)(i * 7 + 3)});
    return p;
}

// Pixel values that differ from their neighbours, below 2^bits.
std::vector<uint32_t> pattern(uint32_t w, uint32_t h, uint32_t bits) {
    std::vector<uint32_t> px;
    // 2^bits for any depth below 32; at 32 bits the range is 2^32, so that 1ull << 32 is never
    // computed and every value is kept.
    uint64_t range = bits >= 32 ? 0x100000000ull : (1ull << bits);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px.push_back((uint32_t)(((uint64_t)x * 2654435761u + (uint64_t)y * 40503u + x * y) % range));
    return px;
}

// Keeps the low 8 bits of each value, giving the indices an indexed image should decode to.
Bytes indices(const std::vector<uint32_t> &px) {
    Bytes b;
    for (uint32_t v : px)
        b.push_back((uint8_t)v);
    return b;
}

// Blue, green, red bytes of 0xRRGGBB values.
Bytes bgr(const std::vector<uint32_t> &px) {
    Bytes b;
    for (uint32_t v : px) {
        b.push_back((uint8_t)v);
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)(v >> 16));
    }
    return b;
}

// The default name ends in ".bmp", so RI_DECODESTREAM picks decode_DIB.
int32_t decode(Image &img, const Bytes &data, const char *name = "t.bmp") { return decode_stream(img, name, data); }

} // namespace

// ------------------------------------------------------------ layout

TEST(BmpLayout, StrideLineWidthAndFlipPerDepth) {
    // lineWidth is the expected decoded row length in pixels. A decoded row holds LineWidth ×
    // Components bytes, so 24-bit width 5 with LineWidth 6 gives 18-byte rows, while the stored
    // row is 15 bytes padded to 16.
    struct Case {
        uint16_t bits;
        int32_t width, height;
        uint32_t lineWidth;
    } cases[] = {
        {1, 10, 3, 16},  // file stride 4 bytes
        {1, 33, 2, 40},  // crosses a 32-bit word
        {2, 5, 3, 8},
        {4, 9, 2, 16},   // file stride 8 bytes
        {4, 1, 1, 8},
        {8, 5, 3, 8},
        {8, 4, 1, 4},
        {24, 2, 2, 3},   // S = 8: bitmap rows of 9 bytes
        {24, 5, 3, 6},   // S = 16
        {24, 1, 1, 2},
    };
    for (const Case &c : cases) {
        BmpSpec s;
        s.bits = c.bits;
        s.width = c.width;
        s.height = c.height;
        std::vector<uint32_t> px = pattern(c.width, c.height, c.bits);
        s.pixels = pack_rows(c.bits, c.width, c.height, px);
        if (c.bits <= 8)
            s.palette = grey_palette(1u << c.bits);
        Image img;
        ASSERT_EQ(decode(img, make_bmp(s)), 1) << c.bits << "/" << c.width << ": " << err_text();
        EXPECT_EQ(img.rec.LineWidth, c.lineWidth) << c.bits << "/" << c.width;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits);
        EXPECT_EQ(img.rec.Components, c.bits > 8 ? 3u : 1u);
        // Indexed depths must return the indices themselves, and 24-bit the blue-green-red bytes
        // of each 0xRRGGBB.
        EXPECT_EQ(img.pixels(), c.bits > 8 ? bgr(px) : indices(px)) << c.bits << "/" << c.width;
        if (c.bits <= 8) {
            // grey_palette entry 1 is stored as blue 10, green 7, red 4. Reading red 4 and blue 10
            // back shows that the decoder turns the file's order into red, green, blue.
            EXPECT_EQ(img.rec.Palette[3 * 1 + 0], 4) << "red of entry 1 (stored blue-green-red)";
            EXPECT_EQ(img.rec.Palette[3 * 1 + 2], 10);
        }
    }
}

TEST(BmpLayout, EveryHeaderFormGivesTheSamePicture) {
    const int32_t w = 7, h = 5;
    std::vector<uint32_t> px = pattern(w, h, 4);
    // Covers the OS/2 1.x (12), OS/2 2.x short and full (16, 64), Windows 40, 52, 56, and the 108
    // and 124 header sizes.
    for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        for (bool topDown : {false, true}) {
            if (topDown && size == 12)
                continue; // 16-bit unsigned height: no top-down form
            BmpSpec s;
            s.headerSize = size;
            s.bits = 4;
            s.width = w;
            // A negative height marks top-down rows; pack_rows then writes the rows top first.
            s.height = topDown ? -h : h;
            s.palette = grey_palette(16);
            s.pixels = pack_rows(4, w, h, px, topDown);
            Image img;
            // Clears the recorded titles so that the last one belongs to this decode.
            g_log.reset();
            ASSERT_EQ(decode(img, make_bmp(s)), 1) << size << " " << topDown << ": " << err_text();
            EXPECT_EQ(img.rec.Width, (uint32_t)w);
            EXPECT_EQ(img.rec.Height, (uint32_t)h);
            EXPECT_EQ(img.pixels(), indices(px)) << size << " " << topDown;
            // Entry 15 of grey_palette has red 15 × 3 + 1 = 46, so the full 16-entry table was
            // read under every header size.
            EXPECT_EQ(img.rec.Palette[3 * 15], 46) << size;
            EXPECT_EQ(img.rec.Colors, 16u);
            ASSERT_FALSE(g_log.titles.empty());
            // A bottom-up file must end with a "Flipping" title, a top-down one with "Decoding",
            // showing that only bottom-up rows are turned over.
            EXPECT_EQ(g_log.titles.back(), topDown ? "Decoding" : "Flipping");
        }
    }
}

// ------------------------------------------------------------ palettes

TEST(BmpPalette, EntriesColoursAndRowStart) {
    struct Case {
        const char *what;
        uint32_t headerSize;
        uint16_t bits;
        uint32_t colorsUsed;
        uint32_t stored;     // entries written before the rows
        uint32_t colors;     // expected Colors
        uint32_t lastEntry;  // last entry that must hold its stored colour
    } cases[] = {
        {"colours-used 16 of 256: 16 entries read, rows right after", 40, 8, 16, 16, 16, 15},
        {"colours-used 0: the full table", 40, 8, 0, 256, 256, 255},
        {"colours-used larger than the table: the full table", 40, 8, 300, 256, 256, 255},
        {"colours-used equal to the table", 40, 4, 16, 16, 16, 15},
        {"colours-used 1 on a 1-bit image", 40, 1, 1, 1, 1, 0},
        {"OS/2 1.x table cut short by the data offset", 12, 8, 0, 236, 236, 235},
        {"OS/2 2.x table of 252 entries", 64, 8, 252, 252, 252, 251},
    };
    for (const Case &c : cases) {
        BmpSpec s;
        s.headerSize = c.headerSize;
        s.bits = c.bits;
        s.width = 3;
        s.height = 2;
        s.colorsUsed = c.colorsUsed;
        // Only c.stored entries are written, so the data offset, and with it the row start,
        // depends on this count.
        s.palette = grey_palette(c.stored);
        std::vector<uint32_t> px = {0, 1, 2, 3, 4, 5};
        for (uint32_t &v : px)
            v %= c.stored;
        s.pixels = pack_rows(c.bits, 3, 2, px);
        Image img;
        ASSERT_EQ(decode(img, make_bmp(s)), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), indices(px)) << c.what;
        EXPECT_EQ(img.rec.Colors, c.colors) << c.what;
        // Recomputes the colour grey_palette gives the last stored entry, for example entry 15 for
        // a 16-entry table.
        Rgb last = grey_palette(c.lastEntry + 1).back();
        EXPECT_EQ(img.rec.Palette[3 * c.lastEntry], last.r) << c.what;
        EXPECT_EQ(img.rec.Palette[3 * c.lastEntry + 2], last.b) << c.what;
        if (c.lastEntry < 255) { // entries not stored are black, not pixel bytes
            // The entry after the last stored one must stay 0 (black). With colours-used 16 on an
            // 8-bit image, entry 16 would otherwise come from the pixel rows that follow the
            // table.
            EXPECT_EQ(img.rec.Palette[3 * (c.lastEntry + 1) + 2], 0) << c.what;
        }
    }
}

// ------------------------------------------------------------ 16 and 32 bits

TEST(BmpDeepPixels, SixteenAndThirtyTwoBitWithAndWithoutBitFields) {
    struct Case {
        const char *what;
        uint32_t headerSize;
        uint16_t bits;
        uint32_t compression;
        std::vector<uint32_t> masks;
        std::vector<uint32_t> stored;   // pixel values as stored
        std::vector<uint32_t> expected; // 0xRRGGBB
    } cases[] = {
        {"16-bit 5-5-5 default", 40, 16, 0, {},
         {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0421, 0x8000},
         {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x080808, 0x000000}},
        {"16-bit 5-6-5 bit fields after a 40-byte header", 40, 16, 3, {0xF800, 0x07E0, 0x001F},
         {0xFFFF, 0xF800, 0x07E0, 0x0020, 0x0841, 0x2104},
         {0xFFFFFF, 0xFF0000, 0x00FF00, 0x000400, 0x080808, 0x212021}},
        {"16-bit 4-4-4 bit fields inside a 124-byte header", 124, 16, 3, {0x0F00, 0x00F0, 0x000F},
         {0x0F00, 0x0010, 0x0001, 0xF123},
         {0xFF0000, 0x001100, 0x000011, 0x112233}},
        {"32-bit blue-green-red-unused", 40, 32, 0, {},
         {0xAA123456, 0x00FFFFFF, 0xFF000000},
         {0x123456, 0xFFFFFF, 0x000000}},
        {"32-bit bit fields 10-10-10 take the top 8 bits", 108, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF},
         {0x3FF00000, 0x00000003 << 10, 0x000003FF, 0x20040080},
         {0xFF0000, 0x000000, 0x0000FF, 0x804020}},
        {"32-bit red-green-blue-alpha fields", 56, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00},
         {0x11223344},
         {0x112233}},
        {"32-bit with a zero mask", 40, 32, 3, {0x00FF0000, 0, 0x000000FF},
         {0x00123456},
         {0x120056}},
        {"32-bit alpha bit fields (compression 6)", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF},
         {0x11223344},
         {0x332211}},
    };
    for (const Case &c : cases) {
        BmpSpec s;
        s.headerSize = c.headerSize;
        s.bits = c.bits;
        s.compression = c.compression;
        s.masks = c.masks;
        // One row, as wide as the list of stored values, so each value is one pixel.
        s.width = (int32_t)c.stored.size();
        s.height = 1;
        s.pixels = pack_rows(c.bits, (uint32_t)c.stored.size(), 1, c.stored);
        Image img;
        ASSERT_EQ(decode(img, make_bmp(s)), 1) << c.what << ": " << err_text();
        // Every 16- and 32-bit form must come out as 24-bit, three components, blue-green-red.
        EXPECT_EQ(img.rec.BitsPerPixel, 24u) << c.what;
        EXPECT_EQ(img.rec.Components, 3u) << c.what;
        EXPECT_EQ(img.pixels(), bgr(c.expected)) << c.what;
    }
}

// ------------------------------------------------------------ icons and cursors

namespace {

struct IconImage {
    uint8_t width, height; // directory fields (0: 256)
    uint16_t bits;
    uint8_t fill;          // every pixel's index (or grey level)
    // A PNG entry is written as only the PNG signature and the start of an IHDR chunk, which is
    // enough for it to be recognised and passed over.
    bool png = false;
};

// An icon or cursor file; each image a 40-byte header (height doubled), a
// palette, the colour rows and the mask.
Bytes make_icon(uint16_t type, const std::vector<IconImage> &images) {
    Bytes f;
    // Icon directory header: reserved 0, then type 1 for an icon or 2 for a cursor, then the entry
    // count.
    put16le(f, 0);
    put16le(f, type);
    put16le(f, (uint32_t)images.size());
    std::vector<Bytes> bodies;
    for (const IconImage &im : images) {
        Bytes b;
        if (im.png) {
            b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        } else {
            // A directory byte of 0 means 256, as in the icon format.
            uint32_t w = im.width ? im.width : 256, h = im.height ? im.height : 256;
            put32le(b, 40);
            put32le(b, w);
            // The image header's height covers the colour rows plus the mask rows, hence twice the
            // picture height.
            put32le(b, 2 * h);
            put16le(b, 1);
            put16le(b, im.bits);
            b.resize(40, 0);
            if (im.bits <= 8)
                for (uint32_t i = 0; i < (1u << im.bits); ++i)
                    put32le(b, i * 0x010101u);
            // Deep images get fill repeated in all three channels, so every decoded byte equals
            // fill as well.
            std::vector<uint32_t> px((size_t)w * h, im.bits > 8 ? im.fill * 0x010101u : im.fill);
            Bytes rows = pack_rows(im.bits, w, h, px);
            b.insert(b.end(), rows.begin(), rows.end());
            // An all-ones 1-bit mask follows the colour rows, padded like any 1-bit row.
            Bytes mask = pack_rows(1, w, h, std::vector<uint32_t>((size_t)w * h, 1));
            b.insert(b.end(), mask.begin(), mask.end());
        }
        bodies.push_back(b);
    }
    // Image bodies start after the 6-byte header and one 16-byte directory entry per image.
    size_t offset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        f.push_back(images[i].width);
        f.push_back(images[i].height);
        // Colour count byte of the directory: 2^bits below 8 bits, 0 otherwise.
        f.push_back(images[i].bits < 8 ? (uint8_t)(1u << images[i].bits) : 0);
        f.push_back(0);
        put16le(f, type == 1 ? 1 : 3);  // planes, or hot spot x
        put16le(f, type == 1 ? images[i].bits : 5); // bit count, or hot spot y
        put32le(f, (uint32_t)bodies[i].size());
        put32le(f, (uint32_t)offset);
        offset += bodies[i].size();
    }
    for (const Bytes &b : bodies)
        f.insert(f.end(), b.begin(), b.end());
    return f;
}

// RI_INFO of bytes written to a file of the given name.
bool info_of(const Bytes &data, const std::string &name, RI_FILEINFO &info) {
    init_engine();
    // One folder for all calls; a name written again overwrites the earlier file.
    static TempDir dir;
    std::string path = dir.file(name);
    write_file(path, data);
    info = RI_FILEINFO{nullptr, 0, 0, 0};
    info.pFileName = path.c_str();
    bool ok = RI_INFO(&info) != 0;
    // The path string dies when the function returns, so the pointer is cleared rather than left
    // dangling.
    info.pFileName = nullptr;
    return ok;
}

} // namespace

// In every case a deeper entry beats a wider one, and among equal entries the later one wins; a
// PNG entry is never chosen. The header reader instead reports the last directory entry, even a
// PNG one, and reports 32 bits where the decoded image has 24.
TEST(BmpIcons, ChoosesTheLargestDeepestImageAndInfoReportsTheLastEntry) {
    struct Case {
        const char *what;
        uint16_t type;
        std::vector<IconImage> images;
        uint32_t width, height, bits;   // decoded
        uint8_t fill;                   // identifies the image chosen
        uint32_t infoW, infoH, infoBits;
    } cases[] = {
        {"16x16x4, 32x32x4, 32x32x8: the last", 1, {{16, 16, 4, 1}, {32, 32, 4, 2}, {32, 32, 8, 3}}, 32, 32, 8, 3, 32, 32, 8},
        {"among equals the later wins", 1, {{16, 16, 4, 1}, {16, 16, 4, 2}}, 16, 16, 4, 2, 16, 16, 4},
        {"a smaller later entry is passed over", 1, {{32, 32, 8, 7}, {16, 16, 4, 1}}, 32, 32, 8, 7, 16, 16, 4},
        {"wider but shallower is passed over", 1, {{16, 16, 8, 9}, {32, 32, 4, 1}}, 16, 16, 8, 9, 32, 32, 4},
        {"a cursor", 2, {{8, 8, 1, 1}}, 8, 8, 1, 1, 8, 8, 1},
        {"24-bit image", 1, {{4, 4, 8, 5}, {4, 4, 24, 200}}, 4, 4, 24, 200, 4, 4, 24},
        {"32-bit image", 1, {{5, 3, 32, 99}}, 5, 3, 24, 99, 5, 3, 32},
        {"PNG entries are passed over", 1, {{8, 8, 4, 6}, {0, 0, 32, 0, true}}, 8, 8, 4, 6, 256, 256, 32},
        {"directory size 0 stands for 256", 1, {{0, 0, 1, 1}}, 256, 256, 1, 1, 256, 256, 1},
    };
    for (const Case &c : cases) {
        Bytes file = make_icon(c.type, c.images);
        const char *name = c.type == 1 ? "t.ico" : "t.cur";
        Image img;
        ASSERT_EQ(decode(img, file, name), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.Width, c.width) << c.what;
        EXPECT_EQ(img.rec.Height, c.height) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        Bytes px = img.pixels();
        // Each image has its own fill value, so all pixels equal to fill prove which entry was
        // decoded.
        EXPECT_EQ(px, Bytes(px.size(), c.fill)) << c.what;
        if (c.bits <= 8) {
            EXPECT_EQ(img.rec.Palette[3 * c.fill], c.fill) << c.what;
        }

        RI_FILEINFO info;
        ASSERT_TRUE(info_of(file, name, info)) << c.what;
        EXPECT_EQ(info.Width, c.infoW) << c.what;
        EXPECT_EQ(info.Height, c.infoH) << c.what;
        EXPECT_EQ(info.BitsPerPixel, c.infoBits) << c.what;
    }
}

// ------------------------------------------------------------ OS/2 arrays

TEST(BmpArray, DecodesTheFirstBitmapWithOffsetsFromTheFileStart) {
    BmpSpec first, second;
    first.headerSize = 12;
    first.bits = 8;
    first.width = 3;
    first.height = 2;
    first.palette = grey_palette(4);
    first.pixels = pack_rows(8, 3, 2, {1, 2, 3, 3, 2, 1});
    second = first;
    second.pixels = pack_rows(8, 3, 2, {0, 0, 0, 0, 0, 0});

    Bytes a = make_bmp(first), b = make_bmp(second);
    // Bitmap-array header: "BA", header size 14, offset of the next array header, then two zero
    // display fields.
    Bytes file = {'B', 'A'};
    put32le(file, 14);
    put32le(file, (uint32_t)(14 + a.size())); // next array header
    put32le(file, 0);
    // Inside an array, the pixel offset counts from the start of the whole file, so the embedded
    // bitmap's offset moves by the 14-byte array header in front of it.
    set32(a, 10, get32(a, 10) + 14);     // the pixel offset counts from the file start
    file.insert(file.end(), a.begin(), a.end());
    // The second array header has next-offset 0, which ends the chain.
    Bytes next = {'B', 'A'};
    put32le(next, 14);
    put32le(next, 0);
    put32le(next, 0);
    file.insert(file.end(), next.begin(), next.end());
    file.insert(file.end(), b.begin(), b.end());

    Image img;
    ASSERT_EQ(decode(img, file), 1) << err_text();
    // Only the first bitmap is decoded: the second one's zero pixels must not appear.
    EXPECT_EQ(img.pixels(), Bytes({1, 2, 3, 3, 2, 1}));
    RI_FILEINFO info;
    ASSERT_TRUE(info_of(file, "array.bmp", info));
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.BitsPerPixel, 8u);
}

// ------------------------------------------------------------ RLE8 and RLE4

namespace {

struct RleCase {
    const char *what;
    uint16_t bits;
    int32_t width, height;
    Bytes stream;
    Bytes expected; // indices, rows top first
};

Bytes make_rle(const RleCase &c) {
    BmpSpec s;
    s.bits = c.bits;
    // Compression 1 is RLE8 and 2 is RLE4; any other depth is paired with RLE4 here.
    s.compression = c.bits == 8 ? 1 : 2;
    s.width = c.width;
    s.height = c.height;
    s.palette = grey_palette(1u << c.bits);
    s.pixels = c.stream;
    return make_bmp(s);
}

const std::vector<RleCase> &rle_cases() {
    static const std::vector<RleCase> cases = {
        {"run, delta right and up, run, end of bitmap", 8, 4, 2,
         {0x02, 0x05, 0x00, 0x02, 0x01, 0x01, 0x01, 0x07, 0x00, 0x01}, {0, 0, 0, 7, 5, 5, 0, 0}},
        {"RLE4 absolute run of 3 from 0x12 0x30, then the next code", 4, 5, 1,
         {0x00, 0x03, 0x12, 0x30, 0x02, 0x45, 0x00, 0x01}, {1, 2, 3, 4, 5}},
        {"RLE8 odd absolute run is padded to an even length", 8, 5, 1,
         {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x09, 0x00, 0x01}, {1, 2, 3, 9, 9}},
        {"RLE4 absolute run of 5 takes 3 bytes and one pad", 4, 6, 1,
         {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x01, 0x60, 0x00, 0x01}, {1, 2, 3, 4, 5, 6}},
        {"RLE4 runs alternate the nibbles", 4, 5, 1, {0x05, 0xAB, 0x00, 0x01}, {10, 11, 10, 11, 10}},
        {"a run past the row end is dropped, not wrapped", 8, 3, 2,
         {0x05, 0x07, 0x00, 0x00, 0x02, 0x08, 0x00, 0x01}, {8, 8, 0, 7, 7, 7}},
        {"an absolute run past the row end is dropped", 8, 2, 1,
         {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01}, {1, 2}},
        {"a delta out of the image drops what follows", 8, 2, 2,
         {0x00, 0x02, 0x05, 0x05, 0x01, 0x09, 0x00, 0x01}, {0, 0, 0, 0}},
        {"end of line past the last row stops", 8, 1, 1, {0x01, 0x04, 0x00, 0x00, 0x01, 0x09}, {4}},
        {"data ending without end of bitmap keeps what came", 8, 3, 1, {0x02, 0x06}, {6, 6, 0}},
        {"absolute run cut by the end of the data", 8, 4, 1, {0x00, 0x04, 0x01, 0x02}, {1, 2, 0, 0}},
        {"RLE4 absolute run cut by the end of the data", 4, 4, 1, {0x00, 0x04, 0x12}, {1, 2, 0, 0}},
        {"top-down RLE starts at the top row", 8, 2, -2,
         {0x02, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}, {1, 1, 2, 2}},
        {"delta of zero rows moves right only", 8, 4, 1,
         {0x00, 0x02, 0x02, 0x00, 0x02, 0x03, 0x00, 0x01}, {0, 0, 3, 3}},
    };
    return cases;
}

} // namespace

TEST(BmpRle, CodesEscapesAndClipping) {
    for (const RleCase &c : rle_cases()) {
        Image img;
        g_log.reset();
        ASSERT_EQ(decode(img, make_rle(c), "t.rle"), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), c.expected) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        ASSERT_FALSE(g_log.titles.empty());
        // RLE files must end with the "Decoding RLE" title.
        EXPECT_EQ(g_log.titles.back(), "Decoding RLE") << c.what;
    }
}

// ------------------------------------------------------------ failures

TEST(BmpErrors, MessagesForFilesThatAreRefused) {
    // Builds a valid 2×2 8-bit file and applies one change, so each case fails for exactly one
    // reason.
    auto with = [](auto change) {
        BmpSpec s;
        s.width = 2;
        s.height = 2;
        s.palette = grey_palette(256);
        s.pixels = Bytes(8, 1);
        change(s);
        return make_bmp(s);
    };
    Bytes badSize = with([](BmpSpec &) {});
    // Offset 14 is the info-header size, set here to 20, which matches no known form.
    set32(badSize, 14, 20);
    Bytes icon3 = make_icon(1, {{4, 4, 4, 1}});
    // Byte 2 is the directory type; 3 is neither an icon nor a cursor.
    icon3[2] = 3;
    // An icon header with type 1 and an entry count of 0.
    Bytes noEntries = {0, 0, 1, 0, 0, 0};
    Bytes onlyPng = make_icon(1, {{0, 0, 32, 0, true}});
    struct Case {
        const char *what;
        Bytes data;
        const char *text;
    } cases[] = {
        {"empty", {}, "Not a BMP file"},
        {"one byte", {'B'}, "Not a BMP file"},
        {"other signature", {'X', 'Y', 0, 0, 0, 0}, "Not a BMP file"},
        {"bitmap array without a bitmap", {'B', 'A', 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 'I'}, "Not a BMP file"},
        {"header size 20", badSize, "Unknown DIB header type!"},
        {"icon type 3", icon3, "Unknown DIB header type!"},
        {"icon without entries", noEntries, "Unknown DIB header type!"},
        {"icon of PNG images only", onlyPng, "PNG icon images are not supported"},
        {"two planes", with([](BmpSpec &s) { s.planes = 2; }), "Unsupported plane number"},
        {"3 bits per pixel", with([](BmpSpec &s) { s.bits = 3; }), "Unsupported number of bits per pixel"},
        {"0 bits per pixel", with([](BmpSpec &s) { s.bits = 0; }), "Unsupported number of bits per pixel"},
        {"RLE8 on a 4-bit bitmap", with([](BmpSpec &s) { s.bits = 4, s.compression = 1; }),
         "Unsupported compression scheme"},
        {"RLE4 on an 8-bit bitmap", with([](BmpSpec &s) { s.compression = 2; }), "Unsupported compression scheme"},
        {"bit fields on a 24-bit bitmap", with([](BmpSpec &s) { s.bits = 24, s.compression = 3; }),
         "Unsupported compression scheme"},
        {"OS/2 Huffman", with([](BmpSpec &s) { s.headerSize = 64, s.bits = 1, s.compression = 3; }),
         "Unsupported compression scheme"},
        {"OS/2 RLE24", with([](BmpSpec &s) { s.headerSize = 64, s.bits = 24, s.compression = 4; }),
         "Unsupported compression scheme"},
        {"compression 7", with([](BmpSpec &s) { s.compression = 7; }), "Unsupported compression scheme"},
        {"JPEG inside (no depth)", with([](BmpSpec &s) { s.bits = 0, s.compression = 4; }),
         "JPEG or PNG compressed bitmaps are not supported"},
        {"JPEG inside, depth given", with([](BmpSpec &s) { s.bits = 24, s.compression = 4; }),
         "JPEG or PNG compressed bitmaps are not supported"},
        {"PNG inside", with([](BmpSpec &s) { s.bits = 32, s.compression = 5; }),
         "JPEG or PNG compressed bitmaps are not supported"},
        {"width 0", with([](BmpSpec &s) { s.width = 0; }), "Couldn't alloc bitmap memory"},
        {"height 0", with([](BmpSpec &s) { s.height = 0; }), "Couldn't alloc bitmap memory"},
        {"negative width", with([](BmpSpec &s) { s.width = -5; }), "Couldn't alloc bitmap memory"},
        {"65536 x 65536 x 24", with([](BmpSpec &s) { s.bits = 24, s.width = 65536, s.height = 65536; }),
         "Couldn't alloc bitmap memory"},
        {"height -2^31", with([](BmpSpec &s) { s.height = INT32_MIN; }), "Couldn't alloc bitmap memory"},
        {"width 2^31-1 at 1 bit", with([](BmpSpec &s) { s.bits = 1, s.width = INT32_MAX; }),
         "Couldn't alloc bitmap memory"},
    };
    for (const Case &c : cases) {
        Image img;
        EXPECT_EQ(decode(img, c.data), 0) << c.what;
        // Every refusal is reported under the decoder's name, not "Decode", and must leave no
        // bitmap behind (ri_DecodeWith frees it on failure).
        EXPECT_EQ(err_name(), "decode_DIB") << c.what;
        EXPECT_EQ(err_text(), c.text) << c.what;
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
}

TEST(BmpBadInput, LyingOffsetsAndShortDataDecodeWhatIsThere) {
    std::vector<uint32_t> px = {1, 2, 3, 4, 5, 6, 7, 8};
    BmpSpec s;
    s.width = 4;
    s.height = 2;
    s.palette = grey_palette(16);
    s.pixels = pack_rows(8, 4, 2, px);

    BmpSpec beyond = s;
    // An offset past the end of the data still decodes, with every pixel 0.
    beyond.dataOffset = 100000;
    Image a;
    ASSERT_EQ(decode(a, make_bmp(beyond)), 1) << err_text();
    EXPECT_EQ(a.pixels(), Bytes(8, 0)) << "pixel offset past the end: nothing to read";

    BmpSpec inside = s;
    inside.dataOffset = 2;
    Image b;
    EXPECT_EQ(decode(b, make_bmp(inside)), 1) << "pixel offset inside the header reads those bytes";

    BmpSpec tall = s;
    // Only two rows are stored. Because rows run bottom up, they land in rows 99998 and 99999, and
    // every row above stays 0.
    tall.height = 100000; // only two rows stored: they are the bottom rows
    Image c;
    ASSERT_EQ(decode(c, make_bmp(tall)), 1) << err_text();
    EXPECT_EQ(c.row(99999), Bytes({5, 6, 7, 8}));
    EXPECT_EQ(c.row(99998), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(c.row(0), Bytes(4, 0));

    BmpSpec deep;
    deep.bits = 24;
    deep.width = 3;
    deep.height = 2;
    deep.pixels = pack_rows(24, 3, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112});
    Bytes cut = make_bmp(deep);
    // Stored rows are 9 bytes padded to 12, bottom row first. Cutting 7 bytes leaves 5 bytes of
    // the top row, 03 02 01 06 05, so its third pixel and the last byte of the second are 0.
    cut.resize(cut.size() - 7); // the top row ends inside its second pixel
    Image d;
    ASSERT_EQ(decode(d, cut), 1) << err_text();
    EXPECT_EQ(d.row(1), bgr({0x0A0B0C, 0x0D0E0F, 0x101112}));
    EXPECT_EQ(d.row(0), Bytes({3, 2, 1, 6, 5, 0, 0, 0, 0}));

    // Two end-of-line codes skip the two bottom rows, then five 3s start the third row from the
    // bottom. With height 4000 that is row 3997 counted from the top, and column 4 is the last of
    // the run.
    RleCase large{"", 8, 4000, 4000, {0x00, 0x00, 0x00, 0x00, 0x05, 0x03}, {}};
    Image e;
    ASSERT_EQ(decode(e, make_rle(large)), 1) << err_text();
    EXPECT_EQ(e.row(3997)[4], 3);
}

TEST(BmpBadInput, EveryCutOfEveryFixtureIsSafe) {
    std::vector<std::pair<std::string, Bytes>> fixtures;
    for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
        BmpSpec s;
        s.bits = bits;
        s.width = 5;
        s.height = 3;
        if (bits <= 8)
            s.palette = grey_palette(1u << bits);
        s.pixels = pack_rows(bits, 5, 3, pattern(5, 3, bits));
        fixtures.push_back({"t.bmp", make_bmp(s)});
        // Each depth is also written in a second form: the 12-byte header for indexed depths, 124
        // bytes for deep ones, both top-down. The 16-bit form adds 5-6-5 bit fields.
        s.headerSize = bits <= 8 ? 12 : 124;
        s.height = -3;
        if (bits == 16)
            s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
        fixtures.push_back({"t.bmp", make_bmp(s)});
    }
    for (const RleCase &c : rle_cases())
        fixtures.push_back({"t.rle", make_rle(c)});
    fixtures.push_back({"t.ico", make_icon(1, {{4, 4, 4, 1}, {8, 8, 8, 2}, {2, 2, 32, 3}})});
    fixtures.push_back({"t.cur", make_icon(2, {{3, 5, 1, 1}})});
    // Each fixture goes to bmpgif::truncation_sweep under its name, so the extension selects
    // decode_DIB.
    for (const auto &f : fixtures)
        bmpgif::truncation_sweep(f.first, f.second);
}

// ------------------------------------------------------------ header reader

TEST(BmpInfo, HeaderReaderAnswers) {
    // Builds a header-only file with no palette or pixels, which is all the header reader needs.
    auto bmp = [](uint32_t headerSize, int32_t w, int32_t h, uint16_t bits, uint16_t planes = 1) {
        BmpSpec s;
        s.headerSize = headerSize;
        s.width = w;
        s.height = h;
        s.bits = bits;
        s.planes = planes;
        return make_bmp(s);
    };
    // Offset 14 is again the info-header size, set here to 20.
    Bytes badSize = bmp(40, 1, 1, 8);
    set32(badSize, 14, 20);
    struct Case {
        const char *what;
        Bytes data;
        bool ok;
        uint32_t w, h, bits;
    } cases[] = {
        {"OS/2 1.x", bmp(12, 300, 200, 8), true, 300, 200, 8},
        {"Windows 3", bmp(40, 640, 480, 24), true, 640, 480, 24},
        {"top-down reports the height", bmp(40, 5, -7, 4), true, 5, 7, 4},
        {"OS/2 2.x short", bmp(16, 9, 8, 1), true, 9, 8, 1},
        {"OS/2 2.x", bmp(64, 127, 64, 8), true, 127, 64, 8},
        {"version 4", bmp(108, 3, 3, 32), true, 3, 3, 32},
        {"version 5", bmp(124, 3, 4, 16), true, 3, 4, 16},
        {"planes times bits", bmp(40, 2, 2, 4, 2), true, 2, 2, 8},
        {"header size 20", badSize, false, 0, 0, 0},
        {"other signature", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, false, 0, 0, 0},
        {"cut in the header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, false, 0, 0, 0},
        {"icon type 3", {0, 0, 3, 0, 1, 0}, false, 0, 0, 0},
        {"icon without entries", {0, 0, 1, 0, 0, 0}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        RI_FILEINFO info;
        bool ok = info_of(c.data, "i.dib", info);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok) {
            // Every refusal of a header comes through RI_INFO's own error, whatever the reader's
            // reason.
            EXPECT_EQ(err_name(), "ri_Info") << c.what;
            EXPECT_EQ(err_text(), "Corrupt or unsupported file") << c.what;
            continue;
        }
        EXPECT_EQ(info.Width, c.w) << c.what;
        EXPECT_EQ(info.Height, c.h) << c.what;
        EXPECT_EQ(info.BitsPerPixel, c.bits) << c.what;
    }
}

// ------------------------------------------------------------ cross-checks

namespace {

struct Size {
    uint32_t w, h;
};
// Covers a single pixel, odd widths, and a width of 33 that crosses a 32-pixel boundary at 1 bit.
const Size kSizes[] = {{1, 1}, {7, 5}, {13, 9}, {33, 3}};

// Decodes `file` and compares its colours with the reference PPM; also
// checks the header reader's answer.
void expect_same_picture(const std::string &file, const std::string &ref, uint32_t infoBits,
                         const std::string &what) {
    Image img;
    // Decodes from the file on disk, the RI_DECODEFILE path, unlike the in-memory decodes above.
    ASSERT_EQ(decode_file(img, file), 1) << what << ": " << err_text();
    uint32_t w, h;
    Bytes rgb;
    ASSERT_TRUE(bmpgif::read_rgb(ref, w, h, rgb)) << what << ": no reference picture";
    ASSERT_EQ(img.rec.Width, w) << what;
    ASSERT_EQ(img.rec.Height, h) << what;
    // Compares colours through the palette, not the indices, so it holds when the writer orders
    // its palette differently.
    EXPECT_EQ(bmpgif::differing_pixels(img.rgb(), rgb), 0u) << what;
    RI_FILEINFO info{file.c_str(), 0, 0, 0};
    ASSERT_EQ(RI_INFO(&info), 1) << what;
    EXPECT_EQ(info.Width, w) << what;
    EXPECT_EQ(info.Height, h) << what;
    EXPECT_EQ(info.BitsPerPixel, infoBits) << what;
}

// Header size, bits per pixel and compression ("12/8/" for OS/2 1.x) of a
// written bitmap file, so that a cross-check knows it tests the variant it
// names.
std::string variant_of(const std::string &file) {
    Bytes b = read_file(file);
    // An OS/2 1.x header needs 26 bytes to reach its bits field: 14 for the file header, then
    // size, width, height, planes.
    if (b.size() < 26)
        return "short";
    uint32_t size = get32(b, 14);
    // OS/2 1.x has no compression field, so the variant ends in "12/bits/"; for example "12/8/".
    if (size == 12)
        return "12/" + std::to_string(b[24] | b[25] << 8) + "/";
    if (b.size() < 34)
        return "short";
    // In the 32-bit header forms, bits sit at offset 28 and compression at 30. An RLE8 file gives
    // "40/8/1".
    return std::to_string(size) + "/" + std::to_string(b[28] | b[29] << 8) + "/" + std::to_string(get32(b, 30));
}

// Bits per pixel named in a variant string.
uint32_t bits_of(const std::string &variant) {
    size_t a = variant.find('/');
    // Takes the number after the first '/'; "12/24/" gives 24, and a string without '/' gives 0.
    return a == std::string::npos ? 0 : (uint32_t)atoi(variant.c_str() + a + 1);
}

} // namespace

TEST(BmpCrossCheck, NetpbmWritesEveryDepthWindowsAndOs2) {
    PX_REQUIRE_TOOL("ppmtobmp");
    PX_REQUIRE_TOOL("bmptopnm");
    TempDir dir;
    std::string src = dir.file("src.ppm"), bmp = dir.file("t.bmp"), ref = dir.file("ref.ppm");
    struct Depth {
        uint32_t bits, colours;
    } depths[] = {{1, 2}, {4, 16}, {8, 40}, {24, 0}};
    for (bool os2 : {false, true})
        for (const Depth &d : depths)
            for (const Size &s : kSizes) {
                std::string what = std::string(os2 ? "OS/2 " : "Windows ") + std::to_string(d.bits) + "-bit " +
                                   std::to_string(s.w) + "x" + std::to_string(s.h);
                bmpgif::write_test_picture(src, s.w, s.h, d.colours);
                ASSERT_EQ(run("ppmtobmp " + std::string(os2 ? "-os2 " : "-windows ") + "-bpp " + std::to_string(d.bits) +
                              " " + shq(src) + " > " + shq(bmp) + " 2>/dev/null && bmptopnm " + shq(bmp) +
                              " 2>/dev/null | ppmtoppm > " + shq(ref)),
                          0)
                    << what;
                // Confirms that ppmtobmp wrote the form under test: OS/2 1.x for -os2, and an
                // uncompressed 40-byte header for -windows.
                EXPECT_EQ(variant_of(bmp), (os2 ? "12/" : "40/") + std::to_string(d.bits) + (os2 ? "/" : "/0")) << what;
                expect_same_picture(bmp, ref, d.bits, what);
                // Also compared with the source picture, so a fault shared by the decoder and the
                // netpbm reader would still show.
                expect_same_picture(bmp, src, d.bits, what + " (the source picture)");
            }
}

TEST(BmpCrossCheck, ImageMagickVariants) {
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    struct Variant {
        const char *what;
        const char *options; // convert options before the output
        const char *format;  // output format, and extension
        uint32_t colours;
        const char *header;  // header size/bits/compression written (the
                             // writer takes fewer bits for fewer colours)
    } variants[] = {
        {"RLE8", "-type Palette -compress RLE", "BMP3", 40, "40/8/1"},
        {"OS/2 1.x 24-bit", "", "BMP2", 0, "12/24/"},
        {"OS/2 1.x palette", "-type Palette", "BMP2", 40, "12/"},
        {"Windows 3 24-bit", "", "BMP3", 0, "40/24/0"},
        {"version 5 24-bit", "", "BMP", 0, "124/24/0"},
        {"16-bit 5-6-5 bit fields", "-define bmp:subtype=RGB565", "BMP", 0, "124/16/3"},
        {"16-bit 5-5-5 bit fields", "-define bmp:subtype=RGB555", "BMP", 0, "124/16/3"},
        {"32-bit bit fields", "-alpha on", "BMP", 0, "124/32/3"},
        {"32-bit icon", "", "ICO", 0, ""},
    };
    // One convert per variant writes every size (icons one by one: with
    // +adjoin this convert gives each icon file the whole directory); one
    // more reads them all.
    std::vector<std::string> sources[2];
    // sources[0] holds true-colour pictures (colours 0) and sources[1] 40-colour ones, one per
    // size, in kSizes order.
    for (uint32_t colours : {0u, 40u})
        for (size_t k = 0; k < std::size(kSizes); ++k) {
            std::string src = dir.file("src" + std::to_string(colours) + "-" + std::to_string(k) + ".ppm");
            bmpgif::write_test_picture(src, kSizes[k].w, kSizes[k].h, colours);
            sources[colours != 0].push_back(shq(src));
        }
    // set -e stops the script at the first convert that fails, and the test then reports its log.
    std::string script = "cd " + shq(dir.path) + " && set -e";
    std::vector<std::string> outputs, readAs;
    for (size_t v = 0; v < std::size(variants); ++v) {
        bool icon = variants[v].format == std::string("ICO");
        const std::vector<std::string> &inputs = sources[variants[v].colours != 0];
        char name[32];
        for (size_t k = 0; k < std::size(kSizes); ++k) {
            snprintf(name, sizeof(name), "v%zu-%zu.%s", v, k, icon ? "ico" : "bmp");
            outputs.push_back(dir.file(name));
            readAs.push_back(std::string(icon ? "ico:" : "bmp:") + outputs.back());
            if (icon)
                script.append("\nconvert ").append(inputs[k]).append(" ICO:").append(name);
        }
        if (!icon) {
            // The %%d turns into %d, which convert with +adjoin numbers 0, 1, 2, 3 in input order,
            // matching the v-k names recorded above.
            snprintf(name, sizeof(name), "%s:v%zu-%%d.bmp", variants[v].format, v);
            script.append("\nconvert");
            for (const std::string &in : inputs)
                script.append(" ").append(in);
            script.append(" ").append(variants[v].options).append(" +adjoin ").append(name);
        }
    }
    script += "\nconvert";
    for (const std::string &in : readAs)
        script.append(" ").append(shq(in));
    // One convert reads every output and writes ref-0.ppm, ref-1.ppm, … in the order of outputs,
    // so ref-i belongs to outputs[i].
    script += " -depth 8 -type TrueColor +adjoin ref-%d.ppm\n";
    write_text(dir.file("make.sh"), script);
    std::string log;
    ASSERT_EQ(run("bash " + shq(dir.file("make.sh")) + " 2>&1", &log), 0) << log;

    for (size_t i = 0; i < outputs.size(); ++i) {
        // Outputs are grouped by variant, then by size: index 5 is variant 1 at kSizes[1].
        const Variant &v = variants[i / std::size(kSizes)];
        const Size &s = kSizes[i % std::size(kSizes)];
        std::string what = std::string(v.what) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
        // Icons have an empty header string, so no header form is checked and 32 bits is expected
        // from the header reader.
        std::string header = *v.header ? variant_of(outputs[i]) : "";
        EXPECT_EQ(header.substr(0, strlen(v.header)), v.header) << what;
        expect_same_picture(outputs[i], dir.file("ref-" + std::to_string(i) + ".ppm"), *v.header ? bits_of(header) : 32,
                            what);
    }
}

TEST(BmpCrossCheck, PillowWritesAndReads) {
    PX_REQUIRE_PILLOW();
    TempDir dir;
    // One Python run writes every file and Pillow's reading of it.
    std::string script = dir.file("make.py");
    write_text(script,
               "import sys\n"
               "from PIL import Image\n"
               "out = sys.argv[1]\n"
               "for w, h in ((1, 1), (7, 5), (13, 9), (33, 3)):\n"
               "    base = Image.new('RGB', (w, h))\n"
               "    base.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 67) % 256, (x * y * 13) % 256)\n"
               "                  for y in range(h) for x in range(w)])\n"
               "    pics = {'1': base.convert('1'), 'L': base.convert('L'),\n"
               "            'P': base.quantize(23), 'RGB': base, 'RGBA': base.convert('RGBA')}\n"
               "    for mode, im in pics.items():\n"
               "        name = '%s/%s-%dx%d' % (out, mode, w, h)\n"
               "        im.save(name + '.bmp')\n"
               "        Image.open(name + '.bmp').convert('RGB').save(name + '.ppm')\n");
    ASSERT_EQ(run(std::string(bmpgif::pillow_python()) + " " + shq(script) + " " + shq(dir.path)), 0);
    // Expected bit depths per Pillow mode: '1' is 1 bit, 'L' and 'P' are 8, 'RGB' is 24 and 'RGBA'
    // is 32.
    const std::pair<const char *, uint32_t> modes[] = {{"1", 1}, {"L", 8}, {"P", 8}, {"RGB", 24}, {"RGBA", 32}};
    for (const auto &[mode, bits] : modes)
        for (const Size &s : kSizes) {
            std::string name = dir.file(std::string(mode) + "-" + std::to_string(s.w) + "x" + std::to_string(s.h));
            expect_same_picture(name + ".bmp", name + ".ppm", bits, std::string("Pillow ") + mode + " " + name);
        }
}

TEST(BmpCrossCheck, NetpbmIconsChooseAndReportLikeTheRules) {
    PX_REQUIRE_TOOL("ppmtowinicon");
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    // One icon per size at 1, 4 and 8 bits (ppmtowinicon picks the depth
    // from the colour count).  ImageMagick's reading is the reference: this
    // ppmtowinicon leaves 1- and 4-bit rows short or empty, so the source
    // picture is not (ImageMagick, Pillow and this decoder agree on them).
    const uint32_t colourCounts[] = {2, 16, 200};
    for (uint32_t colours : colourCounts)
        for (const Size &s : kSizes) {
            std::string what = std::to_string(colours) + "-colour icon " + std::to_string(s.w) + "x" + std::to_string(s.h);
            std::string src = dir.file("src.ppm"), ico = dir.file("t.ico"), ref = dir.file("ref.ppm");
            bmpgif::write_test_picture(src, s.w, s.h, colours);
            ASSERT_EQ(run("ppmtowinicon " + shq(src) + " > " + shq(ico) + " 2>/dev/null; convert " + shq(ico) +
                          " -depth 8 -type TrueColor " + shq("ppm:" + ref) + " 2>/dev/null; true"),
                      0)
                << what; // ImageMagick reads the 1-bit icons but complains of their missing mask
            Bytes file = read_file(ico);
            ASSERT_GE(file.size(), 38u) << what;
            // With one image, the directory ends at byte 22, and the bits field lies 14 bytes into
            // the 40-byte image header, at offset 36.
            expect_same_picture(ico, ref, file[36], what); // bits of the image header
            if (colours == 200) // this ppmtowinicon cuts the rows of 1- and 4-bit images short
                expect_same_picture(ico, src, file[36], what + " (the source picture)");
        }

    // Three images: 7x5 at 1 bit, 13x9 at 8 bits, 13x9 at 4 bits.  The
    // 8-bit one is chosen (the later 4-bit one is shallower); the header
    // reader reports the last entry; ImageMagick shows the chosen frame.
    std::string a = dir.file("a.ppm"), b = dir.file("b.ppm"), c = dir.file("c.ppm"), ico = dir.file("multi.ico");
    bmpgif::write_test_picture(a, 7, 5, 2);
    bmpgif::write_test_picture(b, 13, 9, 100);
    bmpgif::write_test_picture(c, 13, 9, 9);
    std::string ref = dir.file("ref.ppm");
    ASSERT_EQ(run("ppmtowinicon " + shq(a) + " " + shq(b) + " " + shq(c) + " > " + shq(ico) + " 2>/dev/null && convert " +
                  shq(ico + "[1]") + " -depth 8 -type TrueColor " + shq("ppm:" + ref)),
              0);
    Image img;
    ASSERT_EQ(decode_file(img, ico), 1) << err_text();
    EXPECT_EQ(img.rec.BitsPerPixel, 8u);
    uint32_t w, h;
    Bytes rgb;
    ASSERT_TRUE(bmpgif::read_rgb(ref, w, h, rgb));
    EXPECT_EQ(img.rgb(), rgb);
    RI_FILEINFO info{ico.c_str(), 0, 0, 0};
    ASSERT_EQ(RI_INFO(&info), 1);
    EXPECT_EQ(info.Width, 13u);
    EXPECT_EQ(info.Height, 9u);
    // The header reader reports the last directory entry, 13×9 at 4 bits, not the 8-bit image that
    // was decoded.
    EXPECT_EQ(info.BitsPerPixel, 4u);
}

TEST(BmpCrossCheck, PxconvRawWritesTheDecodedBytes) {
    PX_REQUIRE_TOOL("ppmtobmp");
    TempDir dir;
    for (uint32_t bits : {4u, 24u}) {
        std::string src = dir.file("src.ppm"), bmp = dir.file("t.bmp"), out = dir.file("out.pnm");
        bmpgif::write_test_picture(src, 13, 9, bits == 4 ? 16 : 0);
        ASSERT_EQ(run("ppmtobmp -bpp " + std::to_string(bits) + " " + shq(src) + " > " + shq(bmp) + " 2>/dev/null"), 0);
        ASSERT_EQ(run(shq(pxconv()) + " convert --raw --quiet " + shq(bmp) + " " + shq(out)), 0);
        Pnm raw;
        ASSERT_TRUE(read_pnm(out, raw));
        ASSERT_EQ(raw.channels, bits == 4 ? 1u : 3u);
        // Indices through the palette (or blue-green-red turned round) give
        // the source picture.
        Image img;
        ASSERT_EQ(decode_file(img, bmp), 1);
        EXPECT_EQ(raw.data, img.pixels());
        Pnm source;
        ASSERT_TRUE(read_pnm(src, source));
        Bytes rgb;
        for (size_t i = 0; i < (size_t)raw.width * raw.height; ++i)
            for (int k = 0; k < 3; ++k)
                rgb.push_back(bits == 4 ? img.rec.Palette[3 * raw.data[i] + k] : raw.data[3 * i + 2 - k]);
        EXPECT_EQ(rgb, source.data) << bits;
    }
}

// ------------------------------------------------------------ real files

TEST(BmpRealFiles, DecodeToWhatIndependentReadersShow) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("convert");
    std::string real = shared_dir() + "/corpus/real/";
    TempDir dir;
    struct Case {
        const char *file;
        uint32_t w, h, bits;
        const char *reader; // "im", "pillow", or "im-unwrapped" (see below)
    } cases[] = {
        {"bmp-001.bmp", 127, 64, 4, "im"},     // RLE4, 12 palette entries
        {"bmp-004.bmp", 127, 64, 8, "im"},     // RLE8 with deltas, 253 entries
        {"bmp-007.bmp", 301, 148, 4, "im"},    // RLE4
        {"bmp-010.bmp", 480, 230, 8, "im"},    // RLE8
        // OS/2 2.x 64-byte header: ImageMagick reads its palette as 3-byte
        // entries and shows wrong colours; Pillow reads 4-byte entries.
        {"bmp-013.bmp", 127, 64, 8, "pillow"},
        {"bmp-016.bmp", 455, 341, 1, "im"},    // OS/2 1.x, 1 bit
        {"bmp-019.bmp", 79, 79, 4, "im"},      // OS/2 1.x, 4 bits
        {"bmp-022.bmp", 300, 200, 8, "im"},    // OS/2 1.x, 236 palette entries
        // OS/2 bitmap array: no independent reader takes it; ImageMagick
        // reads the first bitmap cut out of it (its offsets moved by 14).
        {"bmp-025.bmp", 64, 64, 4, "im-array"},
        // RLE4 with deltas: some rows' runs overflow the row by a pixel.
        // ImageMagick wraps the overflow into the next row, where a delta
        // may leave it standing at column 0; the overflow is dropped here.
        {"rle-001.rle", 301, 331, 4, "im-wrapping"},
    };
    for (const Case &c : cases) {
        std::string file = real + c.file;
        // A missing corpus file counts as a failure, but the remaining files are still checked.
        if (access(file.c_str(), R_OK) != 0) {
            ADD_FAILURE() << c.file << " is missing from the corpus";
            continue;
        }
        std::string ref = dir.file("ref.ppm"), input = "bmp:" + file;
        std::string reader = c.reader;
        if (reader == "im-array") {
            Bytes b = read_file(file);
            // Removes the 14-byte array header. The embedded file-size field is set to the new
            // length and the pixel offset is moved back by 14, so ImageMagick reads a plain
            // bitmap.
            Bytes inner(b.begin() + 14, b.end());
            set32(inner, 2, (uint32_t)inner.size()); // the array stores 26 there
            set32(inner, 10, get32(inner, 10) - 14);
            write_file(dir.file("inner.bmp"), inner);
            input = "bmp:" + dir.file("inner.bmp");
        }
        if (reader == "pillow") {
            if (!bmpgif::have_pillow())
                continue;
            ASSERT_EQ(run(std::string(bmpgif::pillow_python()) +
                          " -c 'import sys; from PIL import Image; "
                          "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' " +
                          shq(file) + " " + shq(ref)),
                      0);
        } else {
            ASSERT_EQ(run("convert " + shq(input) + " -depth 8 -type TrueColor " + shq("ppm:" + ref) + " 2>/dev/null"), 0)
                << c.file;
        }

        Image img;
        ASSERT_EQ(decode_file(img, file), 1) << c.file << ": " << err_text();
        EXPECT_EQ(img.rec.Width, c.w) << c.file;
        EXPECT_EQ(img.rec.Height, c.h) << c.file;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.file;
        RI_FILEINFO info{file.c_str(), 0, 0, 0};
        ASSERT_EQ(RI_INFO(&info), 1) << c.file;
        EXPECT_EQ(info.Width, c.w) << c.file;
        EXPECT_EQ(info.Height, c.h) << c.file;
        EXPECT_EQ(info.BitsPerPixel, c.bits) << c.file;

        uint32_t w, h;
        Bytes rgb;
        ASSERT_TRUE(bmpgif::read_rgb(ref, w, h, rgb)) << c.file;
        Bytes ours = img.rgb();
        ASSERT_EQ(ours.size(), rgb.size()) << c.file;
        // Every reader except the wrapping case must agree on every pixel.
        if (reader != "im-wrapping") {
            EXPECT_EQ(bmpgif::differing_pixels(ours, rgb), 0u) << c.file;
            continue;
        }
        size_t differing = 0, elsewhere = 0;
        for (size_t p = 0; p < (size_t)w * h; ++p)
            if (memcmp(&ours[3 * p], &rgb[3 * p], 3) != 0) {
                ++differing;
                // A difference is allowed only at column 0 where this decoder left index 0. Any
                // other column, or a non-zero index at column 0, counts as elsewhere.
                elsewhere += p % w != 0 || img.row((uint32_t)(p / w))[0] != 0;
            }
        EXPECT_GT(differing, 0u) << c.file << ": the overflowing runs are expected to show";
        EXPECT_EQ(elsewhere, 0u) << c.file << ": only column 0, left unwritten here, may differ";
    }
}
