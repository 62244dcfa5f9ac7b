// Pictor / PC Paint decoder: header forms, palettes, run-length blocks, the
// pixel forms, FFmpeg's reading of made-up and real files, bad input.
#include <string.h>

#include <array>

#include "support/piccutrid_mutants.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

using Rgb = std::array<uint8_t, 3>;


// A Pictor file put together field by field.
struct PicFile {
    // Header fields, written as 16-bit little-endian values, so 65535 is the largest width or
    // height. In planeByte the low four bits are the bits per plane and the high four bits are the
    // plane count less one, as the FFmpeg test computes it: 0x31 is four planes of 1 bit, and 0x12
    // is two planes of 2 bits.
    uint16_t width = 1, height = 1;
    uint8_t planeByte = 0x08;
    bool extended = true; // 0xFF marker, video mode, palette type and size
    uint16_t paletteType = 0;
    Bytes palette;
    // The run marker is written into every block header, so the decoder reads it per block,
    // although this struct gives every block the same one.
    uint8_t marker = 0xFE;
    std::vector<Bytes> blocks; // run data of each block
    Bytes raw;                 // with no blocks: the stream as stored

    // Layout: magic 0x1234, width, height, two zero words, and then the plane byte at offset 10.
    // With `extended`, offset 11 holds 0xFF, then 'A', then the 16-bit palette type and palette
    // size. After that come the palette and the 16-bit block count. With a 3-byte palette, the
    // palette lies at 17 to 19, the block count at 20 and the first block size at 22, which are
    // the offsets the lying-count test patches.
    Bytes bytes() const {
        Bytes b;
        put16le(b, 0x1234);
        put16le(b, width);
        put16le(b, height);
        put16le(b, 0);
        put16le(b, 0);
        b.push_back(planeByte);
        if (extended) {
            b.push_back(0xFF);
            b.push_back('A');
            put16le(b, paletteType);
            put16le(b, (uint32_t)palette.size());
            b.insert(b.end(), palette.begin(), palette.end());
        }
        put16le(b, (uint32_t)blocks.size());
        for (const Bytes &data : blocks) {
            // The block size counts its own five header bytes (size, unpacked size, marker) plus
            // the run data, so one data byte is written as a size of 6.
            put16le(b, (uint32_t)data.size() + 5);
            put16le(b, 0); // unpacked size: not needed
            b.push_back(marker);
            b.insert(b.end(), data.begin(), data.end());
        }
        // Raw bytes follow any blocks; tests that use them leave blocks empty, which writes a
        // block count of 0.
        b.insert(b.end(), raw.begin(), raw.end());
        return b;
    }
};

// Run-length codes of `plain`: runs of 4 or more (and every byte equal to
// the marker) as marker runs, long ones with the 16-bit count.
Bytes rle(const Bytes &plain, uint8_t marker) {
    // With marker 0xFE, {7,7,7,7,7,1} becomes FE 05 07 01, a lone 0xFE becomes FE 01 FE, and a run
    // of 300 becomes FE 00 2C 01 v. A pair 3,3 stays two literals, because the else branch emits
    // only one byte and the next pass counts again from the second.
    Bytes out;
    for (size_t i = 0; i < plain.size();) {
        size_t run = 1;
        // The cap of 65535 keeps the count inside the 16-bit field; a longer stretch comes out as
        // several runs.
        while (i + run < plain.size() && plain[i + run] == plain[i] && run < 65535)
            ++run;
        if (run >= 4 || plain[i] == marker) {
            out.push_back(marker);
            // One-byte counts cover 1 to 255, because a count byte of 0 announces the 16-bit
            // count.
            if (run < 256) {
                out.push_back((uint8_t)run);
            } else {
                out.push_back(0);
                put16le(out, (uint32_t)run);
            }
            out.push_back(plain[i]);
            i += run;
        } else {
            out.push_back(plain[i++]);
        }
    }
    return out;
}

