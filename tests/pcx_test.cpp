// PCX decoder: palettes, geometry, run-length expansion, scan lines laid out
// by their bytes-per-line, failures, progress, cross-checks against files
// written by netpbm, ImageMagick and Pillow and against the real files.
#include <string.h>

#include "engine.h"
#include "support/pcxtga_check.h"
#include "support/test_support.h"

using namespace pxtest;
using namespace pcxtga;

namespace {

// Header fields a test can set, defaulting to a version 5, run-length coded, 8-bit, one-plane
// picture of 1 x 1 (window 0..0). bytesPerLine stays 0, which Failures shows is rejected, so each
// picture must set it.
struct PcxSpec {
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bits = 8;
    uint8_t planes = 1;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hRes = 0, vRes = 0;
    uint16_t bytesPerLine = 0;
    Bytes palette16; // up to 48 bytes
};

// Low byte first: PCX words are little-endian, unlike the NEO header words.
void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// A PCX file: header, pixel data as given, and an optional trailing block
// (a 256-colour palette with its 0x0C mark, for example).
Bytes pcx_file(const PcxSpec &s, const Bytes &data, const Bytes &trailer = {}) {
    // Byte 0 is the 0x0A mark, followed by version, encoding and bits at 1 to 3. The window sits
    // at 4 to 11, resolution at 12 to 15, the 16-colour palette at 16 to 63, planes at 65 and
    // bytes per line at 66. The data and trailer are appended unchanged after the 128 bytes.
    Bytes f(128, 0);
    f[0] = 0x0A;
    f[1] = s.version;
    f[2] = s.encoding;
    f[3] = s.bits;
    put16(f, 4, s.xMin);
    put16(f, 6, s.yMin);
    put16(f, 8, s.xMax);
    put16(f, 10, s.yMax);
    put16(f, 12, s.hRes);
    put16(f, 14, s.vRes);
    // At most 48 bytes, that is 16 RGB entries, so a longer palette cannot spill into the planes
    // byte at 65.
    for (size_t i = 0; i < s.palette16.size() && i < 48; ++i)
        f[16 + i] = s.palette16[i];
    f[65] = s.planes;
    put16(f, 66, s.bytesPerLine);
    for (uint8_t b : data)
        f.push_back(b);
    for (uint8_t b : trailer)
        f.push_back(b);
    return f;
}

// Run-length coding of a whole stream, runs crossing lines freely.
Bytes rle(const Bytes &raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size();) {
        size_t n = 1;
        // A run stops at 63 bytes, the most the count code 0xC0 + n can hold (0xFF).
        while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63)
            ++n;
        // A lone byte below 0xC0 is written as itself. A run, or any byte of 0xC0 or more, becomes
        // a count code followed by the byte. So {7, 7, 7, 0xC5, 2} becomes {0xC3, 7, 0xC1, 0xC5,
        // 2}.
        if (n > 1 || raw[i] >= 0xC0) {
            out.push_back((uint8_t)(0xC0 + n));
            out.push_back(raw[i]);
        } else {
            out.push_back(raw[i]);
        }
        i += n;
    }
    return out;
}

// The 769-byte block at the end: the 0x0C mark (12), then entries (k, 255 - k, k * 7 truncated to
// a byte). Entry 6 is (6, 249, 42), and entry 200 is (200, 55, 1400 - 1280 = 120).
Bytes trailing_palette() {
    Bytes t{12};
    for (int k = 0; k < 256; ++k) {
        t.push_back((uint8_t)k);
        t.push_back((uint8_t)(255 - k));
        t.push_back((uint8_t)(k * 7));
    }
    return t;
}

// Sixteen distinct header entries (10 + k, 100 + k, 200 + k), so entry 3 is (13, 103, 203). This
// lets a case tell the header palette apart from the default one.
Bytes header_palette() {
    Bytes p;
    for (int k = 0; k < 16; ++k) {
        p.push_back((uint8_t)(10 + k));
        p.push_back((uint8_t)(100 + k));
        p.push_back((uint8_t)(200 + k));
    }
    return p;
}

// The R, G, B bytes of palette entry k in the decoded record.
Bytes entry(const Image &img, int k) { return Bytes(img.rec.Palette + 3 * k, img.rec.Palette + 3 * k + 3); }

} // namespace

