// Sun raster decoder: row padding, colour maps and colour spaces, refused
// types, the header reader, and cross-checks against files written by
// netpbm, FFmpeg and ImageMagick and the real files.
#include "engine.h"
#include "support/pcxtga_check.h"
#include "support/test_support.h"

using namespace pxtest;
using namespace pcxtga;

namespace {

// The defaults are a 1x1, 8-bit, type 1 picture with no map, under the magic number the decoder
// accepts. Tests change single fields from these.
struct RasSpec {
    uint32_t magic = 0x59A66A95;
    uint32_t width = 1, height = 1, depth = 8;
    uint32_t type = 1;
    uint32_t mapType = 0;
};


// A Sun raster file: header, colour map (its length is the map's size) and
// pixel data exactly as given.
Bytes ras_file(const RasSpec &s, const Bytes &map, const Bytes &data) {
    Bytes f;
    // Eight big-endian 32-bit words form a 32-byte header: magic, width, height, depth, data
    // length, type, map type and map length. The data length and map length come from the buffers
    // passed in.
    put32be(f, s.magic);
    put32be(f, s.width);
    put32be(f, s.height);
    put32be(f, s.depth);
    put32be(f, (uint32_t)data.size());
    put32be(f, s.type);
    // The map type stays as given (0 by default) even when a map follows. The colour-map tests
    // still expect the map to be read, so the decoder goes by the map length.
    put32be(f, s.mapType);
    put32be(f, (uint32_t)map.size());
    for (uint8_t b : map)
        f.push_back(b);
    for (uint8_t b : data)
        f.push_back(b);
    return f;
}

RasSpec ras_header(uint32_t depth, uint32_t width, uint32_t height) {
    RasSpec s;
    s.depth = depth;
    s.width = width;
    s.height = height;
    return s;
}

} // namespace

TEST(Ras, RowsAndPadding) {
    struct Case {
        const char *what;
        RasSpec s;
        Bytes data;
        uint32_t lineWidth;
        Bytes pixels; // as stored
    };
    // Rows are padded to an even byte count. A 1-bit row of 20 pixels takes 3 bytes padded to 4,
    // an 8-bit row of 3 takes 4, and a 24-bit row of 3 takes 9 padded to 10; the bytes marked 99
    // are the padding. In the first case 0xF0 0x0F 0xA0 gives the 20 bits 11110000 00001111 1010,
    // and the fourth byte of the row is skipped.
    const Case cases[] = {
        {"1-bit, 20 wide: 4-byte rows, line width 32", ras_header(1, 20, 2), {0xF0, 0x0F, 0xA0, 0xFF, 0x80, 0, 0x10, 0},
         32, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0,
              1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"8-bit, 3 wide: 4-byte rows", ras_header(8, 3, 2), {1, 2, 3, 99, 4, 5, 6, 99}, 3, {1, 2, 3, 4, 5, 6}},
        {"8-bit, 4 wide: no padding", ras_header(8, 4, 2), {1, 2, 3, 4, 5, 6, 7, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"24-bit, 3 wide: 10-byte rows, stored blue first", ras_header(24, 3, 2),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 99, 11, 12, 13, 14, 15, 16, 17, 18, 19, 99}, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"24-bit, 2 wide: no padding", ras_header(24, 2, 1), {1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 4, 5, 6}},
        {"data end inside a row", ras_header(8, 3, 2), {1, 2, 3, 99, 4}, 3, {1, 2, 3, 4, 0, 0}},
        {"1-bit data end inside a row", ras_header(1, 20, 2), {0xFF, 0xFF, 0xFF, 0, 0x80}, 32,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Pixels missing because the data ends early come back as 0. The 24-bit bytes are returned in
    // stored order, not reordered.
    for (const Case &c : cases) {
        Image img;
        ASSERT_EQ(decode_stream(img, "r.ras", ras_file(c.s, {}, c.data)), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.LineWidth, c.lineWidth) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.s.depth) << c.what;
        // Only 24-bit pictures have three components. The 1-bit and 8-bit ones are
        // single-component, palette or grey.
        EXPECT_EQ(img.rec.Components, c.s.depth == 24 ? 3u : 1u) << c.what;
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
    }
}

TEST(Ras, ColourMapsAndColourSpaces) {
    struct Case {
        const char *what;
        uint32_t depth;
        Bytes map;
        uint32_t colorSpace;
        Bytes entries01; // palette entries 0 and 1
    };
    // The map is stored as planes: all reds, then all greens, then all blues. A 6-byte map
    // therefore holds two entries, so {10, 20 | 30, 40 | 50, 60} gives entry 0 = (10, 30, 50).
    // Without a map, 1-bit pictures get white then black, and 8-bit pictures get the grey ramp (i,
    // i, i). 768 bytes is the full 256 entries.
    const Case cases[] = {
        {"map planes interleaved into entries", 8, {10, 20, 30, 40, 50, 60}, CS_RGB, {10, 30, 50, 20, 40, 60}},
        {"1-bit with a map", 1, {1, 2, 3, 4, 5, 6}, CS_RGB, {1, 3, 5, 2, 4, 6}},
        {"1-bit without a map: 1 bits are black", 1, {}, CS_RGB, {255, 255, 255, 0, 0, 0}},
        {"8-bit without a map: grey", 8, {}, CS_GRAY, {0, 0, 0, 1, 1, 1}},
        {"24-bit without a map: RGB", 24, {}, CS_RGB, {0, 0, 0, 0, 0, 0}},
        {"a map of 768 bytes", 8, Bytes(768, 9), CS_RGB, {9, 9, 9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        Image img;
        ASSERT_EQ(decode_stream(img, "m.ras", ras_file(ras_header(c.depth, 2, 1), c.map, Bytes(6, 0))), 1)
            << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.ColorSpace, c.colorSpace) << c.what;
        EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 6), c.entries01) << c.what;
    }
    // The map is not pixel data: the pixels start after it.
    Image img;
    // If the map were taken as pixel data, the pixels would read 1, 2.
    ASSERT_EQ(decode_stream(img, "p.ras", ras_file(ras_header(8, 2, 1), {1, 2, 3, 4, 5, 6}, {7, 8})), 1);
    EXPECT_EQ(img.pixels(), (Bytes{7, 8}));
}

