// PPM/PGM decoder: the four forms, number reading, every maximum value,
// failures, the header reader, and cross-checks against files written by
// netpbm (pamdepth for the maximum values, pnmtoplainpnm for the text forms).
#include "engine.h"
#include "support/pcxtga_check.h"
#include "support/test_support.h"

using namespace pxtest;
using namespace pcxtga;

namespace {

// The string's bytes, without a terminating zero.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// `a` is taken by value, so the caller's vector is left unchanged.
Bytes concat(Bytes a, const Bytes &b) {
    for (uint8_t v : b)
        a.push_back(v);
    return a;
}

} // namespace

TEST(Ppm, FormsAndNumberReading) {
    struct Case {
        const char *what;
        Bytes file;
        uint32_t width, height, components, colorSpace, bits;
        Bytes pixels; // as stored
    };
    // P6 samples are stored blue, green, red, so input 1,2,3 is stored as 3,2,1. In "one
    // separator", only the first newline after 255 ends the header, and the second newline, byte
    // 10, is the first sample. Text that stops early or meets a non-number leaves the remaining
    // samples 0, as "5 x 6" gives 5, 0, 0.
    const Case cases[] = {
        {"P5, 3 x 1", concat(text("P5\n3 1\n255\n"), {10, 20, 30}), 3, 1, 1, CS_GRAY, 8, {10, 20, 30}},
        {"P6: red-green-blue to blue-green-red", concat(text("P6 2 1 255\n"), {1, 2, 3, 4, 5, 6}), 2, 1, 3, CS_RGB, 24,
         {3, 2, 1, 6, 5, 4}},
        {"P6 with a comment after the type",
         concat(text("P6\n# made by hand\n2 1\n255\n"), {1, 2, 3, 4, 5, 6}), 2, 1, 3, CS_RGB, 24, {3, 2, 1, 6, 5, 4}},
        {"comments between every number, ended by CR",
         concat(text("P5#a\r1 #b\n#c\n2 #d\r255\n"), {7, 8}), 1, 2, 1, CS_GRAY, 8, {7, 8}},
        {"CR LF line ends", concat(text("P5\r\n2 1\r\n255\n"), {7, 8}), 2, 1, 1, CS_GRAY, 8, {7, 8}},
        {"tabs separate numbers", concat(text("P5\t2\t1\t255\t"), {7, 8}), 2, 1, 1, CS_GRAY, 8, {7, 8}},
        {"binary samples start after one separator", concat(text("P5 2 1 255\n\n"), {7}), 2, 1, 1, CS_GRAY, 8, {10, 7}},
        {"P3 red is stored 0, 0, 255", text("P3\n1 1\n255\n255 0 0\n"), 1, 1, 3, CS_RGB, 24, {0, 0, 255}},
        {"P2 with comments among the samples", text("P2 3 1 255\n1 # one\n2\n#x\n3"), 3, 1, 1, CS_GRAY, 8, {1, 2, 3}},
        {"P2 samples in any spacing", text("P2\n2 2\n255\n  9\t\t8\r\n7\n\n6   "), 2, 2, 1, CS_GRAY, 8, {9, 8, 7, 6}},
        {"P3 text ends early: the rest stays 0", text("P3 2 1 255 1 2 3 4"), 2, 1, 3, CS_RGB, 24, {3, 2, 1, 0, 0, 4}},
        {"P2 ends at a non-number", text("P2 3 1 255 5 x 6"), 3, 1, 1, CS_GRAY, 8, {5, 0, 0}},
        {"P5 data end early", concat(text("P5 2 2 255 "), {1, 2, 3}), 2, 2, 1, CS_GRAY, 8, {1, 2, 3, 0}},
        {"P6 data end inside a pixel", concat(text("P6 2 1 255 "), {1, 2, 3, 4}), 2, 1, 3, CS_RGB, 24,
         {3, 2, 1, 0, 0, 4}},
        {"the type comes from the file, not the name", concat(text("P6 1 1 255 "), {1, 2, 3}), 1, 1, 3, CS_RGB, 24,
         {3, 2, 1}},
    };
    for (const Case &c : cases) {
        Image img;
        // Every case uses a .pgm name, so the P6 cases show that the form comes from the magic.
        ASSERT_EQ(decode_stream(img, "x.pgm", c.file), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.Width, c.width) << c.what;
        EXPECT_EQ(img.rec.Height, c.height) << c.what;
        // LineWidth is expected to equal the width for grey and colour alike.
        EXPECT_EQ(img.rec.LineWidth, c.width) << c.what;
        EXPECT_EQ(img.rec.Components, c.components) << c.what;
        EXPECT_EQ(img.rec.ColorSpace, c.colorSpace) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
    }
}

