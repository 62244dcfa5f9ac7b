// Targa decoder: pixel conversions, row order, run-length packets, colour
// maps and colour spaces, failures, the header reader, cross-checks against
// files written by netpbm, ImageMagick, FFmpeg and Pillow and the real files.
#include "engine.h"
#include "support/pcxtga_check.h"
#include "support/test_support.h"

using namespace pxtest;
using namespace pcxtga;

namespace {

// Fields follow the 18-byte Targa header in file order, minus the origin words that tga_file
// writes as zeros. The defaults describe a 1 x 1 uncompressed true colour picture of 24 bits,
// which most cases then change in only one or two fields.
struct TgaSpec {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 2;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24;
    uint8_t descriptor = 0x20; // top row first
};

// A Targa file: header, identification field, colour map and pixel data
// exactly as given.
Bytes tga_file(const TgaSpec &s, const Bytes &map, const Bytes &pixels) {
    // Targa stores its 16-bit words low byte first. The four zero bytes after the map entry size
    // are the x and y origin, which no test varies. Width sits at offsets 12-13, height at 14-15
    // and depth at 16, which the 32-bit cross-check reads back.
    Bytes f = {s.idLength,
               s.colorMapType,
               s.imageType,
               (uint8_t)s.mapFirst,
               (uint8_t)(s.mapFirst >> 8),
               (uint8_t)s.mapLength,
               (uint8_t)(s.mapLength >> 8),
               s.mapBits,
               0,
               0,
               0,
               0,
               (uint8_t)s.width,
               (uint8_t)(s.width >> 8),
               (uint8_t)s.height,
               (uint8_t)(s.height >> 8),
               s.depth,
               s.descriptor};
    // The identification field only has to be skipped, so its bytes are all 'I'; only idLength
    // matters.
    for (int i = 0; i < s.idLength; ++i)
        f.push_back((uint8_t)'I');
    // The map and pixel bytes are appended without checking them against the header, so a case can
    // hand the decoder a field that is too short or too long.
    for (uint8_t b : map)
        f.push_back(b);
    // Pixel bytes, raw or packet coded, go last; a file cut short here is how the data-end cases
    // are made.
    for (uint8_t b : pixels)
        f.push_back(b);
    return f;
}

// A header with no colour map (type 0, length 0, entry bits 0); only type, depth, size and
// descriptor vary.
TgaSpec tga_header(uint8_t type, uint8_t depth, uint16_t width, uint16_t height, uint8_t descriptor = 0x20) {
    TgaSpec s;
    s.imageType = type;
    s.depth = depth;
    s.width = width;
    s.height = height;
    s.descriptor = descriptor;
    return s;
}

// Colour-mapped pictures here always use 1-byte indices (depth 8). Map type 1 plus a length and
// entry size make the decoder expect length x entry-bytes of map before the pixels.
TgaSpec mapped(uint8_t type, uint16_t length, uint8_t bits, uint16_t width, uint16_t height) {
    TgaSpec s = tga_header(type, 8, width, height);
    s.colorMapType = 1;
    s.mapLength = length;
    s.mapBits = bits;
    return s;
}

} // namespace

