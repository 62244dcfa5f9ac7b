// NEOchrome decoder: the palette word rule, the geometry (and the screen
// resolution word standing in for it), word-interleaved planes in groups
// that run across rows, short data, the header reader, files made by
// netpbm's ppmtoneo checked against neotoppm, and the real samples.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// The four header words a test sets, in brace-list order: {resolution, planes, width, height}.
struct Geometry {
    uint16_t resolution, planes, width, height;
};

// Builds the 128-byte header with big-endian words: resolution at offset 2, sixteen palette words
// from offset 4, plane count at 52, width at 58 and height at 60, plus a 12-byte name at 36. Any
// palette slot a test leaves out takes i * 0x111 masked with 0x777. So slot 5 is 0x555, and slot 9
// is 0x999 & 0x777 = 0x111.
Bytes neo_header(const Geometry &g, const std::vector<uint16_t> &palette = {}) {
    Bytes h(128, 0);
    // High byte first, because the decoder reads these words big-endian.
    auto put = [&](size_t at, uint16_t v) {
        h[at] = (uint8_t)(v >> 8);
        h[at + 1] = (uint8_t)v;
    };
    put(2, g.resolution);
    for (size_t i = 0; i < 16; ++i)
        put(4 + 2 * i, i < palette.size() ? palette[i] : (uint16_t)(i * 0x111 & 0x777));
    put(52, g.planes);
    put(58, g.width);
    put(60, g.height);
    memcpy(&h[36], "  NONAME.SEQ", 12);
    return h;
}

// Groups of 16 pixels, one big-endian word per plane, through the whole
// picture; pixels past the end of the picture are 0.
Bytes neo_groups(const Bytes &pixels, uint32_t planes) {
    Bytes out;
    // One group per 16 pixels, rounded up. For example, 60 pixels make 4 groups, and the last one
    // holds 12 real pixels followed by 4 zeros.
    for (size_t g = 0; g * 16 < pixels.size(); ++g)
        for (uint32_t p = 0; p < planes; ++p) {
            uint16_t word = 0;
            // Pixel k of a group sets bit 15 - k, so the group's first pixel is the word's top
            // bit. Bit p of a pixel's value goes into plane p's word.
            for (size_t k = 0; k < 16; ++k) {
                size_t i = g * 16 + k;
                if (i < pixels.size() && ((pixels[i] >> p) & 1))
                    word = (uint16_t)(word | (0x8000 >> k));
            }
            out.push_back((uint8_t)(word >> 8));
            out.push_back((uint8_t)word);
        }
    return out;
}

// A repeatable picture whose values are masked to the bits the plane count allows. With 4 planes,
// pixel 13 is (91 + 1) & 15 = 12. With 2 planes, pixel 2 is 14 & 3 = 2.
Bytes test_pixels(size_t count, uint32_t planes) {
    Bytes px(count);
    for (size_t i = 0; i < count; ++i)
        px[i] = (uint8_t)((i * 7 + i / 13) & ((1u << planes) - 1));
    return px;
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// ---- palette ---------------------------------------------------------------

TEST(Neo, PaletteWordRule) {
    // The expected values follow one rule for each 4-bit field: the low three bits times 32, plus
    // 16 when the fourth bit is set, with the word's top field ignored. So 0x8B88 gives red 3 * 32
    // + 16 = 112 and green and blue 16 each, and 0x0009 gives blue 32 + 16 = 48.
    struct Case {
        uint16_t word;
        uint8_t r, g, b;
    } cases[] = {
        {0x0777, 224, 224, 224}, {0x0FFF, 240, 240, 240}, {0x0888, 16, 16, 16}, {0x0000, 0, 0, 0},
        {0x0700, 224, 0, 0},     {0x0070, 0, 224, 0},     {0x0007, 0, 0, 224},   {0x0123, 32, 64, 96},
        {0x0F80, 240, 16, 0},    {0x0009, 0, 0, 48},      {0xF000, 0, 0, 0},     {0x8B88, 112, 16, 16},
    };
    std::vector<uint16_t> palette;
    for (const Case &c : cases)
        palette.push_back(c.word);
    // Resolution 0, 4 planes, 16 x 1: the picture is one group of 4 plane words, so 8 zero bytes
    // are exactly its pixel data.
    Bytes file = concat(neo_header({0, 4, 16, 1}, palette), Bytes(8, 0));
    Image img;
    ASSERT_EQ(decode_stream(img, "pal.neo", file), 1) << err_text();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Bytes(img.rec.Palette + 3 * i, img.rec.Palette + 3 * i + 3), (Bytes{cases[i].r, cases[i].g, cases[i].b}))
            << "word " << std::hex << cases[i].word;
}