TEST(Ppm, EveryMaximumValueGivesTheRightLevels) {
    // Levels are v * 255 / maximum (integer division): stored directly for
    // colour and for grey maximums of 128 and more, or through a grey ramp
    // palette of maximum + 1 entries below that.  Samples above the maximum
    // count as the maximum.
    struct Case {
        const char *what;
        Bytes file;
        uint32_t bits;
        Bytes levels; // R, G, B after the palette
    };
    auto grey = [](std::initializer_list<uint8_t> v) {
        Bytes out;
        for (uint8_t x : v)
            out.insert(out.end(), 3, x);
        return out;
    };
    // Maximum 127 gives 64 * 255 / 127 = 128 at 7 bits, while maximum 128 gives 64 * 255 / 128 =
    // 127 at 8 bits. Above 255, samples are two bytes, high first, so 0x01F4 is 500 of 1000,
    // giving 127. The 9 under maximum 1 and the 70000 under 65535 clamp to the maximum.
    const Case cases[] = {
        {"grey, maximum 1", concat(text("P5 3 1 1\n"), {0, 1, 9}), 1, grey({0, 255, 255})},
        {"grey, maximum 2 needs 2 bits", concat(text("P5 3 1 2\n"), {0, 1, 2}), 2, grey({0, 127, 255})},
        {"grey, maximum 3", concat(text("P5 4 1 3\n"), {0, 1, 2, 3}), 2, grey({0, 85, 170, 255})},
        {"grey, maximum 15", concat(text("P5 3 1 15\n"), {0, 7, 15}), 4, grey({0, 119, 255})},
        {"grey, maximum 127", concat(text("P5 2 1 127\n"), {64, 127}), 7, grey({128, 255})},
        {"grey, maximum 128", concat(text("P5 2 1 128\n"), {64, 128}), 8, grey({127, 255})},
        {"grey, maximum 200: 100 becomes 127", concat(text("P5 3 1 200\n"), {100, 200, 255}), 8, grey({127, 255, 255})},
        {"grey, maximum 256: two bytes a sample", concat(text("P5 2 1 256\n"), {0, 128, 1, 0}), 8, grey({127, 255})},
        {"grey, maximum 1000", concat(text("P5 2 1 1000\n"), {0x01, 0xF4, 0x03, 0xE8}), 8, grey({127, 255})},
        {"grey, maximum 65535", concat(text("P5 2 1 65535\n"), {0x80, 0x00, 0xFF, 0xFF}), 8, grey({127, 255})},
        {"text grey, maximum 65535", text("P2 2 1 65535\n32768 70000\n"), 8, grey({127, 255})},
        {"text grey, maximum 1", text("P2 3 1 1\n0 1 7\n"), 1, grey({0, 255, 255})},
        {"colour, maximum 1", concat(text("P6 2 1 1\n"), {1, 0, 1, 0, 1, 0}), 24, {255, 0, 255, 0, 255, 0}},
        {"colour, maximum 15", concat(text("P6 1 1 15\n"), {15, 7, 0}), 24, {255, 119, 0}},
        {"colour, maximum 65535",
         concat(text("P6 1 1 65535\n"), {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01}), 24, {255, 127, 0}},
        {"text colour, maximum 3", text("P3 1 1 3\n3 1 0\n"), 24, {255, 85, 0}},
    };
    for (const Case &c : cases) {
        Image img;
        ASSERT_EQ(decode_stream(img, "m.ppm", c.file), 1) << c.what << ": " << err_text();
        // For grey, BitsPerPixel is the fewest bits that hold the maximum, up to 8. Colour is 24
        // whatever the maximum.
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        EXPECT_EQ(img.rgb(), c.levels) << c.what;
    }
}