TEST(Pcx, PaletteBySourceAndVersion) {
    Bytes trailer = trailing_palette();
    Bytes hp = header_palette();
    struct Case {
        const char *what;
        uint8_t version, bits, planes;
        bool withTrailer;
        int k;          // entry checked
        Bytes expected; // its R, G, B
    };
    // The expectations give the rule. A version 5 8-bit picture takes the trailing palette when
    // its mark is there and a default table otherwise; version 2 takes the header palette and
    // version 4 the default. Two to four one-bit planes take the header palette at version 5 and
    // the default at version 3. One plane of one bit gives black and white in each case here,
    // whether or not there is a trailer.
    const Case cases[] = {
        {"v5 8-bit, trailing palette", 5, 8, 1, true, 200, {200, 55, (uint8_t)(200 * 7)}},
        {"v5 8-bit, no 0x0C mark: default", 5, 8, 1, false, 1, {255, 255, 255}},
        {"v5 8-bit, no 0x0C mark: default 9", 5, 8, 1, false, 9, {85, 85, 255}},
        {"v2 8-bit: header palette", 2, 8, 1, false, 3, {13, 103, 203}},
        {"v4 8-bit: default", 4, 8, 1, false, 4, {170, 0, 0}},
        {"v3 4 planes: default", 3, 1, 4, false, 2, {0, 170, 0}},
        {"v5 4 planes: header palette", 5, 1, 4, false, 15, {25, 115, 215}},
        {"v5 2 planes: header palette", 5, 1, 2, false, 1, {11, 101, 201}},
        {"v5 3 planes: header palette", 5, 1, 3, false, 7, {17, 107, 207}},
        {"v5 mono: default, 1 is white", 5, 1, 1, false, 1, {255, 255, 255}},
        {"v5 mono: default, 0 is black", 5, 1, 1, false, 0, {0, 0, 0}},
        {"v2 mono: black and white, not the header's", 2, 1, 1, false, 1, {255, 255, 255}},
        {"v5 mono ignores a 0x0C 769 bytes from the end", 5, 1, 1, true, 1, {255, 255, 255}},
        {"v5 4 planes ignore a 0x0C 769 bytes from the end", 5, 1, 4, true, 15, {25, 115, 215}},
    };
    for (const Case &c : cases) {
        PcxSpec s;
        s.version = c.version;
        s.bits = c.bits;
        s.planes = c.planes;
        s.xMax = 7;
        s.yMax = 1;
        // Every picture is 8 x 2: 8 bytes per line at 8 bits, 1 byte per plane line at 1 bit.
        s.bytesPerLine = c.bits == 8 ? 8 : 1;
        s.palette16 = hp;
        // Two lines of every plane, all 0x01. With the trailer appended, its 0x0C mark lands
        // exactly 769 bytes from the end.
        Bytes raw((size_t)s.bytesPerLine * c.planes * 2, 0x01);
        Image img;
        ASSERT_EQ(decode_stream(img, "p.pcx", pcx_file(s, rle(raw), c.withTrailer ? trailer : Bytes{})), 1)
            << c.what << ": " << err_text();
        EXPECT_EQ(entry(img, c.k), c.expected) << c.what;
    }
}

TEST(Pcx, TrailingPaletteIsNotPixelData) {
    // A 2x2 8-bit raw picture whose data end early: the trailing palette's
    // bytes must not fill the missing pixels.
    PcxSpec s;
    // Raw data for 2 x 2 at one byte a pixel needs 4 bytes but gets only 3. The decoder has to
    // stop before the 0x0C block, so pixel 3 stays 0 instead of taking 12.
    s.encoding = 0;
    s.xMax = 1;
    s.yMax = 1;
    s.bytesPerLine = 2;
    Image img;
    ASSERT_EQ(decode_stream(img, "t.pcx", pcx_file(s, {5, 6, 7}, trailing_palette())), 1);
    EXPECT_EQ(img.pixels(), (Bytes{5, 6, 7, 0}));
    // Entry 6 still comes from that block: (6, 255 - 6, 6 * 7).
    EXPECT_EQ(entry(img, 6), (Bytes{6, 249, 42}));
}