TEST(Neo, OnlyTheEntriesOfThePlanesAreFilled) {
    // Two planes give 4 colours. The 0x0777 words should reach entries 0 to 3 only, and the 4 zero
    // bytes form the one group.
    Bytes file = concat(neo_header({0, 2, 16, 1}, std::vector<uint16_t>(16, 0x0777)), Bytes(4, 0));
    Image img;
    img.set_name("two.neo");
    // The record is filled in by hand so that these 9s are already in place when the decoder runs.
    // Entry 4 still reading 9 afterwards shows that the decoder did not write it.
    memset(img.rec.Palette, 9, sizeof(img.rec.Palette));
    img.rec.pStream = file.data();
    img.rec.StreamSize = (uint32_t)file.size();
    ASSERT_EQ(RI_DECODESTREAM(&img.rec), 1);
    EXPECT_EQ(img.rec.Palette[3 * 3], 224);
    EXPECT_EQ(img.rec.Palette[3 * 4], 9);
    EXPECT_EQ(img.rec.Colors, 4u);
}

// ---- geometry --------------------------------------------------------------

struct GeometryCase {
    // A header to write, whether decoding it should succeed, and the geometry expected when it
    // does.
    const char *what;
    Geometry header;
    bool ok;
    uint32_t width, height, planes;
};

// Together with GroupsRunAcrossRows, the cases give the rule. A plane count of 1 to 4 with nonzero
// width and height is used as written. Otherwise, resolution 0, 1 or 2 picks 320 x 200 x 4, 640 x
// 200 x 2 or 640 x 400 x 1, and any other resolution fails.
const GeometryCase kGeometry[] = {
    {"header fields", {0, 4, 320, 200}, true, 320, 200, 4},
    {"small picture of the header", {1, 2, 40, 3}, true, 40, 3, 2},
    {"one plane", {0, 1, 16, 16}, true, 16, 16, 1},
    {"planes 0, low resolution", {0, 0, 0, 0}, true, 320, 200, 4},
    {"planes 0, medium resolution", {1, 0, 0, 0}, true, 640, 200, 2},
    {"planes 0, high resolution", {2, 0, 0, 0}, true, 640, 400, 1},
    {"planes 0 with a size", {0, 0, 320, 200}, true, 320, 200, 4},
    {"planes 5", {1, 5, 100, 100}, true, 640, 200, 2},
    {"width 0", {2, 1, 0, 10}, true, 640, 400, 1},
    {"height 0", {0, 3, 10, 0}, true, 320, 200, 4},
    {"planes 0, resolution 3", {3, 0, 0, 0}, false, 0, 0, 0},
    {"planes 0xFFFF, resolution 0xFFFF", {0xFFFF, 0xFFFF, 320, 200}, false, 0, 0, 0},
};

TEST(Neo, GeometryFromTheHeaderOrTheResolutionWord) {
    for (const GeometryCase &c : kGeometry) {
        SCOPED_TRACE(c.what);
        // Failing cases expect 0 x 0, so px comes out empty and the file is the header alone.
        uint32_t planes = c.ok ? c.planes : 1;
        Bytes px = test_pixels((size_t)c.width * c.height, planes);
        Image img;
        Bytes file = concat(neo_header(c.header), neo_groups(px, planes));
        if (!c.ok) {
            ASSERT_EQ(decode_stream(img, "g.neo", file), 0);
            // The failing rows get this message whether the plane count is 0 or 0xFFFF.
            EXPECT_EQ(err_name(), "decode_NEO");
            EXPECT_EQ(err_text(), "Unknown NEOchrome screen resolution");
            continue;
        }
        ASSERT_EQ(decode_stream(img, "g.neo", file), 1) << err_text();
        EXPECT_EQ(img.rec.Width, c.width);
        // One byte per pixel: the line width equals the width, and the planes become BitsPerPixel
        // of a single component.
        EXPECT_EQ(img.rec.LineWidth, c.width);
        EXPECT_EQ(img.rec.Height, c.height);
        EXPECT_EQ(img.rec.BitsPerPixel, c.planes);
        EXPECT_EQ(img.rec.Components, 1u);
        EXPECT_EQ(img.pixels(), px);
    }
}