// Each case gives the header, the stored map and pixel bytes, and the bytes the bitmap must hold.
// For 15- and 16-bit pixels the word is read low byte first and each 5-bit field v becomes v * 8 +
// 2. So 0x7FFF gives 31 * 8 + 2 = 250 in every channel, and 0x7C00 (red only) is stored blue first
// as 2, 2, 250. Packet headers with bit 7 set repeat one pixel (count = low 7 bits + 1); the
// others carry that many raw pixels.
TEST(Tga, PixelsRowsAndPackets) {
    struct Case {
        const char *what;
        TgaSpec s;
        Bytes map, data;
        Bytes pixels; // as stored, rows top first
    };
    const Case cases[] = {
        {"24-bit bottom-up: file rows turned round", tga_header(2, 24, 1, 4, 0x00), {},
         {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1}},
        {"24-bit top-down: untouched", tga_header(2, 24, 1, 4), {}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4},
         {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {"16-bit 0x7FFF and 0x0000 widen to 250 and 2", tga_header(2, 16, 2, 1), {}, {0xFF, 0x7F, 0, 0},
         {250, 250, 250, 2, 2, 2}},
        {"16-bit: blue low, red high, bit 15 ignored", tga_header(2, 16, 1, 1), {}, {0x1F, 0x80}, {250, 2, 2}},
        {"15-bit true colour decodes like 16", tga_header(2, 15, 2, 1), {}, {0x00, 0x7C, 0xE0, 0x03},
         {2, 2, 250, 2, 250, 2}},
        {"32-bit: the fourth byte dropped", tga_header(2, 32, 2, 1), {}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
        {"run packet 0x83 writes its pixel 4 times", tga_header(10, 24, 4, 1), {}, {0x83, 7, 8, 9},
         {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
        {"raw packet of 2, then a run across rows", tga_header(10, 24, 2, 2), {}, {0x01, 1, 2, 3, 4, 5, 6, 0x81, 9, 9, 9},
         {1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9}},
        {"packets across rows, bottom-up", tga_header(11, 8, 3, 2, 0x00), {}, {0x83, 5, 0x01, 6, 7},
         {5, 6, 7, 5, 5, 5}},
        {"a run past the image's end is clipped", tga_header(11, 8, 2, 1), {}, {0xFF, 3}, {3, 3}},
        {"16-bit run packet", tga_header(10, 16, 3, 1), {}, {0x82, 0xFF, 0x7F}, {250, 250, 250, 250, 250, 250, 250, 250, 250}},
        {"32-bit run and raw packets", tga_header(10, 32, 3, 1), {}, {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8},
         {1, 2, 3, 1, 2, 3, 5, 6, 7}},
        {"data end inside a raw packet", tga_header(10, 24, 3, 1), {}, {0x02, 1, 2, 3, 4, 5}, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
        {"data end inside a row, bottom-up", tga_header(2, 24, 1, 2, 0x00), {}, {1, 2, 3, 4}, {0, 0, 0, 1, 2, 3}},
        {"colour-mapped", mapped(1, 2, 24, 3, 1), {0, 0, 0, 10, 20, 30}, {1, 0, 1}, {1, 0, 1}},
    };
    for (const Case &c : cases) {
        Image img;
        // The ".tga" name picks the Targa decoder; the ASSERT stops at the first case that fails
        // to decode, and the engine's error text is shown.
        ASSERT_EQ(decode_stream(img, "p.tga", tga_file(c.s, c.map, c.data)), 1) << c.what << ": " << err_text();
        // Bytes missing from the data stay zero because the test host's bitmaps are allocated
        // zero-filled. That is why "data end inside a raw packet" shows 0, 0, 0 after the one
        // complete pixel.
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
        // No case here pads its rows, not even widths of 1 or 3.
        EXPECT_EQ(img.rec.LineWidth, img.rec.Width) << c.what;
        // The record keeps the header's depth, 15 and 32 included, even though pixels are widened
        // or trimmed to 3 bytes.
        EXPECT_EQ(img.rec.BitsPerPixel, c.s.depth) << c.what;
        // 8-bit pictures (grey and colour-mapped) keep one byte per pixel; 15, 16, 24 and 32 bits
        // all end up as 3-byte pixels.
        EXPECT_EQ(img.rec.Components, c.s.depth == 8 ? 1u : 3u) << c.what;
    }
}

// The check is palette entry 1, the entry the single pixel (all bytes 1) points to in the mapped
// cases. Map entries are stored blue first and come out red first, so stored 10, 20, 30 give 30,
// 20, 10. The 16-bit entries are scaled by 8 with no +2: 0x7FFF gives 248, and 0x001F (blue only)
// gives 0, 0, 248.
TEST(Tga, ColourMapsAndColourSpaces) {
    struct Case {
        const char *what;
        TgaSpec s;
        Bytes map;
        uint32_t colorSpace;
        Bytes entry1; // palette entry 1 after decoding
    };
    TgaSpec trueWithMap = tga_header(2, 24, 1, 1);
    // A true colour header that still announces a 2-entry map, to show the map is read into the
    // palette even when pixels do not use it.
    trueWithMap.colorMapType = 1, trueWithMap.mapLength = 2, trueWithMap.mapBits = 24;
    TgaSpec first = mapped(1, 2, 24, 1, 1);
    first.mapFirst = 5; // ignored: entries are stored from index 0
    TgaSpec named = mapped(1, 2, 24, 1, 1);
    // Seven 'I' bytes now precede the map; the entry only matches if the decoder skips exactly
    // idLength bytes.
    named.idLength = 7;
    const Case cases[] = {
        {"24-bit entries: B, G, R", mapped(1, 2, 24, 1, 1), {0, 0, 0, 10, 20, 30}, CS_RGB, {30, 20, 10}},
        {"32-bit entries: fourth byte skipped", mapped(1, 2, 32, 1, 1), {0, 0, 0, 0, 10, 20, 30, 40}, CS_RGB,
         {30, 20, 10}},
        {"16-bit entries: v * 8, 0x7FFF gives 248", mapped(1, 2, 16, 1, 1), {0, 0, 0xFF, 0x7F}, CS_RGB,
         {248, 248, 248}},
        {"16-bit entries: red high, blue low", mapped(1, 2, 16, 1, 1), {0, 0, 0x1F, 0x00}, CS_RGB, {0, 0, 248}},
        {"15-bit entries: stored like 16-bit", mapped(1, 2, 15, 1, 1), {0, 0, 0x00, 0x7C}, CS_RGB, {248, 0, 0}},
        {"first entry field ignored", first, {0, 0, 0, 10, 20, 30}, CS_RGB, {30, 20, 10}},
        {"identification field skipped", named, {0, 0, 0, 10, 20, 30}, CS_RGB, {30, 20, 10}},
        {"grey: grey ramp", tga_header(3, 8, 1, 1), {}, CS_GRAY, {1, 1, 1}},
        {"true colour without a map: RGB", tga_header(2, 24, 1, 1), {}, CS_RGB, {0, 0, 0}},
        {"true colour with a map: RGB", trueWithMap, {0, 0, 0, 10, 20, 30}, CS_RGB, {30, 20, 10}},
    };
    for (const Case &c : cases) {
        Image img;
        // One pixel of depth / 8 bytes, all set to 1: index 1 for mapped pictures, grey level 1
        // for grey ones, and a 1, 1, 1 colour for true colour.
        Bytes pixel(c.s.depth / 8, 1);
        ASSERT_EQ(decode_stream(img, "m.tga", tga_file(c.s, c.map, pixel)), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.ColorSpace, c.colorSpace) << c.what;
        // Palette entry 1 occupies bytes 3 to 5; grey pictures get a ramp whose entry 1 is 1, 1,
        // 1, and true colour without a map leaves it zero.
        EXPECT_EQ(Bytes(img.rec.Palette + 3, img.rec.Palette + 6), c.entry1) << c.what;
    }
}

TEST(Tga, Failures) {
    struct Case {
        const char *what;
        TgaSpec s;
        const char *message;
    };
    // Map type 2 is neither "none" (0) nor "present" (1).
    TgaSpec mapType2 = tga_header(2, 24, 1, 1);
    mapType2.colorMapType = 2;
    // Map type 1 with a map length of 0.
    TgaSpec noMap = tga_header(1, 8, 1, 1);
    noMap.colorMapType = 1;
    // Image type 1 (colour-mapped) while the header says there is no map.
    TgaSpec mapped1NoType = mapped(1, 2, 24, 1, 1);
    mapped1NoType.colorMapType = 0;
    const Case cases[] = {
        {"descriptor 0x40 (interleaved)", tga_header(2, 24, 1, 1, 0x40), "Unsupported format"},
        {"descriptor 0x80 (interleaved)", tga_header(2, 24, 1, 1, 0xA0), "Unsupported format"},
        {"colour map type 2", mapType2, "Unsupported format"},
        {"depth 12", tga_header(2, 12, 1, 1), "Unsupported format"},
        {"depth 0", tga_header(2, 0, 1, 1), "Unsupported format"},
        {"257 map entries", mapped(1, 257, 24, 1, 1), "Colormap too large"},
        {"8-bit map entries", mapped(1, 2, 8, 1, 1), "Unsupported colormap depth"},
        {"0-bit map entries", mapped(1, 2, 0, 1, 1), "Unsupported colormap depth"},
        {"map type 1, no entries", noMap, "Nonexisting colormap"},
        {"colour-mapped without map type", mapped1NoType, "Invalid format"},
        {"colour-mapped, depth 16", tga_header(1, 16, 1, 1), "Invalid format"},
        {"true colour, depth 8", tga_header(2, 8, 1, 1), "Invalid format"},
        {"grey, depth 16", tga_header(3, 16, 1, 1), "Invalid format"},
        {"type 0 (no image)", tga_header(0, 8, 1, 1), "Invalid format"},
        {"type 4", tga_header(4, 8, 1, 1), "Invalid format"},
        {"type 32 (Huffman coded)", tga_header(32, 8, 1, 1), "Invalid format"},
        {"type 33 (Huffman, quadtree)", mapped(33, 2, 24, 1, 1), "Invalid format"},
        {"65535 x 65535 x 3", tga_header(2, 24, 65535, 65535), "Couldn't alloc bitmap memory"},
        {"width 0", tga_header(2, 24, 0, 5), "Couldn't alloc bitmap memory"},
        {"height 0", tga_header(3, 8, 5, 0), "Couldn't alloc bitmap memory"},
    };
    // Every case is expected to fail inside decode_TGA with its own message and to leave no bitmap
    // behind, including the allocation failures.
    for (const Case &c : cases) {
        Image img;
        // The map field is sized from the header, entries x bytes per entry rounded up, so
        // refusals come from the header rules and not from a short map. For example 257 x 3 = 771
        // bytes; 0-bit entries give an empty map.
        Bytes map(c.s.mapLength * ((c.s.mapBits + 7) / 8), 0);
        // Sixteen zero pixel bytes: enough for every 1 x 1 case, so only the header decides.
        EXPECT_EQ(decode_stream(img, "f.tga", tga_file(c.s, map, Bytes(16, 0))), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_TGA") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        // A refused decode, including a failed allocation, must not leave a bitmap in the record.
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
    // An empty stream has no header at all and is refused as an unsupported format.
    Image empty;
    EXPECT_EQ(decode_stream(empty, "e.tga", {}), 0);
    EXPECT_EQ(err_text(), "Unsupported format");
}

// RI_INFO reads only the header, so the files carry no pixels. It reports 16-bit files as 15 bits
// and 32-bit files as 24, while the decoder keeps 32. The first case shows RI_INFO accepting type
// 2 at depth 8, which decoding refuses as "Invalid format". Descriptor 0x40 (interleaving) is the
// one case RI_INFO refuses.
TEST(Tga, InfoReportsDepthsAsTheHeaderReaderDoes) {
    TempDir dir;
    struct Case {
        uint8_t depth, descriptor;
        int32_t ok;
        uint32_t bits;
    };
    const Case cases[] = {
        {8, 0, 1, 8}, {15, 0, 1, 15}, {16, 0x20, 1, 15}, {24, 0, 1, 24}, {32, 0x28, 1, 24}, {24, 0x40, 0, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("i.tga");
        // Each case rewrites the same 300 x 200 file, whose header is all RI_INFO sees.
        write_file(path, tga_file(tga_header(2, c.depth, 300, 200, c.descriptor), {}, {}));
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        // On a refusal the remaining checks are skipped, since width and height are not filled.
        ASSERT_EQ(RI_INFO(&info), c.ok) << (int)c.depth;
        if (!c.ok)
            continue;
        EXPECT_EQ(info.Width, 300u);
        EXPECT_EQ(info.Height, 200u);
        EXPECT_EQ(info.BitsPerPixel, c.bits) << (int)c.depth;
    }
    // The decoder keeps the stored depth.
    Image img;
    // Four bytes are one 32-bit pixel, enough for a 1 x 1 picture.
    ASSERT_EQ(decode_stream(img, "d.tga", tga_file(tga_header(2, 32, 1, 1), {}, {1, 2, 3, 4})), 1);
    EXPECT_EQ(img.rec.BitsPerPixel, 32u);
    std::string shortFile = dir.file("short.tga");
    // Seventeen bytes is one short of a full header, so RI_INFO has to refuse it.
    write_file(shortFile, Bytes(17, 0));
    RI_FILEINFO info{};
    info.pFileName = shortFile.c_str();
    EXPECT_EQ(RI_INFO(&info), 0);
}

// Bottom-up files are turned round after reading, and the engine announces this with the progress
// title "Flipping vertically". Top-down files must produce no title at all.
TEST(Tga, FlippingIsAnnounced) {
    Image bottomUp, topDown;
    // The log is cleared before each decode so the titles seen belong to that decode alone.
    g_log.reset();
    ASSERT_EQ(decode_stream(bottomUp, "b.tga", tga_file(tga_header(2, 24, 1, 2, 0x00), {}, Bytes(6, 1))), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Flipping vertically"}));
    g_log.reset();
    ASSERT_EQ(decode_stream(topDown, "t.tga", tga_file(tga_header(2, 24, 1, 2), {}, Bytes(6, 1))), 1);
    EXPECT_TRUE(g_log.titles.empty());
}

// The base file is a valid run-length colour-mapped 7 x 5 picture with a full 256-entry map. Each
// of the 18 header bytes in turn is replaced with 16 boundary values, giving 288 decodes. Decodes
// that succeed are not checked; a failure must still come from decode_TGA.
TEST(Tga, HostileHeadersNeverCrash) {
    TgaSpec s = mapped(9, 256, 24, 7, 5);
    Bytes map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = (uint8_t)i;
    Bytes data;
    for (int i = 0; i < 12; ++i) {
        // Each group is a run of 3 (0x82) of index i and a raw packet of 2 (indices 1 and 2): 5
        // pixels, so 12 groups give 60, more than the 35 the picture needs.
        data.push_back(0x82);
        data.push_back((uint8_t)i);
        data.push_back(0x01);
        data.push_back(1);
        data.push_back(2);
    }
    Bytes base = tga_file(s, map, data);
    const uint8_t values[] = {0, 1, 2, 3, 8, 9, 10, 11, 15, 16, 24, 32, 0x20, 0x7F, 0x80, 0xFF};
    for (size_t at = 0; at < 18; ++at)
        for (uint8_t v : values) {
            Bytes f = base;
            f[at] = v;
            Image img;
            // Only a refusal is checked; the point of the sweep is that every mutation either
            // decodes or fails cleanly.
            if (!decode_stream(img, "h.tga", f)) {
                EXPECT_EQ(err_name(), "decode_TGA") << at << "=" << (int)v;
            }
        }
}

namespace {

// Targa run-length packets of a whole picture (packets cross rows).
Bytes tga_rle(const Bytes &pixels, size_t bytesPerPixel) {
    // The pixels are coded as one sequence, so packets cross row ends. A run of 2 to 128 equal
    // pixels becomes 0x80 | (n - 1) followed by the pixel. Otherwise a raw packet of up to 128
    // pixels is written, ending before any pixel that starts an equal pair. Example: A A A B C C
    // gives 0x82 A, 0x00 B, 0x81 C.
    Bytes out;
    size_t count = pixels.size() / bytesPerPixel;
    // Two pixels are equal when all bytesPerPixel of their bytes match.
    auto same = [&](size_t a, size_t b) {
        return std::equal(pixels.begin() + (long)(a * bytesPerPixel), pixels.begin() + (long)((a + 1) * bytesPerPixel),
                          pixels.begin() + (long)(b * bytesPerPixel));
    };
    for (size_t i = 0; i < count;) {
        size_t n = 1;
        // A run stops at 128 pixels, the most a 7-bit count (n - 1 = 127) can hold.
        while (i + n < count && n < 128 && same(i, i + n))
            ++n;
        if (n > 1) {
            out.push_back((uint8_t)(0x80 | (n - 1)));
            out.insert(out.end(), pixels.begin() + (long)(i * bytesPerPixel),
                       pixels.begin() + (long)((i + 1) * bytesPerPixel));
        } else {
            size_t m = 1;
            // The raw packet grows while the next pixel does not begin a pair, so a pair is left
            // to start the next run packet.
            while (i + m < count && m < 128 && !(i + m + 1 < count && same(i + m, i + m + 1)))
                ++m;
            out.push_back((uint8_t)(m - 1));
            out.insert(out.end(), pixels.begin() + (long)(i * bytesPerPixel),
                       pixels.begin() + (long)((i + m) * bytesPerPixel));
            // Advancing by m moves past the whole raw packet.
            n = m;
        }
        i += n;
    }
    return out;
}

// A picture with long runs and single pixels.
Bytes runs_picture(uint32_t width, uint32_t height, size_t bytesPerPixel) {
    // The left half of each row holds the constant y * 16 + c, so runs form there. The right half,
    // x * 31 + y + c, changes at every pixel. Values wrap at 256.
    Bytes p;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (size_t c = 0; c < bytesPerPixel; ++c)
                p.push_back((uint8_t)(x < width / 2 ? y * 16 + c : x * 31 + y + c));
    return p;
}

} // namespace

// Each file is built whole, raw or run-length coded as the case says, and handed to
// truncation_sweep with decode_TGA as the routine name expected on refusals. Descriptor 0x08 sets
// the four attribute bits to 8 and leaves bit 5 clear, so both 32-bit files are bottom-up.
TEST(Tga, TruncatedFilesDecodeWhatIsThere) {
    struct Case {
        const char *name;
        TgaSpec s;
        size_t bytesPerPixel;
        bool rle;
    };
    const Case cases[] = {
        {"raw24-bottom-up.tga", tga_header(2, 24, 13, 9, 0x00), 3, false},
        {"rle24-bottom-up.tga", tga_header(10, 24, 13, 9, 0x00), 3, true},
        {"rle16.tga", tga_header(10, 16, 13, 9), 2, true},
        {"raw32.tga", tga_header(2, 32, 7, 5, 0x08), 4, false},
        {"rle32-bottom-up.tga", tga_header(10, 32, 7, 5, 0x08), 4, true},
        {"rle-mapped.tga", mapped(9, 256, 24, 13, 9), 1, true},
        {"grey.tga", tga_header(3, 8, 13, 9, 0x00), 1, false},
    };
    // 768 bytes are 256 three-byte entries; i * 5 wraps at 256.
    Bytes map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = (uint8_t)(i * 5);
    for (const Case &c : cases) {
        Bytes pixels = runs_picture(c.s.width, c.s.height, c.bytesPerPixel);
        // Only the colour-mapped case has a map length, and only it gets the map bytes.
        Bytes file = tga_file(c.s, c.s.mapLength ? map : Bytes{}, c.rle ? tga_rle(pixels, c.bytesPerPixel) : pixels);
        // 16-bit pixels widen to bytes that are never 0, so a cut pixel is
        // told from a decoded one; every format here writes pixels in order.
        truncation_sweep(c.name, file, "decode_TGA", true);
    }
}

namespace {

// tgatoppm writes 15- and 16-bit pictures with maxval 31: the decoder turns
// a 5-bit value v into v * 8 + 2, and 16-bit colour map entries into v * 8.
uint8_t widened_pixel(uint32_t v) { return (uint8_t)(v * 8 + 2); }
// 16-bit colour map entries are scaled without the +2, so v = 31 gives 248 where a pixel gives
// 250, and v = 0 stays 0.
uint8_t widened_entry(uint32_t v) { return (uint8_t)(v * 8); }

} // namespace

// Each kind is written by pamtotga for every size in awkward_sizes and compared with tgatoppm's
// reading of the same file. expected converts tgatoppm's values where the engine widens
// differently, as for the 16-bit map entries.
TEST(TgaCrossCheck, NetpbmWriter) {
    PX_REQUIRE_TOOL("pamtotga");
    PX_REQUIRE_TOOL("tgatoppm");
    TempDir dir;
    struct Kind {
        const char *what;
        const char *options;
        uint32_t colours;
        bool grey;
        uint8_t (*expected)(uint32_t);
    };
    const Kind kinds[] = {
        {"24-bit RLE", "-rgb", 0, false, nullptr},
        {"24-bit raw", "-rgb -norle", 0, false, nullptr},
        {"colour-mapped RLE", "-cmap", 30, false, nullptr},
        {"colour-mapped raw", "-cmap -norle", 30, false, nullptr},
        {"15-bit colour map", "-cmap16", 30, false, widened_entry},
        {"grey", "-mono", 0, true, nullptr},
        {"grey raw", "-mono -norle", 0, true, nullptr},
    };
    for (const Kind &k : kinds)
        for (const Size &z : awkward_sizes()) {
            std::string what = std::string(k.what) + " " + dims(z);
            std::string in = dir.file("in.ppm"), out = dir.file("n.tga");
            write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, k.colours));
            // The grey kinds pass the colour picture through ppmtopgm first, so pamtotga gets a
            // grey input for -mono.
            std::string source = k.grey ? "ppmtopgm " + shq(in) : "cat " + shq(in);
            // Output is redirected into the file; pamtotga's messages are discarded so only its
            // exit status counts.
            ASSERT_EQ(run(source + " | pamtotga " + k.options + " > " + shq(out) + " 2>/dev/null"), 0) << what;
            expect_same_picture(out, "tgatoppm " + shq(out), dir, what, k.expected);
        }
    // 32-bit: an alpha channel makes pamtotga write 4-byte pixels.
    for (const Size &z : awkward_sizes()) {
        std::string in = dir.file("in.ppm"), alpha = dir.file("alpha.pgm"), out = dir.file("a.tga");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        // A constant alpha plane of 77 is enough for pamtotga to choose 4-byte pixels.
        write_pnm(alpha, z.width, z.height, 1, Bytes((size_t)z.width * z.height, 77));
        ASSERT_EQ(run("pamstack -tupletype=RGB_ALPHA " + shq(in) + " " + shq(alpha) + " 2>/dev/null | pamtotga -rgb > " +
                      shq(out) + " 2>/dev/null"),
                  0);
        // The file is read back to confirm its depth before comparing pictures.
        Bytes file = read_file(out);
        ASSERT_GT(file.size(), 18u);
        // Byte 16 of a Targa header is the pixel depth. If the tool wrote 24 bits, the 32-bit path
        // would not be under test.
        EXPECT_EQ(file[16], 32) << "pamtotga wrote no 32-bit file";
        expect_same_picture(out, "tgatoppm " + shq(out), dir, "32-bit " + dims(z));
    }
}

TEST(TgaCrossCheck, ImageMagickAndFfmpegWriters) {
    PX_REQUIRE_TOOL("convert");
    PX_REQUIRE_TOOL("ffmpeg");
    PX_REQUIRE_TOOL("tgatoppm");
    TempDir dir;
    for (const Size &z : few_sizes()) {
        std::string in = dir.file("in.ppm");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        // One run of ImageMagick writes every variant: 24-bit raw and RLE,
        // 32-bit RLE and raw (with an alpha channel), colour-mapped.
        ASSERT_EQ(run("cd " + shq(dir.path) + " && convert in.ppm -type TrueColor -write im24.tga -compress RLE "
                      "-write im24rle.tga +type -alpha set -channel A -evaluate set 60% +channel -write im32rle.tga "
                      "+compress -write im32.tga -alpha off -type Palette im8.tga"),
                  0);
        // Every variant is checked against tgatoppm's reading of the same file.
        for (const char *name : {"im24.tga", "im24rle.tga", "im32rle.tga", "im32.tga", "im8.tga"}) {
            std::string out = dir.file(name);
            expect_same_picture(out, "tgatoppm " + shq(out), dir, std::string("ImageMagick ") + name + " " + dims(z));
        }
        // FFmpeg writes 15-bit pixels (rgb555le), top row first, never
        // run-length coded.
        ASSERT_EQ(run("cd " + shq(dir.path) + " && ffmpeg -loglevel error -y -i in.ppm -pix_fmt rgb555le ff16.tga"), 0);
        // The FFmpeg file stores 5-bit channels, so widened_pixel maps tgatoppm's values (maxval
        // 31) to the v * 8 + 2 bytes the decoder produces.
        expect_same_picture(dir.file("ff16.tga"), "tgatoppm " + shq(dir.file("ff16.tga")), dir,
                            "FFmpeg 16-bit " + dims(z), widened_pixel);
    }
}

// All Pillow jobs, every mode x option x size, are collected first and written by one pillow_write
// call. jobs and labels are filled together so index i of one matches index i of the other.
TEST(TgaCrossCheck, PillowWriter) {
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) is not installed";
    TempDir dir;
    const std::pair<const char *, const char *> modes[] = {
        {"RGB", "im.convert('RGB')"},
        {"RGBA", "im.convert('RGBA')"},
        {"P", "im.convert('P', palette=Image.ADAPTIVE, colors=200)"},
        {"L", "im.convert('L')"},
    };
    const std::pair<const char *, const char *> options[] = {
        {"raw", ""},
        {"rle", "compression='tga_rle'"},
        {"top-down", "orientation=1"},
    };
    std::vector<PillowJob> jobs;
    std::vector<std::string> labels;
    for (const Size &z : awkward_sizes()) {
        std::string in = dir.file("in-" + dims(z) + ".ppm");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        for (const auto &[mode, convert] : modes)
            for (const auto &[option, kwargs] : options) {
                std::string label = std::string(mode) + "-" + option + "-" + dims(z);
                jobs.push_back({in, dir.file(label + ".tga"), convert, kwargs});
                labels.push_back("Pillow " + label);
            }
    }
    // After this, each output has a reference picture beside it (output + ".ref.ppm") that the
    // check reads with cat.
    ASSERT_TRUE(pillow_write(jobs, dir));
    for (size_t i = 0; i < jobs.size(); ++i)
        expect_same_picture(jobs[i].output, "cat " + shq(jobs[i].output + ".ref.ppm"), dir, labels[i]);
}

TEST(TgaCrossCheck, RealFiles) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("tgatoppm");
    // The real samples are read in place from the shared corpus folder.
    const std::string real = shared_dir() + "/corpus/real/";
    TempDir dir;
    struct Case {
        const char *file;
        uint8_t (*expected)(uint32_t);
    };
    const Case cases[] = {
        {"tga-001.tga", nullptr},        // 24-bit RLE, top-down, identification field
        {"tga-004.tga", widened_entry},  // colour-mapped RLE, 16-bit map entries
        {"tga-007.tga", nullptr},        // 32-bit RLE
        {"tga-010.tga", nullptr},        // 32-bit raw
        {"tga-013.tga", nullptr},        // grey raw
        {"tga-016.tga", nullptr},        // 24-bit raw
        {"tga-019.tga", nullptr},        // 24-bit raw, bottom-up
        {"tga-022.tga", nullptr},        // the same top-down
        {"tga-025.tga", nullptr},        // 32-bit RLE, extension area
        {"tga-028.tga", nullptr},        // 199 x 1, 32-bit RLE
        {"tga-031.tga", nullptr},        // 24-bit RLE
        {"tga-034.tga", nullptr},        // 32-bit raw
        {"tga-037.tga", nullptr},        // 24-bit RLE
        {"tga-040.tga", widened_pixel},  // 15-bit true colour RLE
        {"tga-043.tga", nullptr},        // 24-bit RLE
        {"tga-046.tga", nullptr},        // colour-mapped raw, 24-bit entries
    };
    for (const Case &c : cases) {
        std::string path = real + c.file;
        // Files with 5-bit data pass the matching widening function; the others compare byte for
        // byte.
        expect_same_picture(path, "tgatoppm " + shq(path), dir, c.file, c.expected);
    }
    // The two orientations of one picture decode to the same rows.
    Image bottomUp, topDown;
    // decode_path reads the files from disk; tga-019 is stored bottom-up and tga-022 top-down.
    ASSERT_EQ(decode_path(bottomUp, real + "tga-019.tga"), 1);
    ASSERT_EQ(decode_path(topDown, real + "tga-022.tga"), 1);
    // Once the rows are turned round, the two pictures must be the same bytes.
    EXPECT_EQ(bottomUp.pixels(), topDown.pixels());
}