TEST(Pcx, Geometry) {
    struct Case {
        const char *what;
        PcxSpec s;
        uint32_t width, height, lineWidth, components, bits;
    };
    // Argument order is version, bits, planes, xMin, xMax, yMin, yMax, bytes per line, then the
    // resolution fields defaulting to 0. Note that both x bounds come before the y bounds.
    auto header = [](uint8_t version, uint8_t bits, uint8_t planes, uint16_t xMin, uint16_t xMax, uint16_t yMin,
                   uint16_t yMax, uint16_t bpl, uint16_t hRes = 0, uint16_t vRes = 0) {
        PcxSpec s;
        s.version = version;
        s.bits = bits;
        s.planes = planes;
        s.xMin = xMin;
        s.xMax = xMax;
        s.yMin = yMin;
        s.yMax = yMax;
        s.bytesPerLine = bpl;
        s.hRes = hRes;
        s.vRes = vRes;
        return s;
    };
    // Width and height are max - min + 1, so the window 10..14 gives 5. Single-plane 8-bit lines
    // round the width up to even (101 to 102, 5 to 6, 1 to 2) whatever the bytes per line. One-bit
    // lines give 32 for mono width 10 in 4-byte lines (4 * 8) and 24 for width 20 in 1-byte lines
    // (20 rounded up to 8). A window with min above max takes its size from the resolution fields.
    const Case cases[] = {
        {"8-bit, width 101: even line width", header(5, 8, 1, 0, 100, 0, 2, 102), 101, 3, 102, 1, 8},
        {"8-bit, odd bytes per line", header(5, 8, 1, 0, 100, 0, 2, 101), 101, 3, 102, 1, 8},
        {"24-bit, width 5, padded lines", header(5, 8, 3, 0, 4, 0, 1, 6), 5, 2, 5, 3, 24},
        {"4 planes, width 100, 13 bytes per line", header(5, 1, 4, 0, 99, 0, 1, 13), 100, 2, 104, 1, 4},
        {"mono, lines longer than the width", header(5, 1, 1, 0, 9, 0, 1, 4), 10, 2, 32, 1, 1},
        {"mono, lines shorter than the width", header(5, 1, 1, 0, 19, 0, 1, 1), 20, 2, 24, 1, 1},
        {"window not at the origin", header(5, 8, 1, 10, 14, 20, 22, 6), 5, 3, 6, 1, 8},
        {"1x1 window stays 1x1", header(5, 8, 1, 0, 0, 0, 0, 2, 640, 480), 1, 1, 2, 1, 8},
        {"empty window: resolution fields", header(5, 8, 1, 5, 4, 0, 0, 4, 3, 2), 3, 2, 4, 1, 8},
        {"version 0: bits field is the plane count", header(0, 4, 1, 0, 15, 0, 1, 2), 16, 2, 16, 1, 4},
    };
    for (const Case &c : cases) {
        Image img;
        // No pixel data at all: each decode still succeeds, so only the geometry is checked.
        ASSERT_EQ(decode_stream(img, "g.pcx", pcx_file(c.s, {})), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.Width, c.width) << c.what;
        EXPECT_EQ(img.rec.Height, c.height) << c.what;
        EXPECT_EQ(img.rec.LineWidth, c.lineWidth) << c.what;
        EXPECT_EQ(img.rec.Components, c.components) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
    }
}