// The stream cut into blocks of at most `chunk` unpacked bytes.
std::vector<Bytes> rle_blocks(const Bytes &plain, uint8_t marker, size_t chunk) {
    std::vector<Bytes> blocks;
    // Each chunk is encoded on its own, so no run crosses a block edge. For example, 512 bytes in
    // chunks of 97 give six blocks, and the last holds 27 unpacked bytes.
    for (size_t i = 0; i < plain.size(); i += chunk)
        blocks.push_back(rle(Bytes(plain.begin() + (long)i, plain.begin() + (long)std::min(plain.size(), i + chunk)),
                             marker));
    return blocks;
}

// Reads entry `index` as three bytes of the decoded palette; the caller must pick an index the
// palette holds.
Rgb entry(const Image &img, uint32_t index) {
    const uint8_t *p = img.rec.Palette + 3 * index;
    return {p[0], p[1], p[2]};
}

// FFmpeg's reading of a file as R, G, B, or false when it refuses it.
bool ffmpeg_rgb(const std::string &path, const std::string &tmp, Pnm &out) {
    // Runs ffmpeg through the shell with quoted paths and writes one PPM frame into `tmp`. Stderr
    // is discarded, so a refusal shows only as a nonzero exit.
    std::string ppm = tmp + "/ffmpeg.ppm";
    if (run("ffmpeg -v error -y -i " + shq(path) + " -f image2pipe -vcodec ppm - > " + shq(ppm) + " 2>/dev/null") != 0)
        return false;
    // A result without three channels counts as a refusal, so later comparisons always see three
    // bytes a pixel.
    return read_pnm(ppm, out) && out.channels == 3;
}

} // namespace

// Each case decodes a picture 8 pixels wide with no blocks, so only the palette is under test.
TEST(Pictor, PaletteForms) {
    struct Case {
        const char *what;
        uint8_t planeByte;
        uint16_t type;
        Bytes palette;
        std::vector<std::pair<uint32_t, Rgb>> expect;
    };
    // Type 3 bytes are EGA bits: the low three give blue, green and red at 0xAA, and the next
    // three give 0x55, so 0x14 is red 0xAA plus green 0x55. The type 4 and type 5 levels expected
    // are v*4 + v/16, so 32 gives 130 and 63 gives 255. The type 2 case also reads entry 4, past
    // the four numbers given, and expects black.
    const Case cases[] = {
        {"1 bit, no palette: black and white", 0x01, 0, {}, {{0, {0, 0, 0}}, {1, {255, 255, 255}}}},
        {"2 bits, no palette: CGA mode 4 colours", 0x02, 0, {},
         {{0, {0, 0, 0}}, {1, {0, 0xAA, 0xAA}}, {2, {0xAA, 0, 0xAA}}, {3, {0xAA, 0xAA, 0xAA}}}},
        {"4 bits, no palette: the sixteen CGA colours", 0x04, 0, {},
         {{1, {0, 0, 0xAA}}, {6, {0xAA, 0x55, 0}}, {8, {0x55, 0x55, 0x55}}, {15, {255, 255, 255}}}},
        {"four 1-bit planes, no palette", 0x31, 0, {}, {{4, {0xAA, 0, 0}}, {14, {255, 255, 0x55}}}},
        {"type 1: CGA mode palette 3 (mode 4, high intensity)", 0x02, 1, {3, 0},
         {{0, {0, 0, 0}}, {1, {0x55, 0xFF, 0xFF}}, {2, {0xFF, 0x55, 0xFF}}, {3, {255, 255, 255}}}},
        {"type 1: mode palette 5 (mode 5, high intensity)", 0x02, 1, {5, 0}, {{2, {0xFF, 0x55, 0x55}}}},
        {"type 1: a mode palette number above 5 gives the default", 0x02, 1, {6, 0}, {{1, {0, 0xAA, 0xAA}}}},
        {"type 2: CGA colour numbers, above 15 taken as 15", 0x04, 2, {0, 9, 15, 200},
         {{0, {0, 0, 0}}, {1, {0x55, 0x55, 0xFF}}, {2, {255, 255, 255}}, {3, {255, 255, 255}}, {4, {0, 0, 0}}}},
        {"type 3: EGA colour bytes", 0x04, 3, {0x3F, 0x00, 0x14, 0x07, 0x38, 0x01},
         {{0, {255, 255, 255}}, {1, {0, 0, 0}}, {2, {0xAA, 0x55, 0}}, {3, {0xAA, 0xAA, 0xAA}},
          {4, {0x55, 0x55, 0x55}}, {5, {0, 0, 0xAA}}}},
        {"type 4: VGA 6-bit levels, 63 is 255", 0x08, 4, {63, 32, 0, 1, 2, 3},
         {{0, {255, 130, 0}}, {1, {4, 8, 12}}, {2, {0, 0, 0}}}},
        {"type 5: like type 4", 0x08, 5, {10, 20, 30}, {{0, {40, 81, 121}}}},
        {"unknown type: the default", 0x04, 9, Bytes(16, 0x3F), {{0, {0, 0, 0}}, {1, {0, 0, 0xAA}}}},
    };
    for (const Case &c : cases) {
        PicFile f;
        f.width = 8;
        f.planeByte = c.planeByte;
        f.paletteType = c.type;
        f.palette = c.palette;
        Image img;
        ASSERT_EQ(decode_stream(img, "x.pic", f.bytes()), 1) << c.what << ": " << err_text();
        for (const auto &[index, rgb] : c.expect)
            EXPECT_EQ(entry(img, index), rgb) << c.what << ", entry " << index;
    }
}