TEST(Ras, Failures) {
    struct Case {
        const char *what;
        RasSpec s;
        size_t mapLength;
        const char *message;
    };
    RasSpec badMagic = ras_header(8, 2, 2);
    // The byte-reversed magic number is refused with the same type message, not read as the other
    // byte order.
    badMagic.magic = 0x956AA659; // little-endian writers' mistake
    RasSpec old = ras_header(8, 2, 2);
    old.type = 0;
    RasSpec rle = ras_header(8, 2, 2);
    rle.type = 2;
    RasSpec rgb = ras_header(24, 2, 2);
    rgb.type = 3;
    // A map over 768 bytes gets its own message. Zero or huge sizes, including 2^32 - 1 in either
    // direction, fail the allocation and do not wrap to a small buffer.
    const Case cases[] = {
        {"bad magic number", badMagic, 0, "Unknown/unsupported RAS type!"},
        {"depth 4", ras_header(4, 2, 2), 0, "Unknown/unsupported RAS type!"},
        {"depth 32", ras_header(32, 2, 2), 0, "Unknown/unsupported RAS type!"},
        {"old type 0", old, 0, "Unknown/unsupported RAS type!"},
        {"run-length type 2", rle, 0, "Unknown/unsupported RAS type!"},
        {"RGB type 3", rgb, 0, "Unknown/unsupported RAS type!"},
        {"a map of 771 bytes", ras_header(8, 2, 2), 771, "Too large colormap"},
        {"width 0", ras_header(8, 0, 2), 0, "Couldn't alloc bitmap memory"},
        {"70000 x 70000 x 3", ras_header(24, 70000, 70000), 0, "Couldn't alloc bitmap memory"},
        {"1-bit, width 2^32 - 1", ras_header(1, 0xFFFFFFFF, 1), 0, "Couldn't alloc bitmap memory"},
        {"8-bit, height 2^32 - 1", ras_header(8, 1, 0xFFFFFFFF), 0, "Couldn't alloc bitmap memory"},
    };
    for (const Case &c : cases) {
        Image img;
        EXPECT_EQ(decode_stream(img, "f.ras", ras_file(c.s, Bytes(c.mapLength, 0), Bytes(16, 0))), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_RAS") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        // Every failure must leave no bitmap behind.
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
    Image empty;
    // An empty stream has no magic number, so it is reported as an unknown type.
    EXPECT_EQ(decode_stream(empty, "e.ras", {}), 0);
    EXPECT_EQ(err_text(), "Unknown/unsupported RAS type!");
}

TEST(Ras, InfoAcceptsWhatTheDecoderAccepts) {
    TempDir dir;
    struct Case {
        RasSpec s;
        int32_t ok;
    };
    RasSpec rle = ras_header(8, 300, 200);
    rle.type = 2;
    // The files hold only a header and no data, so this checks that RI_INFO accepts and refuses
    // the same depths and types as the decoder: 1, 8 and 24 bits of type 1 pass, while 32 bits and
    // type 2 do not.
    const Case cases[] = {
        {ras_header(1, 300, 200), 1}, {ras_header(8, 300, 200), 1}, {ras_header(24, 300, 200), 1}, {ras_header(32, 300, 200), 0}, {rle, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("i.sun");
        write_file(path, ras_file(c.s, {}, {}));
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        ASSERT_EQ(RI_INFO(&info), c.ok) << c.s.depth << " type " << c.s.type;
        if (!c.ok)
            continue;
        EXPECT_EQ(info.Width, 300u);
        EXPECT_EQ(info.Height, 200u);
        EXPECT_EQ(info.BitsPerPixel, c.s.depth);
    }
    std::string path = dir.file("short.ras");
    // 31 bytes is one byte short of the 32-byte header.
    write_file(path, Bytes(31, 0));
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    EXPECT_EQ(RI_INFO(&info), 0);
}

TEST(Ras, HostileHeadersNeverCrash) {
    Bytes map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = (uint8_t)i;
    // Each map byte holds its own index modulo 256, so every entry is different.
    Bytes base = ras_file(ras_header(8, 7, 5), map, picture(7, 5, 0));
    const uint8_t values[] = {0, 1, 2, 3, 8, 0x18, 0x20, 0x7F, 0x80, 0xFF};
    // Every header byte after the magic number is set to each edge value in turn. The test only
    // requires that nothing crashes and that any refusal comes from decode_RAS; a decode that
    // succeeds is not checked.
    for (size_t at = 4; at < 32; ++at)
        for (uint8_t v : values) {
            Bytes f = base;
            f[at] = v;
            Image img;
            if (!decode_stream(img, "h.ras", f)) {
                EXPECT_EQ(err_name(), "decode_RAS") << at << "=" << (int)v;
            }
        }
}

TEST(Ras, TruncatedFilesDecodeWhatIsThere) {
    Bytes data = picture(13, 9, 0);
    Bytes map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = (uint8_t)(i * 3);
    // The data lengths are whole padded rows. At 13 pixels wide, a 1-bit row is 2 bytes (18 for 9
    // rows), an 8-bit row is 13 padded to 14, and a 24-bit row is 39 padded to 40.
    truncation_sweep("t1.ras", ras_file(ras_header(1, 13, 9), {}, Bytes(data.begin(), data.begin() + 18)), "decode_RAS",
                     true);
    truncation_sweep("t8.ras", ras_file(ras_header(8, 13, 9), map, Bytes(data.begin(), data.begin() + 14 * 9)), "decode_RAS",
                     true);
    truncation_sweep("t24.ras", ras_file(ras_header(24, 13, 9), {}, Bytes(data.begin(), data.begin() + 40 * 9)),
                     "decode_RAS", true);
}

TEST(RasCrossCheck, NetpbmAndFfmpegWriters) {
    // rasttopnm shows 1-bit rasters without a map with their 1 bits black,
    // as the decoder does.
    PX_REQUIRE_TOOL("pnmtorast");
    PX_REQUIRE_TOOL("rasttopnm");
    PX_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const Size &z : awkward_sizes()) {
        write_pnm(dir.file("in.ppm"), z.width, z.height, 3, picture(z.width, z.height, 0));
        write_pnm(dir.file("few.ppm"), z.width, z.height, 3, picture(z.width, z.height, 40));
        // netpbm writes four standard rasters: 24-bit, colour-mapped from the few-colour picture,
        // grey, and 1-bit. A PBM copy is also made for FFmpeg's 1-bit output.
        std::string script = "cd " + shq(dir.path) +
                             " && pnmtorast -standard in.ppm > n24.ras"
                             " && pnmtorast -standard few.ppm > n8.ras"
                             " && ppmtopgm in.ppm | pnmtorast -standard > ngrey.ras"
                             " && ppmtopgm in.ppm | pgmtopbm | pnmtorast -standard > n1.ras"
                             " && ppmtopgm in.ppm | pgmtopbm > in.pbm";
        ASSERT_EQ(run("(" + script + ") 2>/dev/null"), 0) << dims(z);
        // FFmpeg: uncompressed 24-bit, grey without a map, 1-bit without a map.
        ASSERT_EQ(run("cd " + shq(dir.path) +
                      " && ffmpeg -loglevel error -y -i in.ppm -i in.pbm -map 0 -rle 0 f24.ras"
                      " -map 0 -rle 0 -pix_fmt gray fgrey.ras -map 1 -rle 0 -pix_fmt monow f1.ras"),
                  0)
            << dims(z);
        for (const char *name : {"n24.ras", "n8.ras", "ngrey.ras", "n1.ras", "f24.ras", "fgrey.ras", "f1.ras"}) {
            std::string path = dir.file(name);
            // Each decoded picture is compared with what rasttopnm reads from the same file.
            expect_same_picture(path, "rasttopnm " + shq(path), dir, std::string(name) + " " + dims(z));
        }
    }
}

TEST(RasCrossCheck, ImageMagickWriter) {
    // ImageMagick writes colour-mapped rasters as the standard type, and
    // every 24-bit one as the RGB type 3, which is refused.
    PX_REQUIRE_TOOL("convert");
    PX_REQUIRE_TOOL("rasttopnm");
    TempDir dir;
    for (const Size &z : few_sizes()) {
        write_pnm(dir.file("in.ppm"), z.width, z.height, 3, picture(z.width, z.height, 0));
        // One convert run writes both a 24-bit raster and a palette raster.
        ASSERT_EQ(run("cd " + shq(dir.path) + " && convert in.ppm -write SUN:im24.ras -type Palette SUN:im8.ras"), 0);
        std::string im8 = dir.file("im8.ras");
        expect_same_picture(im8, "rasttopnm " + shq(im8), dir, "ImageMagick palette " + dims(z));
        Image img;
        // The 24-bit file is expected to be refused with the type message and not decoded.
        EXPECT_EQ(decode_path(img, dir.file("im24.ras")), 0);
        EXPECT_EQ(err_text(), "Unknown/unsupported RAS type!");
    }
}

TEST(RasCrossCheck, RealFiles) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("rasttopnm");
    const std::string real = shared_dir() + "/corpus/real/";
    TempDir dir;
    struct Case {
        const char *file;
        bool decodes; // else refused with the type message
    };
    const Case cases[] = {
        {"sun-001.ras", false}, // 32-bit, RGB type 3
        {"sun-004.ras", false}, // 1-bit run-length
        {"sun-007.ras", true},  // 8-bit with a map
        {"sun-010.ras", false}, // 24-bit run-length
        {"sun-013.ras", true},  // 8-bit with a map, odd width
    };
    // Files that decode are compared with rasttopnm. The others must be refused by decode_RAS with
    // the type message, not with a different error.
    for (const Case &c : cases) {
        std::string path = real + c.file;
        if (c.decodes) {
            expect_same_picture(path, "rasttopnm " + shq(path), dir, c.file);
            continue;
        }
        Image img;
        EXPECT_EQ(decode_path(img, path), 0) << c.file;
        EXPECT_EQ(err_name(), "decode_RAS") << c.file;
        EXPECT_EQ(err_text(), "Unknown/unsupported RAS type!") << c.file;
    }
}
