// MacPaint decoder: the header search over 128-byte MacBinary headers,
// PackBits rows, white = 0, short data, the header reader, files made by
// netpbm's pbmtomacp checked against macptopbm, and the real samples.
#include <string.h>

#include <string>
#include <vector>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

constexpr uint32_t kWidth = 576, kHeight = 720, kRowBytes = 72;

// The 51840 bytes of a page: stripes, a diagonal and some noise.
Bytes test_page() {
    Bytes page(kRowBytes * kHeight, 0);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t i = 0; i < kRowBytes; ++i) {
            uint8_t v = 0;
            if (y % 40 < 4)
                v = 0xFF;
            else if (i == (y / 8) % kRowBytes)
                v = (uint8_t)(0x80 >> (y % 8));
            else if ((y * 31 + i * 7) % 23 == 0)
                v = (uint8_t)(y * 5 + i);
            page[y * kRowBytes + i] = v;
        }
    return page;
}

Bytes pack_page(const Bytes &page) {
    Bytes out;
    for (uint32_t y = 0; y < kHeight; ++y) {
        Bytes row = packbits(&page[y * kRowBytes], kRowBytes);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A 512-byte MacPaint header: version number, then patterns (left zero
// here apart from a few bytes).
Bytes macpaint_header(uint8_t version) {
    Bytes h(512, 0);
    h[3] = version;
    h[4] = 0xAA;
    h[100] = 0x55;
    return h;
}

// A 128-byte MacBinary header: version 0, the file name, type and creator.
Bytes macbinary(const std::string &name, bool typed = true) {
    Bytes h(128, 0);
    h[1] = (uint8_t)name.size();
    memcpy(&h[2], name.data(), name.size());
    if (typed) {
        memcpy(&h[65], "PNTG", 4);
        memcpy(&h[69], "MPNT", 4);
    }
    h[83] = 0x12; // data fork length, as a real header has it
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Page bytes (1 bit a pixel, set = black) to the decoder's pixels.
Bytes expand(const Bytes &page) {
    Bytes px;
    px.reserve(page.size() * 8);
    for (uint8_t b : page)
        for (int bit = 7; bit >= 0; --bit)
            px.push_back((uint8_t)((b >> bit) & 1));
    return px;
}

// ---- header search ---------------------------------------------------------

TEST(Mac, HeaderSearchOverMacBinaryHeaders) {
    Bytes page = test_page();
    Bytes packed = pack_page(page);
    Bytes head = macpaint_header(2);
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"plain file, version 2: data from 512", concat({head, packed})},
        {"version 0", concat({macpaint_header(0), packed})},
        {"version 3", concat({macpaint_header(3), packed})},
        {"one MacBinary header: data from 640", concat({macbinary("PICTURE"), head, packed})},
        {"MacBinary header without file type, found by its version byte",
         concat({macbinary("PICTURE", false), head, packed})},
        {"MacBinary header of a one-letter name (byte 3 is 0), found by its type",
         concat({macbinary("A"), macpaint_header(0), packed})},
        {"two MacBinary headers: data from 768", concat({macbinary("OUTER"), macbinary("INNER"), head, packed})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        ASSERT_EQ(decode_stream(img, "page.mac", c.file), 1) << err_text();
        EXPECT_EQ(img.pixels(), expand(page));
    }
}

// No block carries a MacPaint version byte: the search stops once fewer than
// 640 bytes remain and decodes from 512 bytes after that position.
TEST(Mac, SearchStopsWhenFewerThan640BytesRemain) {
    Bytes filler(256 + 512, 0x41);
    Bytes packed = {0x81, 0xFF, 0x81, 0xFF}; // 256 black bytes
    Bytes file = concat({filler, packed});   // the search stops at 256
    Image img;
    ASSERT_EQ(decode_stream(img, "stop.mac", file), 1);
    Bytes page(kRowBytes * kHeight, 0);
    memset(page.data(), 0xFF, 256);
    EXPECT_EQ(img.pixels(), expand(page));
}

// ---- pixels ----------------------------------------------------------------

TEST(Mac, PageOfZeroBytesIsAllWhite) {
    Bytes zeros(kRowBytes * kHeight, 0);
    Image img;
    g_log.reset();
    ASSERT_EQ(decode_stream(img, "white.mac", concat({macpaint_header(2), pack_page(zeros)})), 1);
    EXPECT_EQ(img.rec.Width, kWidth);
    EXPECT_EQ(img.rec.LineWidth, kWidth);
    EXPECT_EQ(img.rec.Height, kHeight);
    EXPECT_EQ(img.rec.BitsPerPixel, 1u);
    EXPECT_EQ(img.rec.Components, 1u);
    EXPECT_EQ(img.rec.Colors, 2u);
    EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 6), (Bytes{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(img.pixels(), Bytes(kWidth * kHeight, 0));
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Decoding"});
}

TEST(Mac, RunsAcrossRowsAndOverlongRuns) {
    // One repeat run of 128 covers a row and a part of the next; a last run
    // that reaches past the page is cut at its end.
    Bytes packed;
    for (int i = 0; i < 405; ++i) // 405 x 128 = 51840
        packed.insert(packed.end(), {0x81, (uint8_t)(i & 1 ? 0xF0 : 0x0F)});
    packed.insert(packed.end(), {0x81, 0xFF});
    Bytes page(kRowBytes * kHeight);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = (i / 128) & 1 ? 0xF0 : 0x0F;
    Image img;
    ASSERT_EQ(decode_stream(img, "runs.mac", concat({macpaint_header(2), packed})), 1);
    EXPECT_EQ(img.pixels(), expand(page));
}

TEST(Mac, ShortDataLeavesTheRestWhite) {
    Bytes page = test_page();
    Bytes packed = pack_page(page);
    // Whole rows up to row 100.
    size_t cut = 0;
    for (uint32_t y = 0; y < 100; ++y)
        cut += packbits(&page[y * kRowBytes], kRowBytes).size();
    Image img;
    ASSERT_EQ(decode_stream(img, "short.mac", concat({macpaint_header(2), Bytes(packed.begin(), packed.begin() + (long)cut)})),
              1);
    Bytes expect = page;
    std::fill(expect.begin() + 100 * kRowBytes, expect.end(), 0);
    EXPECT_EQ(img.pixels(), expand(expect));
}

// Every prefix decodes (short data is no error of this format); the rows the
// prefix holds come out right.  The sanitizer build checks the bounds.
TEST(Mac, TruncatedFilesDecodeWhatIsThere) {
    Bytes page = test_page();
    Bytes packed = pack_page(page);
    std::vector<size_t> rowEnds; // packed offset after each row
    size_t at = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        rowEnds.push_back(at += packbits(&page[y * kRowBytes], kRowBytes).size());
    const Bytes file = concat({macpaint_header(2), packed});
    Bytes expectPx = expand(page);
    for (size_t len = 0; len <= file.size(); len += (len < 700 ? 1 : 37)) {
        Image img;
        ASSERT_EQ(decode_stream(img, "cut.mac", Bytes(file.begin(), file.begin() + (long)len)), 1) << len;
        size_t rows = 0;
        while (rows < kHeight && 512 + rowEnds[rows] <= len)
            ++rows;
        Bytes got = img.pixels();
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + (long)(rows * kWidth), expectPx.begin())) << len;
    }
    // With a MacBinary header in front, every length as well.
    const Bytes wrapped = concat({macbinary("PICTURE"), file});
    for (size_t len = 0; len <= wrapped.size(); len += (len < 800 ? 3 : 41)) {
        Image img;
        ASSERT_EQ(decode_stream(img, "cut.mac", Bytes(wrapped.begin(), wrapped.begin() + (long)len)), 1) << len;
    }
}

// ---- header reader ---------------------------------------------------------

TEST(Mac, InfoAnswersForFilesLongerThanTheHeader) {
    TempDir dir;
    const std::pair<size_t, bool> cases[] = {{513, true}, {51840 + 512, true}, {512, false}, {0, false}};
    for (const auto &[size, ok] : cases) {
        std::string path = dir.file("info.mac");
        write_file(path, Bytes(size, 0));
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        init_engine();
        ASSERT_EQ(RI_INFO(&info), ok ? 1 : 0) << size;
        if (ok) {
            EXPECT_EQ(info.Width, kWidth);
            EXPECT_EQ(info.Height, kHeight);
            EXPECT_EQ(info.BitsPerPixel, 1u);
        }
    }
}

// ---- independent tools -----------------------------------------------------

// macptopbm's picture as the decoder's pixels (black = 1).
bool macptopbm_pixels(const TempDir &dir, const std::string &path, Bytes &out) {
    std::string ref = dir.file("ref.pgm");
    if (run("macptopbm " + shq(path) + " 2>/dev/null | pbmtopgm 1 1 > " + shq(ref)) != 0)
        return false;
    Pnm p;
    if (!read_pnm(ref, p) || p.width != kWidth || p.height != kHeight)
        return false;
    out.clear();
    for (uint8_t v : p.data)
        out.push_back(v == 0 ? 1 : 0);
    return true;
}

TEST(MacTools, PbmtomacpPagesMatchMacptopbm) {
    PX_REQUIRE_TOOL("pbmtomacp");
    PX_REQUIRE_TOOL("macptopbm");
    PX_REQUIRE_TOOL("pbmtopgm");
    TempDir dir;
    Bytes pbm = {'P', '4', '\n', '5', '7', '6', ' ', '7', '2', '0', '\n'};
    Bytes page = test_page();
    pbm.insert(pbm.end(), page.begin(), page.end());
    write_file(dir.file("in.pbm"), pbm);
    ASSERT_EQ(run("pbmtomacp " + shq(dir.file("in.pbm")) + " > " + shq(dir.file("plain.mac")) + " 2>/dev/null"), 0);
    Bytes plain = read_file(dir.file("plain.mac"));
    write_file(dir.file("wrapped.mac"), concat({macbinary("PAGE ONE"), plain}));

    for (const char *name : {"plain.mac", "wrapped.mac"}) {
        SCOPED_TRACE(name);
        Bytes expect;
        ASSERT_TRUE(macptopbm_pixels(dir, dir.file(name), expect));
        EXPECT_EQ(expect, expand(page)) << "macptopbm reads back what pbmtomacp wrote";
        Image img;
        ASSERT_TRUE(decode_file(img, dir.file(name))) << err_text();
        EXPECT_EQ(img.pixels(), expect);
    }
}

TEST(MacReal, SamplesDecodeToWhatMacptopbmShows) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("macptopbm");
    PX_REQUIRE_TOOL("pbmtopgm");
    TempDir dir;
    std::string real = shared_dir() + "/corpus/real/";
    int files = 0;
    for (const std::string &name : real_files({"mac-"})) {
        SCOPED_TRACE(name);
        ++files;
        Bytes expect;
        ASSERT_TRUE(macptopbm_pixels(dir, real + name, expect));
        Image img;
        ASSERT_TRUE(decode_file(img, real + name)) << err_text();
        expect_info_matches(real + name, img);
        EXPECT_EQ(img.pixels(), expect);
    }
    EXPECT_GE(files, 3) << "mac-* samples expected in " << real;
}

} // namespace