TEST(Pcx, InfoReadsTheHeader) {
    TempDir dir;
    struct Case {
        const char *what;
        PcxSpec s;
        int32_t ok;
        uint32_t width, height, bits;
    };
    PcxSpec eight;
    // Window 2..11 by 0..4 gives a 10 x 5 picture.
    eight.xMin = 2, eight.xMax = 11, eight.yMax = 4, eight.bytesPerLine = 10;
    PcxSpec one = eight; // a 1x1 picture: the header reader takes the resolution fields
    one.xMin = one.xMax = one.yMax = 0, one.hRes = 300, one.vRes = 200;
    PcxSpec planes = eight;
    planes.bits = 1, planes.planes = 4;
    PcxSpec packed = eight;
    packed.encoding = 2;
    const Case cases[] = {
        {"8-bit", eight, 1, 10, 5, 8},
        {"1x1", one, 1, 300, 200, 8},
        {"4 planes", planes, 1, 10, 5, 4},
        {"encoding 2", packed, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("i.pcx");
        // One data byte after the header is enough for the header reader. The 67-byte file below,
        // by contrast, fails.
        write_file(path, pcx_file(c.s, {0}));
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        ASSERT_EQ(RI_INFO(&info), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(info.Width, c.width) << c.what;
        EXPECT_EQ(info.Height, c.height) << c.what;
        EXPECT_EQ(info.BitsPerPixel, c.bits) << c.what;
    }
    std::string path = dir.file("short.pcx");
    write_file(path, Bytes(67, 0));
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    EXPECT_EQ(RI_INFO(&info), 0);
}

TEST(Pcx, Failures) {
    struct Case {
        const char *what;
        uint8_t version, encoding, bits, planes;
        uint16_t xMax, yMax, bpl;
        const char *message;
    };
    // Eight-bit pictures with 2 or 4 planes and one-bit pictures with 0 or 9 planes fail the plane
    // check. Eight one-bit planes pass it and fail only when the 65536 x 65536 bitmap cannot be
    // allocated.
    const Case cases[] = {
        {"encoding 2", 5, 2, 8, 1, 3, 3, 4, "Unknown compression scheme"},
        {"8 bits, 2 planes", 5, 1, 8, 2, 3, 3, 4, "Unsupported planar number"},
        {"8 bits, 4 planes", 5, 1, 8, 4, 3, 3, 4, "Unsupported planar number"},
        {"1 bit, 9 planes", 5, 1, 1, 9, 3, 3, 1, "Unsupported planar number"},
        {"1 bit, 0 planes", 5, 1, 1, 0, 3, 3, 1, "Unsupported planar number"},
        {"2 bits per pixel (CGA)", 5, 1, 2, 1, 3, 3, 1, "Unsupported image format"},
        {"4 bits per pixel", 5, 1, 4, 1, 3, 3, 2, "Unsupported image format"},
        {"0 bytes per line", 5, 1, 8, 1, 3, 3, 0, "Unsupported image format"},
        {"65536 x 65536 x 3", 5, 1, 8, 3, 65535, 65535, 65535, "Couldn't alloc bitmap memory"},
        {"65536 x 65536, 8 planes", 5, 1, 1, 8, 65535, 65535, 8192, "Couldn't alloc bitmap memory"},
    };
    for (const Case &c : cases) {
        PcxSpec s;
        s.version = c.version;
        s.encoding = c.encoding;
        s.bits = c.bits;
        s.planes = c.planes;
        s.xMax = c.xMax;
        s.yMax = c.yMax;
        s.bytesPerLine = c.bpl;
        Image img;
        EXPECT_EQ(decode_stream(img, "f.pcx", pcx_file(s, {1, 2, 3})), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_PCX") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        // A failed decode must leave no bitmap in the record.
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
    Image empty;
    // An empty stream fails under the same error name.
    EXPECT_EQ(decode_stream(empty, "e.pcx", {}), 0);
    EXPECT_EQ(err_name(), "decode_PCX");
}

TEST(Pcx, RunLengthExpansion) {
    struct Case {
        const char *what;
        uint8_t bits, planes;
        uint16_t xMax, yMax, bpl;
        Bytes data;
        Bytes pixels; // Width x Height x Components bytes, as stored
    };
    // In the first case, 0xC0 is a run of 0 that still consumes 0x55; then 1 and 2 are literals
    // and 0xC2 3 writes two 3s, giving {1, 2, 3, 3}. In the mono case, 0xA5 = 10100101 gives the
    // first 8 pixels, and the escaped 0xC0 = 11000000 makes pixels 8 and 9 both 1.
    const Case cases[] = {
        {"0xC0 writes nothing and takes two bytes", 8, 1, 3, 0, 4, {0xC0, 0x55, 1, 2, 0xC2, 3}, {1, 2, 3, 3}},
        {"0xC1 escapes a byte of 192 and more", 8, 1, 1, 0, 2, {0xC1, 0xC7, 0xC1, 0xFF}, {0xC7, 0xFF}},
        {"a run crosses lines", 8, 1, 1, 2, 2, {0xC5, 9, 4}, {9, 9, 9, 9, 9, 4}},
        {"a run crosses planes and lines", 8, 3, 1, 1, 2,
         {0xC3, 1, 2, 3, 4, 0xC4, 5, 6, 7}, // R 1 1  G 1 2  B 3 4 | R 5 5  G 5 5  B 6 7
         {3, 1, 1, 4, 2, 1, 6, 5, 5, 7, 5, 5}},
        {"a run past the image's end is clipped", 8, 1, 0, 0, 1, {0xFF, 8}, {8}},
        {"a run code without its byte ends the data", 8, 1, 2, 0, 3, {4, 0xC5}, {4, 0, 0}},
        {"mono: plane bits, most significant first", 1, 1, 9, 0, 2, {0xA5, 0xC1, 0xC0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {"2 planes: plane 0 is the low bit", 1, 2, 3, 0, 1, {0xC1, 0xF0, 0xC1, 0xC0}, {3, 3, 1, 1}},
    };
    for (const Case &c : cases) {
        PcxSpec s;
        s.bits = c.bits;
        s.planes = c.planes;
        s.xMax = c.xMax;
        s.yMax = c.yMax;
        // The data here is coded by hand, not through rle, so that zero counts, runs past the end
        // and a missing run byte can be written.
        s.bytesPerLine = c.bpl;
        Image img;
        ASSERT_EQ(decode_stream(img, "r.pcx", pcx_file(s, c.data)), 1) << c.what << ": " << err_text();
        // Three-component pixels are stored blue first. In the planes-and-lines case, row 0 pixel
        // 0 is R 1, G 1, B 3 and appears as 3, 1, 1.
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
    }
}

TEST(Pcx, RowsFollowTheBytesPerLine) {
    // 3 x 2 pictures whose lines are one byte longer or shorter than the
    // width: each row starts at its own line, nothing is sheared.
    struct Case {
        const char *what;
        uint8_t encoding, bits, planes;
        uint16_t xMax, bpl;
        Bytes raw;    // decoded scan lines
        Bytes pixels; // as stored
    };
    // In the 4-plane case each plane line is 2 bytes for 3 pixels. Row 0's planes 0x80, 0x40,
    // 0x20, 0x00 give pixels 1, 2, 4, and the 0xFF padding bytes are skipped; row 1's plane 0 of
    // 0xE0 gives 1, 1, 1. With short 8-bit lines, the third pixel of each row has no byte and
    // stays 0.
    const Case cases[] = {
        {"8-bit, padded lines", 1, 8, 1, 2, 4, {1, 2, 3, 99, 4, 5, 6, 99}, {1, 2, 3, 4, 5, 6}},
        {"8-bit raw, padded lines", 0, 8, 1, 2, 4, {1, 2, 3, 99, 4, 5, 6, 99}, {1, 2, 3, 4, 5, 6}},
        {"8-bit, short lines", 1, 8, 1, 2, 2, {1, 2, 4, 5}, {1, 2, 0, 4, 5, 0}},
        {"24-bit, padded lines", 1, 8, 3, 1, 3,
         {10, 11, 99, 20, 21, 99, 30, 31, 99, 40, 41, 99, 50, 51, 99, 60, 61, 99},
         {30, 20, 10, 31, 21, 11, 60, 50, 40, 61, 51, 41}},
        {"4 planes, padded lines", 1, 1, 4, 2, 2,
         {0x80, 0xFF, 0x40, 0xFF, 0x20, 0xFF, 0x00, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0},
         {1, 2, 4, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        PcxSpec s;
        s.encoding = c.encoding;
        s.bits = c.bits;
        s.planes = c.planes;
        s.xMax = c.xMax;
        s.yMax = 1;
        s.bytesPerLine = c.bpl;
        Image img;
        ASSERT_EQ(decode_stream(img, "l.pcx", pcx_file(s, c.encoding ? rle(c.raw) : c.raw)), 1) << c.what;
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
    }
}

TEST(Pcx, ProgressTitlesAndPercents) {
    PcxSpec s;
    s.planes = 3;
    s.xMax = s.yMax = 1;
    s.bytesPerLine = 2;
    Image rgb;
    g_log.reset();
    // 12 bytes: 2 rows, each of 3 plane lines of 2 bytes, all 1, in a single run-length code.
    ASSERT_EQ(decode_stream(rgb, "a.pcx", pcx_file(s, rle(Bytes(12, 1)))), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Decoding", "Converting"}));

    // s keeps its 2 x 2 window and 2 bytes per line, so this raw 8-bit picture is 4 bytes.
    s.planes = 1;
    s.encoding = 0;
    Image raw8;
    g_log.reset();
    ASSERT_EQ(decode_stream(raw8, "b.pcx", pcx_file(s, Bytes(4, 1))), 1);
    EXPECT_TRUE(g_log.titles.empty());

    // encoding is still 0 from above, so this picture is raw too: 32 rows of 4 one-byte plane
    // lines of 0x80.
    s.bits = 1;
    s.planes = 4;
    s.yMax = 31;
    s.bytesPerLine = 1;
    Image planes;
    g_log.reset();
    ASSERT_EQ(decode_stream(planes, "c.pcx", pcx_file(s, Bytes(4 * 32, 0x80))), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Converting"}));
    EXPECT_EQ(g_log.percents, (std::vector<uint32_t>{46, 96}));
}

TEST(Pcx, HostileHeadersNeverCrash) {
    // Every header byte set to a few telling values, over a small valid
    // picture: each decode succeeds or fails with the decoder's message.
    PcxSpec s;
    s.planes = 3;
    s.xMax = 6;
    s.yMax = 4;
    s.bytesPerLine = 7;
    // A 7 x 5 24-bit picture in lines of 7 bytes, also followed by a trailing palette.
    Bytes base = pcx_file(s, rle(picture(7, 5, 0)), trailing_palette());
    const uint8_t values[] = {0, 1, 2, 3, 4, 8, 0x0C, 0x7F, 0x80, 0xC0, 0xFF};
    // 128 offsets times 11 values, each applied to a fresh copy of base. A success is not checked
    // further, but a failure must carry the decoder's name.
    for (size_t at = 0; at < 128; ++at)
        for (uint8_t v : values) {
            Bytes f = base;
            f[at] = v;
            Image img;
            if (!decode_stream(img, "h.pcx", f)) {
                EXPECT_EQ(err_name(), "decode_PCX") << at << "=" << (int)v;
            }
        }
}

TEST(Pcx, TruncatedFilesDecodeWhatIsThere) {
    Bytes rgb = picture(13, 9, 0);
    Bytes planes3;
    // The RGB picture, read as interleaved R, G, B, is rewritten as one line per plane per row: 13
    // pixels and a 0 pad, matching bytesPerLine 14.
    for (uint32_t y = 0; y < 9; ++y)
        for (int c = 0; c < 3; ++c)
            for (uint32_t x = 0; x < 14; ++x)
                planes3.push_back(x < 13 ? rgb[(y * 13 + x) * 3 + c] : 0);
    PcxSpec s24;
    s24.planes = 3, s24.xMax = 12, s24.yMax = 8, s24.bytesPerLine = 14;
    truncation_sweep("t24.pcx", pcx_file(s24, rle(planes3)), "decode_PCX", true);

    PcxSpec s8;
    s8.xMax = 12, s8.yMax = 8, s8.bytesPerLine = 13;
    Bytes indices;
    // The 8-bit picture takes each pixel's red byte as its index.
    for (size_t i = 0; i < rgb.size(); i += 3)
        indices.push_back(rgb[i]);
    truncation_sweep("t8.pcx", pcx_file(s8, rle(indices), trailing_palette()), "decode_PCX", true);
    // The same indices stored raw, still in 13-byte lines and without a trailer.
    s8.encoding = 0;
    truncation_sweep("t8raw.pcx", pcx_file(s8, indices), "decode_PCX", true);

    PcxSpec s4;
    s4.bits = 1, s4.planes = 4, s4.xMax = 12, s4.yMax = 8, s4.bytesPerLine = 2;
    // 72 bytes fill 9 rows of 4 plane lines of 2 bytes each.
    truncation_sweep("t4.pcx", pcx_file(s4, rle(Bytes(rgb.begin(), rgb.begin() + 72))), "decode_PCX", false);
}

namespace {

// A picture of black and white only.
Bytes black_and_white(uint32_t width, uint32_t height) {
    // Each pixel is three equal bytes: 255 where (x ^ y) % 3 is nonzero, 0 otherwise. At (1, 1), x
    // ^ y is 0, so that pixel is black.
    Bytes rgb;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), 3, ((x ^ y) % 3) ? 255 : 0);
    return rgb;
}

} // namespace

TEST(PcxCrossCheck, NetpbmWriter) {
    PX_REQUIRE_TOOL("ppmtopcx");
    PX_REQUIRE_TOOL("pcxtoppm");
    TempDir dir;
    struct Kind {
        const char *what;
        const char *options;
        uint32_t colours;
    };
    const Kind kinds[] = {
        {"24-bit", "-24bit", 0},
        {"8-bit", "-8bit", 40},
        {"16 colours, 4 planes", "-planes=4", 16},
        {"4 colours, 2 planes", "-planes=2", 4},
        {"8 colours, 3 planes", "-planes=3", 8},
        {"window not at the origin", "-24bit -xpos=3 -ypos=5", 0},
    };
    // Every writer option is tried at every size from awkward_sizes. Each file ppmtopcx writes is
    // decoded and compared with pcxtoppm's reading of that same file.
    for (const Kind &k : kinds)
        for (const Size &z : awkward_sizes()) {
            std::string what = std::string(k.what) + " " + dims(z);
            std::string in = dir.file("in.ppm"), out = dir.file("n.pcx");
            write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, k.colours));
            ASSERT_EQ(run("ppmtopcx " + std::string(k.options) + " " + shq(in) + " > " + shq(out) + " 2>/dev/null"),
                      0)
                << what;
            expect_same_picture(out, "pcxtoppm " + shq(out), dir, what);
        }
}

TEST(PcxCrossCheck, MonochromeAndPackedPixels) {
    // Monochrome pictures show their 1 bits white and 0 bits black, as
    // Pillow and FFmpeg show them (netpbm's pcxtoppm would apply the header
    // palette instead).  Packed 2- and 4-bit pixels are not decoded.
    PX_REQUIRE_TOOL("ppmtopcx");
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) is not installed";
    TempDir dir;
    std::vector<std::string> files;
    for (const Size &z : awkward_sizes()) {
        // Each size gets its own file name, because pillow_read reads them all in one call after
        // the loop.
        std::string in = dir.file("in.ppm"), out = dir.file("m" + dims(z) + ".pcx");
        write_pnm(in, z.width, z.height, 3, black_and_white(z.width, z.height));
        ASSERT_EQ(run("ppmtopcx " + shq(in) + " > " + shq(out) + " 2>/dev/null"), 0);
        files.push_back(out);
    }
    ASSERT_TRUE(pillow_read(files, dir));
    // Pillow's reading of each file is taken from the .ref.ppm named after it.
    for (const std::string &f : files)
        expect_same_picture(f, "cat " + shq(f + ".ref.ppm"), dir, f);
    std::string in = dir.file("in.ppm"), out = dir.file("p.pcx");
    write_pnm(in, 13, 9, 3, picture(13, 9, 4));
    // The file ppmtopcx writes with -packed must be refused with the unsupported-format message.
    ASSERT_EQ(run("ppmtopcx -packed " + shq(in) + " > " + shq(out) + " 2>/dev/null"), 0);
    Image img;
    EXPECT_EQ(decode_path(img, out), 0);
    EXPECT_EQ(err_text(), "Unsupported image format");
}

TEST(PcxCrossCheck, ImageMagickWriter) {
    PX_REQUIRE_TOOL("convert");
    PX_REQUIRE_TOOL("pcxtoppm");
    TempDir dir;
    for (const Size &z : few_sizes()) {
        std::string in = dir.file("in.ppm");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        std::string im24 = dir.file("im24.pcx"), im8 = dir.file("im8.pcx");
        // One convert call writes the 24-bit file through -write, then the palette file after
        // -type Palette, both from the same input.
        ASSERT_EQ(run("convert " + shq(in) + " -write " + shq(im24) + " -type Palette " + shq(im8)), 0);
        expect_same_picture(im24, "pcxtoppm " + shq(im24), dir, "ImageMagick 24-bit " + dims(z));
        expect_same_picture(im8, "pcxtoppm " + shq(im8), dir, "ImageMagick palette " + dims(z));
    }
}

TEST(PcxCrossCheck, PillowWriter) {
    // Pillow pads every line to an even length and writes monochrome
    // pictures as version 2 with a black header palette.
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) is not installed";
    TempDir dir;
    const std::pair<const char *, const char *> modes[] = {
        {"RGB", "im.convert('RGB')"},
        {"P", "im.convert('P', palette=Image.ADAPTIVE, colors=200)"},
        {"L", "im.convert('L')"},
        {"1", "im.convert('1')"},
    };
    std::vector<PillowJob> jobs;
    std::vector<std::string> labels;
    for (const Size &z : awkward_sizes()) {
        std::string in = dir.file("in-" + dims(z) + ".ppm");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        // Each size gets one job per mode. pillow_write runs them all in one call, and each
        // comparison reads Pillow's picture from the output's .ref.ppm.
        for (const auto &[mode, convert] : modes) {
            if (z.width == 1 && z.height == 1 && std::string(mode) == "RGB")
                continue; // Pillow 9 writes this one without its blue line, and cannot read it back
            jobs.push_back({in, dir.file(std::string("pil-") + mode + "-" + dims(z) + ".pcx"), convert, ""});
            labels.push_back(std::string("Pillow ") + mode + " " + dims(z));
        }
    }
    ASSERT_TRUE(pillow_write(jobs, dir));
    for (size_t i = 0; i < jobs.size(); ++i)
        expect_same_picture(jobs[i].output, "cat " + shq(jobs[i].output + ".ref.ppm"), dir, labels[i]);
}

TEST(PcxCrossCheck, RealFiles) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("pcxtoppm");
    const std::string real = shared_dir() + "/corpus/real/";
    TempDir dir;
    struct Case {
        const char *file;
        const char *reader; // "netpbm", "pillow", or null: the decode fails
        const char *message;
    };
    const Case cases[] = {
        {"pcx-001.pcx", "pillow", nullptr},  // v5 monochrome, red in the header palette
        {"pcx-004.pcx", "netpbm", nullptr},  // 24-bit
        {"pcx-007.pcx", "netpbm", nullptr},  // 3 one-bit planes, header palette
        {"pcx-010.pcx", nullptr, "Unsupported image format"}, // 2-bit CGA
        {"pcx-013.pcx", "netpbm", nullptr},  // 24-bit, lines one byte longer than the width
        {"pcx-016.pcx", "pillow", nullptr},  // v3 monochrome
        {"pcx-019.pcx", "netpbm", nullptr},  // 24-bit
        {"pcx-022.pcx", "netpbm", nullptr},  // 24-bit with a trailing palette too
        {"pcx-025.pcx", "netpbm", nullptr},  // 8-bit, 79 wide in lines of 80
        {"pcx-028.pcx", "netpbm", nullptr},  // 16 colours
        {"pcx-031.pcx", "netpbm", nullptr},  // 16 colours, runs across lines and planes
        {"pcx-034.pcx", "netpbm", nullptr},
        {"pcx-037.pcx", "pillow", nullptr},  // v3 monochrome, junk in the header palette
        {"pcx-040.pcx", "netpbm", nullptr},
        {"pcx-043.pcx", "netpbm", nullptr},  // 517 wide in lines of 66 bytes
    };
    // Without Pillow, the files it would check are skipped below, though their links are still
    // made.
    bool pillow = have_pillow();
    std::vector<std::string> forPillow;
    for (const Case &c : cases)
        if (c.reader && std::string(c.reader) == "pillow")
            forPillow.push_back(real + c.file);
    TempDir refs;
    std::vector<std::string> refFiles;
    for (const std::string &f : forPillow) {
        // Pillow writes its readings next to the files it read: read links
        // in a temporary folder instead of the shared corpus.
        std::string link = refs.file(f.substr(f.rfind('/') + 1));
        ASSERT_EQ(run("ln -s " + shq(f) + " " + shq(link)), 0);
        refFiles.push_back(link);
    }
    if (pillow) {
        ASSERT_TRUE(pillow_read(refFiles, refs));
    }
    for (const Case &c : cases) {
        std::string path = real + c.file;
        // A null reader means the file must fail with the given message.
        if (!c.reader) {
            Image img;
            EXPECT_EQ(decode_path(img, path), 0) << c.file;
            EXPECT_EQ(err_name(), "decode_PCX") << c.file;
            EXPECT_EQ(err_text(), c.message) << c.file;
            continue;
        }
        if (std::string(c.reader) == "pillow" && !pillow)
            continue;
        // The reference is Pillow's .ref.ppm for the link named after the file, or else pcxtoppm
        // run on the corpus file itself.
        std::string command = std::string(c.reader) == "pillow" ? "cat " + shq(refs.file(c.file) + ".ref.ppm")
                                                                 : "pcxtoppm " + shq(path);
        expect_same_picture(path, command, dir, c.file);
    }
}