// Every case is one row of 8-bit pixels in a single block with marker 0xFE.
TEST(Pictor, MarkerRunsOfOneBlock) {
    const uint8_t M = 0xFE;
    struct Case {
        const char *what;
        uint16_t width;
        Bytes data;
        Bytes expect; // the single row
    };
    // In "count 0", the bytes 0x2C, 0x01 read little-endian as 300. In "cut", 0xFFFF is trimmed to
    // the 3 pixels the picture has. In the last case, FE 05 has no value byte, so the run is
    // dropped and the two pixels after the literal 1 stay 0.
    const Case cases[] = {
        {"literal bytes", 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"marker, count, value", 7, {M, 5, 0x41, 9, 8}, {0x41, 0x41, 0x41, 0x41, 0x41, 9, 8}},
        {"the marker value itself as a run of 1", 2, {M, 1, M, 3}, {M, 3}},
        {"count 0: a 16-bit count follows", 300, {M, 0, 0x2C, 0x01, 7}, Bytes(300, 7)},
        {"a run longer than the picture is cut", 3, {M, 0, 0xFF, 0xFF, 5}, {5, 5, 5}},
        {"a 16-bit count of 0 writes nothing", 2, {M, 0, 0, 0, 9, 4, 6}, {4, 6}},
        {"a run cut off by the block end is dropped", 3, {1, M, 5}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        PicFile f;
        f.width = c.width;
        f.marker = M;
        f.blocks = {c.data};
        Image img;
        ASSERT_EQ(decode_stream(img, "x.pic", f.bytes()), 1) << c.what;
        EXPECT_EQ(img.row(0), c.expect) << c.what;
    }
}

TEST(Pictor, PixelFormsFromTheBottomRowUp) {
    // Tiny pictures whose rows run on into each other within a byte: the
    // stream holds the bottom row first, every plane of the whole picture
    // after the other, pixels packed without row padding.
    struct Case {
        const char *what;
        uint8_t planeByte;
        uint16_t width, height;
        Bytes stream;
        std::vector<Bytes> rows; // top row first
        uint32_t bitsPerPixel, lineWidth;
    };
    // In the four-plane case, the 24 bits split into four 6-bit planes: 100001, 010001, 001001 and
    // 000101. Plane 0 is bit 0 of a pixel, so the first stored pixel (bottom row, x 0) is 1, and
    // the fourth (top row, x 0) has only plane 3 set, giving 8. In the 0x12 case, 0x1B splits into
    // the planes 00 01 and 10 11, so pixel 1 is 1 + 3*4 = 13.
    const Case cases[] = {
        {"1 bit, width 3", 0x01, 3, 2, {0xB8}, {{1, 1, 0}, {1, 0, 1}}, 1, 8},
        {"2 bits, width 3", 0x02, 3, 2, {0x1B, 0xE4}, {{3, 3, 2}, {0, 1, 2}}, 2, 4},
        {"4 bits packed, width 3", 0x04, 3, 2, {0x12, 0x34, 0x56}, {{4, 5, 6}, {1, 2, 3}}, 4, 4},
        {"four 1-bit planes (0x31), width 3", 0x31, 3, 2, {0x85, 0x12, 0x45}, {{8, 0, 15}, {1, 2, 4}}, 4, 4},
        {"two 2-bit planes (0x12)", 0x12, 2, 1, {0x1B}, {{8, 13}}, 4, 2},
        {"8 bits", 0x08, 2, 3, {1, 2, 3, 4, 5, 6}, {{5, 6}, {3, 4}, {1, 2}}, 8, 2},
    };
    for (const Case &c : cases) {
        PicFile f;
        f.planeByte = c.planeByte;
        f.width = c.width;
        f.height = c.height;
        f.blocks = {c.stream};
        Image img;
        ASSERT_EQ(decode_stream(img, "x.pic", f.bytes()), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.BitsPerPixel, c.bitsPerPixel) << c.what;
        // The expected line widths are the width rounded up to the pixels of a whole packed byte:
        // 8 at 1 bit, 4 at 2 bits, 2 at 4 bits and 1 at 8 bits. For example, width 3 at 1 bit
        // gives 8.
        EXPECT_EQ(img.rec.LineWidth, c.lineWidth) << c.what;
        // Planes are merged into one index a pixel, so every form reports a single component.
        EXPECT_EQ(img.rec.Components, 1u) << c.what;
        for (uint32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(img.row(y), c.rows[y]) << c.what << ", row " << y;
    }
}

TEST(Pictor, BlocksFormOneStreamOfRows) {
    // A two-block 8-bit picture of one row per block: the first block is
    // the last row.
    Bytes first(100), second(100);
    // The two rows never share a value at the same position (i equals 200 - i only at 100), so
    // swapped rows would fail.
    for (int i = 0; i < 100; ++i) {
        first[i] = (uint8_t)i;
        second[i] = (uint8_t)(200 - i);
    }
    PicFile f;
    f.width = 100;
    f.height = 2;
    f.blocks = {first, second};
    Image img;
    ASSERT_EQ(decode_stream(img, "x.pic", f.bytes()), 1);
    EXPECT_EQ(img.row(1), first);
    EXPECT_EQ(img.row(0), second);

    // Blocks that end inside a row and inside a byte of 1-bit pixels.
    PicFile g;
    g.width = 12;
    g.height = 2;
    g.planeByte = 0x01;
    g.blocks = {{0xFF}, {0x0F, 0x00}}; // bits 11111111 00001111 00000000
    Image one;
    // The first block ends after 8 of the bottom row's 12 pixels. In the second block, 0x0F
    // finishes that row with 0000 and starts the top row with 1111, so the decoder must carry both
    // the row and the bit position across blocks.
    ASSERT_EQ(decode_stream(one, "x.pic", g.bytes()), 1);
    EXPECT_EQ(one.row(1), Bytes({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(one.row(0), Bytes({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Pictor, HeaderForms) {
    // First CGA files: no 0xFF at offset 11, the block count right there.
    Bytes old;
    for (uint32_t v : {0x1234u, 4u, 1u, 0u, 0u})
        put16le(old, v);
    old.push_back(0x02);
    // The block count is written right after the plane byte, at offset 11. It is not 0xFF, so no
    // palette fields are read, and the default CGA colours apply, as entry 1 shows.
    put16le(old, 1);
    // A block size of 6 (one data byte plus five header bytes) and an unpacked size of 0.
    for (uint32_t v : {6u, 0u})
        put16le(old, v);
    old.push_back(0xFE);
    // 0x1B is 00 01 10 11, the four 2-bit pixels 0 to 3.
    old.insert(old.end(), {0x1B});
    Image img;
    ASSERT_EQ(decode_stream(img, "x.pic", old), 1) << err_text();
    EXPECT_EQ(img.row(0), Bytes({0, 1, 2, 3}));
    EXPECT_EQ(entry(img, 1), (Rgb{0, 0xAA, 0xAA}));

    // No blocks: the stream follows unpacked.
    PicFile raw;
    raw.width = 3;
    raw.height = 2;
    // Eight bytes for a 3 × 2 picture that needs 6: the bottom row takes 1, 2, 3, the top row
    // takes 4, 5, 6, and 7, 8 are left over.
    raw.raw = {1, 2, 3, 4, 5, 6, 7, 8};
    Image unpacked;
    ASSERT_EQ(decode_stream(unpacked, "x.pic", raw.bytes()), 1);
    EXPECT_EQ(unpacked.row(0), Bytes({4, 5, 6}));
    EXPECT_EQ(unpacked.row(1), Bytes({1, 2, 3}));
}

TEST(Pictor, ReportsItsSteps) {
    for (uint8_t planeByte : {0x01, 0x08}) {
        PicFile f;
        f.width = 8;
        f.planeByte = planeByte;
        f.blocks = {{0x55}};
        Image img;
        // Clearing the log keeps the titles of earlier decodes out of the comparison.
        g_log.reset();
        ASSERT_EQ(decode_stream(img, "x.pic", f.bytes()), 1);
        // Both forms report "Decoding RLE"; only the 1-bit form adds a "Converting" step after it.
        std::vector<std::string> expect = {"Decoding RLE"};
        if (planeByte != 0x08)
            expect.push_back("Converting");
        EXPECT_EQ(g_log.titles, expect);
    }
}

TEST(Pictor, InfoReadsTheHeader) {
    // The engine is set up before RI_INFO is called.
    init_engine();
    TempDir dir;
    PicFile f;
    f.width = 321;
    f.height = 123;
    // Four 1-bit planes report 4 bits a pixel.
    f.planeByte = 0x31;
    write_file(dir.file("a.pic"), f.bytes());
    // Magic 0x1235 instead of 0x1234. The header read answers with its own message, not the
    // decoder's "Not a Pictor/PC Paint file!".
    write_file(dir.file("b.pic"), {0x35, 0x12, 1, 0, 1, 0, 0, 0, 0, 0, 8});
    std::string a = dir.file("a.pic"), b = dir.file("b.pic");
    RI_FILEINFO info{a.c_str(), 0, 0, 0};
    ASSERT_EQ(RI_INFO(&info), 1);
    EXPECT_EQ(info.Width, 321u);
    EXPECT_EQ(info.Height, 123u);
    EXPECT_EQ(info.BitsPerPixel, 4u);
    RI_FILEINFO bad{b.c_str(), 0, 0, 0};
    EXPECT_EQ(RI_INFO(&bad), 0);
    EXPECT_EQ(err_text(), "Corrupt or unsupported file");
}

TEST(Pictor, RefusesWhatItCannotShow) {
    struct Case {
        const char *what;
        Bytes file;
        const char *message;
    };
    PicFile huge;
    // The largest 16-bit size passes the header checks, and the case expects the refusal at
    // allocation.
    huge.width = 65535;
    huge.height = 65535;
    std::vector<Case> cases = {
        {"empty file", {}, "Not a Pictor/PC Paint file!"},
        {"wrong magic", {0x12, 0x34, 1, 0, 1, 0, 0, 0, 0, 0, 8}, "Not a Pictor/PC Paint file!"},
        {"header cut before the plane byte", {0x34, 0x12, 1, 0, 1, 0, 0}, "Not a Pictor/PC Paint file!"},
        {"65535 x 65535", huge.bytes(), "Couldn't alloc bitmap memory"},
    };
    // Read as planes and bits, 0x18 is two planes of 8 bits, 0x13 is two planes of 3 bits, and
    // 0x81 is nine planes of 1 bit.
    for (uint8_t planeByte : {0x00, 0x03, 0x09, 0x18, 0x13, 0x81}) {
        PicFile f;
        f.planeByte = planeByte;
        cases.push_back({"unsupported plane byte", f.bytes(), "Unsupported Pictor/PC Paint pixel format"});
    }
    PicFile empty;
    empty.width = 0;
    // A width of 0 is refused with the same allocation message as the oversized picture.
    cases.push_back({"width 0", empty.bytes(), "Couldn't alloc bitmap memory"});
    for (const Case &c : cases) {
        Image img;
        EXPECT_EQ(decode_stream(img, "x.pic", c.file), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_PIC") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        // Every refusal must leave no bitmap behind.
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
}

TEST(Pictor, LyingCountsTruncationAndMutantsStayInBounds) {
    Bytes plain(64 * 8);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (uint8_t)(i / 37 * 13);
    std::vector<Bytes> fixtures;
    for (uint8_t planeByte : {0x01, 0x02, 0x04, 0x31, 0x08}) {
        PicFile f;
        f.width = 61;
        f.height = 8;
        f.planeByte = planeByte;
        f.paletteType = planeByte == 0x08 ? 4 : 3;
        // The 8-bit form gets type 4 with 48 bytes (16 VGA entries); the others get type 3 with 16
        // EGA bytes. Every byte is 0x2A.
        f.palette = Bytes(planeByte == 0x08 ? 48 : 16, 0x2A);
        f.blocks = rle_blocks(plain, 0xFE, 97);
        fixtures.push_back(f.bytes());
    }
    // Counts that promise more than the file holds.
    PicFile liar;
    liar.width = 40;
    liar.height = 40;
    liar.palette = Bytes(3, 9);
    liar.paletteType = 4;
    // A run of 65535 bytes of 0xFF, far more than the 1600 pixels of 40 × 40, followed by three
    // literals.
    liar.blocks = {{0xFE, 0, 0xFF, 0xFF, 1, 2, 3}};
    Bytes bytes = liar.bytes();
    bytes[16] = 0xFF; // palette size 0xFF03: beyond the end
    fixtures.push_back(bytes);
    bytes = liar.bytes();
    bytes[21] = 0xFF; // block count 0xFF01
    bytes[23] = 0xFF; // block size 0xFFxx
    fixtures.push_back(bytes);

    for (const Bytes &file : fixtures) {
        // Every prefix from empty to whole is tried. A prefix may decode or be refused, but a
        // refusal must set an error text.
        for (size_t len = 0; len <= file.size(); ++len) {
            Image img;
            Bytes cut(file.begin(), file.begin() + (long)len);
            int32_t ok = decode_stream(img, "x.pic", cut);
            if (!ok) {
                EXPECT_FALSE(err_text().empty()) << len;
            }
        }
    }
    // Bytes changed anywhere: header fields, palette, block sizes, markers.
    for (size_t k = 0; k < fixtures.size(); ++k) {
        // Mutants of each fixture, seeded by its index plus one.
        for (const Bytes &m : mutants(fixtures[k], 300, (uint32_t)k + 1)) {
            Image img;
            if (!decode_stream(img, "x.pic", m)) {
                EXPECT_FALSE(err_text().empty());
            }
        }
    }
    // The full fixtures decode; the packed stream is the same for every form.
    Image whole;
    // fixtures[4] is the 8-bit form; its bottom row, row 7, holds the first 61 stream bytes.
    ASSERT_EQ(decode_stream(whole, "x.pic", fixtures[4]), 1);
    EXPECT_EQ(whole.row(7), Bytes(plain.begin(), plain.begin() + 61));
}

TEST(Pictor, MadeUpFilesLookAsFFmpegShowsThem) {
    PX_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    struct Case {
        const char *what;
        uint8_t planeByte;
        uint16_t width, height;
        bool extended;
        uint16_t type;
        Bytes palette;
    };
    const Bytes ega = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    const Bytes pcjr = {0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    const Case cases[] = {
        {"1 bit", 0x01, 48, 80, true, 0, {}},
        {"2 bits, first CGA header", 0x02, 48, 40, false, 0, {}},
        {"2 bits, CGA mode palette", 0x02, 48, 40, true, 1, {4, 0}},
        {"4 bits packed, default palette", 0x04, 48, 20, true, 0, {}},
        {"4 bits packed, EGA palette", 0x04, 48, 20, true, 3, ega},
        {"four 1-bit planes, PCjr palette", 0x31, 48, 20, true, 2, pcjr},
        {"8 bits, VGA palette", 0x08, 48, 10, true, 4, {}},
        // Rows that end inside a byte (FFmpeg reads such pictures alike as
        // long as no run spans a row).
        {"1 bit, width 13", 0x01, 13, 31, true, 0, {}},
        {"2 bits, width 13", 0x02, 13, 17, true, 0, {}},
        {"4 bits packed, width 13", 0x04, 13, 9, true, 3, ega},
        {"four 1-bit planes, width 13", 0x31, 13, 9, true, 0, {}},
        {"8 bits, width 13", 0x08, 13, 5, true, 0, {}},
    };
    for (const Case &c : cases) {
        // Bits a pixel from the plane byte: 0x31 gives 1 × 4 = 4, and 0x08 gives 8 × 1.
        uint32_t bits = (c.planeByte & 15u) * ((c.planeByte >> 4) + 1u);
        // The stream length is rounded up to whole bytes: 13 × 31 at 1 bit is 403 bits, which
        // gives 51 bytes.
        Bytes plain(((size_t)c.width * c.height * bits + 7) / 8);
        for (size_t i = 0; i < plain.size(); ++i) {
            // Bytes that differ from their neighbours; the wide pictures also
            // get runs of a row and one run of 300 (a 16-bit count).
            plain[i] = (uint8_t)(i * 37 + 11);
            // On the width-48 pictures, each holding 480 bytes, bytes 100 to 399 form a run of 300
            // that needs the 16-bit count. It ends exactly at the first 400-byte block edge, so it
            // is not split. Other 48-byte groups with i / 48 divisible by 3 become runs of 48.
            if (c.width == 48 && i >= 100 && i < 400)
                plain[i] = 0x5A;
            else if (c.width == 48 && i / 48 % 3 == 0)
                plain[i] = (uint8_t)(i / 48 * 17);
        }
        PicFile f;
        f.width = c.width;
        f.height = c.height;
        f.planeByte = c.planeByte;
        f.extended = c.extended;
        f.paletteType = c.type;
        f.palette = c.palette;
        // Type 4 gets 768 more bytes, 256 entries of levels i*5 % 64, all within 0 to 63.
        if (c.type == 4)
            for (int i = 0; i < 768; ++i)
                f.palette.push_back((uint8_t)(i * 5 % 64));
        f.blocks = rle_blocks(plain, 0xFE, 400);
        std::string path = dir.file("m.pic");
        write_file(path, f.bytes());
        Pnm ref;
        ASSERT_TRUE(ffmpeg_rgb(path, dir.path, ref)) << c.what;
        Image img;
        // The decoder reads the same bytes that ffmpeg read from the file.
        ASSERT_EQ(decode_stream(img, path, f.bytes()), 1) << c.what << ": " << err_text();
        ASSERT_EQ(img.rec.Width, ref.width) << c.what;
        ASSERT_EQ(img.rec.Height, ref.height) << c.what;
        EXPECT_TRUE(img.rgb() == ref.data) << c.what;
    }
}

TEST(Pictor, RealFilesLookAsFFmpegShowsThem) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    struct Real {
        const char *name;
        uint32_t width, height, bits;
    };
    const Real files[] = {
        {"pic-001.pic", 320, 200, 2}, // CGA 4 colours
        {"pic-004.pic", 416, 201, 1},
        {"pic-007.pic", 320, 200, 8}, // VGA palette
        {"pic-010.pic", 328, 379, 1},
    };
    for (const Real &r : files) {
        std::string path = shared_dir() + "/corpus/real/" + r.name;
        Pnm ref;
        ASSERT_TRUE(ffmpeg_rgb(path, dir.path, ref)) << r.name;
        Image img;
        ASSERT_EQ(decode_stream(img, path, read_file(path)), 1) << r.name << ": " << err_text();
        EXPECT_EQ(img.rec.Width, r.width) << r.name;
        EXPECT_EQ(img.rec.Height, r.height) << r.name;
        EXPECT_EQ(img.rec.BitsPerPixel, r.bits) << r.name;
        ASSERT_EQ(img.rec.Width, ref.width) << r.name;
        ASSERT_EQ(img.rec.Height, ref.height) << r.name;
        Bytes ours = img.rgb();
        size_t differ = 0;
        // Counting differing bytes reports how large a mismatch is. The width and height asserted
        // equal above make both RGB buffers the same length.
        for (size_t i = 0; i < ours.size(); ++i)
            differ += ours[i] != ref.data[i];
        EXPECT_EQ(differ, 0u) << r.name;
    }
}