// RI_INFO must reach the same geometry as the decoder from the header alone for every row of
// kGeometry. It must also reject a file one byte short of the 128-byte header.
TEST(Neo, InfoUsesTheSameGeometryRule) {
    TempDir dir;
    for (const GeometryCase &c : kGeometry) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("info.neo");
        write_file(path, neo_header(c.header)); // the header alone is enough
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        init_engine();
        ASSERT_EQ(RI_INFO(&info), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
            EXPECT_EQ(info.BitsPerPixel, c.planes);
        }
    }
    std::string path = dir.file("short.neo");
    write_file(path, Bytes(127, 0));
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    EXPECT_EQ(RI_INFO(&info), 0);
}

// ---- pixels ----------------------------------------------------------------

TEST(Neo, WordInterleavedPlanes) {
    // 16 pixels, 2 planes: plane 0 = 0xF0F0, plane 1 = 0xFF00.
    Bytes file = concat(neo_header({1, 2, 16, 1}), Bytes{0xF0, 0xF0, 0xFF, 0x00});
    Image img;
    ASSERT_EQ(decode_stream(img, "w.neo", file), 1);
    // Each pixel value is plane 0's bit plus twice plane 1's bit. Pixels 4 to 7 have bits 0 and 1,
    // giving 2; pixels 8 to 11 have 1 and 0, giving 1.
    EXPECT_EQ(img.pixels(), (Bytes{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(Neo, GroupsRunAcrossRows) {
    // Width 20, 3 rows: 60 pixels in 4 groups, the second group holding the
    // end of row 0 and the start of row 1.
    Bytes px = test_pixels(60, 3);
    Bytes file = concat(neo_header({0, 3, 20, 3}), neo_groups(px, 3));
    // 128 header bytes plus 4 groups of 3 plane words each, 4 * 6 = 24 bytes.
    ASSERT_EQ(file.size(), 128u + 4 * 6);
    Image img;
    ASSERT_EQ(decode_stream(img, "r.neo", file), 1);
    EXPECT_EQ(img.pixels(), px);
}

TEST(Neo, LowResolutionPictureHas4000GroupsOfValues0To15) {
    Bytes px = test_pixels(320 * 200, 4);
    Bytes groups = neo_groups(px, 4);
    // 320 * 200 = 64000 pixels make 4000 groups of 16, and each group takes 4 planes * 2 bytes = 8
    // bytes.
    ASSERT_EQ(groups.size(), 4000u * 8);
    Image img;
    g_log.reset();
    // The header's plane count is 0, so the geometry has to come from resolution 0.
    ASSERT_EQ(decode_stream(img, "low.neo", concat(neo_header({0, 0, 0, 0}), groups)), 1);
    Bytes got = img.pixels();
    EXPECT_EQ(got, px);
    EXPECT_EQ(std::set<uint8_t>(got.begin(), got.end()).size(), 16u);
    // g_log was reset just before, so only this decode's progress shows: one Converting title and
    // no percentages.
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Converting"});
    EXPECT_TRUE(g_log.percents.empty());
}

TEST(Neo, ShortDataLeavesTheRestZero) {
    Bytes px = test_pixels(320 * 200, 4);
    Bytes file = concat(neo_header({0, 4, 320, 200}), neo_groups(px, 4));
    // Every prefix: shorter than the header fails, anything longer decodes
    // the whole groups it holds.
    for (size_t len = 0; len <= file.size(); len += (len < 300 ? 1 : 97)) {
        Image img;
        // Every length below 300 is tried, then every 97th, which keeps the sweep over the
        // 32128-byte file short.
        int32_t ok = decode_stream(img, "cut.neo", Bytes(file.begin(), file.begin() + (long)len));
        if (len < 128) {
            ASSERT_EQ(ok, 0) << len;
            EXPECT_EQ(err_text(), "File too short for a NEOchrome header");
            continue;
        }
        ASSERT_EQ(ok, 1) << len;
        // Only whole 8-byte groups count. At 150 bytes, the 22 data bytes hold 2 groups, so 32
        // pixels match, and the 6 bytes of the third group leave its pixels at 0.
        size_t whole = (len - 128) / 8 * 16;
        Bytes got = img.pixels();
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + (long)whole, px.begin())) << len;
        ASSERT_TRUE(std::all_of(got.begin() + (long)whole, got.end(), [](uint8_t v) { return v == 0; })) << len;
    }
}

// 65535 x 65535 at 4 planes cannot be allocated and fails with its message. 4096 x 4096 at one
// plane can be, and its single word 0xFFFF sets pixels 0 to 15.
TEST(Neo, HugeGeometryFailsWithAMessage) {
    Image img;
    ASSERT_EQ(decode_stream(img, "huge.neo", neo_header({0, 4, 65535, 65535})), 0);
    EXPECT_EQ(err_text(), "Couldn't alloc bitmap memory");
    // A large picture with one group of data: that group decodes, the rest is 0.
    ASSERT_EQ(decode_stream(img, "big.neo", concat(neo_header({0, 1, 4096, 4096}), Bytes{0xFF, 0xFF})), 1);
    EXPECT_EQ(img.rec.pBitmap[15], 1);
    EXPECT_EQ(img.rec.pBitmap[16], 0);
}

// ---- independent tools -----------------------------------------------------

// Our colours against neotoppm's 3-bit levels (maxval 7): the palette rule
// gives 32 times the level for the ST's 3-bit fields.
void expect_neotoppm_colours(const Image &img, const Pnm &ref) {
    // Shifting right by 5 turns each 8-bit component back into a 3-bit level. 224 >> 5 = 7 and 240
    // >> 5 = 7 as well, so the 16 added by a fourth bit leaves the level unchanged.
    ASSERT_EQ(ref.maxval, 7u);
    ASSERT_EQ(ref.width, img.rec.Width);
    ASSERT_EQ(ref.height, img.rec.Height);
    Bytes px = img.pixels(), ours;
    for (uint8_t v : px)
        for (int c = 0; c < 3; ++c)
            ours.push_back((uint8_t)(img.rec.Palette[3 * v + c] >> 5));
    EXPECT_EQ(ours, ref.data);
}

TEST(NeoTools, PpmtoneoPicturesMatchNeotoppm) {
    PX_REQUIRE_TOOL("ppmtoneo");
    PX_REQUIRE_TOOL("neotoppm");
    TempDir dir;
    // 320 x 200, 16 colours of maxval 7.
    std::string ppm = "P6\n320 200\n7\n";
    for (uint32_t i = 0; i < 320 * 200; ++i) {
        // Colour k rises by one every 20 columns and every 25 rows, wrapping at 16, and each
        // channel stays in 0..7 for maxval 7. At x 45, y 60, k = 2 + 2 = 4, giving channels 4, 12
        // & 7 = 4, and 3.
        uint32_t k = ((i % 320) / 20 + (i / 320) / 25) % 16;
        ppm += (char)(k & 7);
        ppm += (char)((k * 3) & 7);
        ppm += (char)(7 - (k & 7));
    }
    write_text(dir.file("in.ppm"), ppm);
    // Both tools must exit with 0; their error output is discarded.
    ASSERT_EQ(run("ppmtoneo " + shq(dir.file("in.ppm")) + " > " + shq(dir.file("x.neo")) + " 2>/dev/null"), 0);
    ASSERT_EQ(run("neotoppm " + shq(dir.file("x.neo")) + " > " + shq(dir.file("x.ppm")) + " 2>/dev/null"), 0);
    Pnm ref;
    ASSERT_TRUE(read_pnm(dir.file("x.ppm"), ref));
    Image img;
    ASSERT_TRUE(decode_file(img, dir.file("x.neo"))) << err_text();
    EXPECT_EQ(img.rec.BitsPerPixel, 4u);
    expect_neotoppm_colours(img, ref);
    // and neotoppm gives back the colours put in
    EXPECT_EQ(std::string(ref.data.begin(), ref.data.end()), ppm.substr(ppm.size() - 320 * 200 * 3));
}

// Each neo-* sample in the shared corpus is decoded, then checked with expect_info_matches and
// against neotoppm's colours. At least 20 files must be found, so a missing or misplaced corpus
// fails instead of passing with nothing checked.
TEST(NeoReal, SamplesDecodeToWhatNeotoppmShows) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("neotoppm");
    TempDir dir;
    std::string real = shared_dir() + "/corpus/real/";
    int files = 0;
    for (const std::string &name : real_files({"neo-"})) {
        SCOPED_TRACE(name);
        ++files;
        std::string ref = dir.file("ref.ppm");
        ASSERT_EQ(run("neotoppm " + shq(real + name) + " > " + shq(ref) + " 2>/dev/null"), 0);
        Pnm expect;
        ASSERT_TRUE(read_pnm(ref, expect));
        Image img;
        ASSERT_TRUE(decode_file(img, real + name)) << err_text();
        expect_info_matches(real + name, img);
        expect_neotoppm_colours(img, expect);
    }
    EXPECT_GE(files, 20) << "neo-* samples expected in " << real;
}

} // namespace