TEST(Ppm, Failures) {
    struct Case {
        const char *what;
        Bytes file;
        const char *message;
    };
    const Case cases[] = {
        {"empty file", {}, "Not a PPM file!"},
        {"Q6", text("Q6 1 1 255\n"), "Not a PPM file!"},
        {"P alone", text("P"), "Not a recognized PPM file!"},
        {"P1 (bit map)", text("P1 1 1\n1\n"), "Not a recognized PPM file!"},
        {"P4 (bit map)", text("P4 8 1\n\xFF"), "Not a recognized PPM file!"},
        {"P7 (PAM)", text("P7\nWIDTH 1\n"), "Not a recognized PPM file!"},
        {"maximum 0", text("P5 1 1 0\n\x01"), "Invalid maximum sample value"},
        {"maximum 65536", text("P5 1 1 65536\n\x01\x01"), "Invalid maximum sample value"},
        {"no maximum", text("P5 1 1"), "Invalid maximum sample value"},
        {"width 0", text("P5 0 1 255\n"), "Couldn't alloc bitmap memory"},
        {"no numbers at all", text("P6"), "Invalid maximum sample value"},
        {"100000 x 100000", text("P5 100000 100000 255\n"), "Couldn't alloc bitmap memory"},
        {"a width beyond 32 bits", text("P6 99999999999 1 255\n"), "Couldn't alloc bitmap memory"},
    };
    for (const Case &c : cases) {
        Image img;
        EXPECT_EQ(decode_stream(img, "f.ppm", c.file), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_PPM") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
}

TEST(Ppm, InfoReadsTheHeader) {
    TempDir dir;
    struct Case {
        const char *header;
        int32_t ok;
        uint32_t width, height, bits;
    };
    const Case cases[] = {
        {"P6\n640 480\n255\n", 1, 640, 480, 24},
        {"P5 3 2 255 ", 1, 3, 2, 8},
        {"P2 3 2 15\n", 1, 3, 2, 4},
        {"P3 3 2 15\n", 1, 3, 2, 12},
        {"P5 3 2 65535 ", 1, 3, 2, 16},
        {"P6 3 2 65535 ", 1, 3, 2, 48},
        {"P5 3 2 2 ", 1, 3, 2, 2},
        {"P6\n# a comment\n# and another\n7\t5\r\n255\n", 1, 7, 5, 24},
        {"P4 8 1\n", 0, 0, 0, 0},
        {"Q6 1 1 255\n", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("i.ppm");
        // Only the header is written, because RI_INFO reads no pixel data here.
        write_text(path, c.header);
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        ASSERT_EQ(RI_INFO(&info), c.ok) << c.header;
        // Refused headers leave the fields unchecked.
        if (!c.ok)
            continue;
        EXPECT_EQ(info.Width, c.width) << c.header;
        EXPECT_EQ(info.Height, c.height) << c.header;
        EXPECT_EQ(info.BitsPerPixel, c.bits) << c.header;
    }
    // A comment longer than any read block.
    std::string path = dir.file("long.pgm");
    write_text(path, "P5\n#" + std::string(5000, 'c') + "\n12 34\n255\n");
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    ASSERT_EQ(RI_INFO(&info), 1);
    EXPECT_EQ(info.Width, 12u);
    EXPECT_EQ(info.Height, 34u);
}

TEST(Ppm, TruncatedFilesDecodeWhatIsThere) {
    // The picture is used as 13 × 9 RGB samples; grey takes its first 13 × 9 bytes.
    Bytes rgb = picture(13, 9, 0);
    Bytes grey(rgb.begin(), rgb.begin() + 13 * 9);
    truncation_sweep("t.ppm", concat(text("P6\n13 9\n255\n"), rgb), "decode_PPM", true);
    truncation_sweep("t.pgm", concat(text("P5\n# comment\n13 9\n255\n"), grey), "decode_PPM", true);
    Bytes wide;
    // Each byte v becomes a 16-bit sample, high byte v and low byte v*3 modulo 256.
    for (uint8_t v : rgb) {
        wide.push_back(v);
        wide.push_back((uint8_t)(v * 3));
    }
    truncation_sweep("t16.ppm", concat(text("P6 13 9 65535\n"), wide), "decode_PPM", true);
    std::string plain = "P3\n13 9\n255\n";
    // plain.size() % 17 places the line breaks at uneven points among the numbers.
    for (uint8_t v : rgb)
        plain += std::to_string(v) + ((plain.size() % 17) ? " " : "\n");
    // A cut number reads as a smaller one: no byte-for-byte check here.
    truncation_sweep("t.ppm", text(plain), "decode_PPM", false);
}

namespace {

// The levels the decoder gives a sample v of maximum m.
std::function<uint8_t(uint32_t)> scaled(uint32_t m) {
    // Clamps to m, then scales with integer division: for m 1000 and v 500, this gives 127500 /
    // 1000 = 127. m must be at least 1.
    return [m](uint32_t v) { return (uint8_t)(std::min(v, m) * 255 / m); };
}

// The decoder's levels for the samples of `ref` (a netpbm reading of a
// file of maximum `maximum`), as R, G, B.
Bytes expected_levels(const Pnm &ref, uint32_t maximum) {
    auto level = scaled(maximum);
    Bytes out;
    // Samples of a maximum above 255 take two bytes, high first, as netpbm writes them.
    size_t bytes = maximum > 255 ? 2 : 1;
    for (size_t i = 0; i + bytes <= ref.data.size(); i += bytes) {
        uint32_t v = bytes == 2 ? (uint32_t)ref.data[i] << 8 | ref.data[i + 1] : ref.data[i];
        // A grey sample fills all three channels; a colour sample fills one.
        out.insert(out.end(), ref.channels == 1 ? 3 : 1, level(v));
    }
    return out;
}

// Decodes `path` and compares its levels with those of `ref`, netpbm's
// reading of the same samples.
void expect_levels(const std::string &path, const Pnm &ref, uint32_t maximum, const TempDir &dir,
                   const std::string &what) {
    // A reference of another maximum would be scaled by the wrong divisor.
    ASSERT_EQ(ref.maxval, maximum) << what;
    Bytes expected = expected_levels(ref, maximum);
    Image img;
    ASSERT_EQ(decode_path(img, path), 1) << what << ": " << err_text();
    ASSERT_EQ(img.rec.Width, ref.width) << what;
    ASSERT_EQ(img.rec.Height, ref.height) << what;
    // first_difference returns -1 when the buffers match.
    EXPECT_EQ(first_difference(img.rgb(), expected), -1) << what;
    // For 8-bit colour, pxconv's raw output is compared too. Its samples run blue, green, red,
    // hence the swap.
    if (maximum == 255 && img.rec.Components == 3) {
        Pnm raw;
        ASSERT_TRUE(pxconv_raw(path, dir, raw)) << what;
        EXPECT_EQ(raw.data, swap_rb(expected)) << what << " (pxconv --raw)";
    }
}

} // namespace

TEST(PpmCrossCheck, NetpbmMaximumValuesAndTextForms) {
    // pamdepth writes each maximum value (rounding the samples its way) and
    // pnmtoplainpnm the text forms of the same samples; netpbm's ppmtoppm
    // reads each binary file back.  The decoder's levels must be those
    // samples scaled by v * 255 / maximum.
    PX_REQUIRE_TOOL("pamdepth");
    PX_REQUIRE_TOOL("pnmtoplainpnm");
    TempDir dir;
    const uint32_t maximums[] = {1, 2, 3, 15, 100, 127, 128, 200, 255, 256, 1000, 4095, 65535};
    // The maximums that also get a text form.
    auto has_text = [](uint32_t m) { return m == 1 || m == 2 || m == 15 || m == 255 || m == 1000 || m == 65535; };
    for (const Size &z : awkward_sizes()) {
        write_pnm(dir.file("in.ppm"), z.width, z.height, 3, picture(z.width, z.height, 0));
        // One shell makes every file of this size.
        std::string script = "cd " + shq(dir.path) + " && ppmtopgm in.ppm > in.pgm";
        for (uint32_t m : maximums) {
            std::string n = std::to_string(m);
            for (const char *kind : {"ppm", "pgm"}) {
                std::string bin = std::string("b") + n + "." + kind;
                // Every command is chained with &&, so any failing tool makes the whole script
                // return nonzero.
                script += " && pamdepth " + n + " in." + kind + " > " + bin + " && ppmtoppm < " + bin + " > " + bin +
                          ".ref";
                if (has_text(m))
                    script += std::string(" && pnmtoplainpnm ") + bin + " > t" + n + "." + kind;
            }
        }
        ASSERT_EQ(run("(" + script + ") 2>/dev/null"), 0) << dims(z);
        for (uint32_t m : maximums)
            for (const char *kind : {"ppm", "pgm"}) {
                std::string n = std::to_string(m);
                std::string what = std::string(kind) + " maximum " + n + " " + dims(z);
                Pnm ref;
                std::string bin = dir.file("b" + n + "." + kind);
                // The reference is netpbm's own reading of the binary file that pamdepth wrote.
                ASSERT_TRUE(read_pnm(bin + ".ref", ref)) << what;
                expect_levels(bin, ref, m, dir, what + " binary");
                if (!has_text(m))
                    continue;
                std::string plain = dir.file("t" + n + "." + kind);
                if (m == 1 && std::string(kind) == "pgm") {
                    // netpbm writes a two-level grey map as a bit map (P1).
                    Image img;
                    EXPECT_EQ(decode_path(img, plain), 0) << what;
                    EXPECT_EQ(err_text(), "Not a recognized PPM file!") << what;
                    continue;
                }
                expect_levels(plain, ref, m, dir, what + " text");
            }
    }
}

TEST(PpmCrossCheck, PillowWriter) {
    // Pillow writes 8-bit P5/P6 and 16-bit P5 (maximum 65535); netpbm reads
    // them back.
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (/usr/bin/python3 with PIL) is not installed";
    TempDir dir;
    std::vector<PillowJob> jobs;
    for (const Size &z : awkward_sizes()) {
        std::string in = dir.file("in-" + dims(z) + ".ppm");
        write_pnm(in, z.width, z.height, 3, picture(z.width, z.height, 0));
        jobs.push_back({in, dir.file("rgb-" + dims(z) + ".ppm"), "im.convert('RGB')", ""});
        jobs.push_back({in, dir.file("l-" + dims(z) + ".pgm"), "im.convert('L')", ""});
        // v * 257 spreads 0 to 255 over 0 to 65535; for example, 255 gives 65535.
        jobs.push_back({in, dir.file("i16-" + dims(z) + ".pgm"), "im.convert('L').point(lambda v: v * 257, 'I')",
                        ""});
    }
    ASSERT_TRUE(pillow_write(jobs, dir));
    for (const PillowJob &j : jobs) {
        Pnm ref;
        // netpbm reads each Pillow file back, and that reading is the reference.
        ASSERT_EQ(run("ppmtoppm < " + shq(j.output) + " > " + shq(j.output + ".netpbm") + " 2>/dev/null"), 0);
        ASSERT_TRUE(read_pnm(j.output + ".netpbm", ref)) << j.output;
        // Files named i16 carry maximum 65535; the rest carry 255.
        expect_levels(j.output, ref, j.output.find("/i16-") != std::string::npos ? 65535 : 255, dir, j.output);
    }
}
