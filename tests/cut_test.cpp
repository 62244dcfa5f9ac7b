// Dr.Halo CUT decoder: the row codes, the ".PAL" companion with its block
// rule and scaling, pictures without a palette file, ImageMagick's reading,
// bad input.
#include <array>

#include "support/piccutrid_mutants.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

using Rgb = std::array<uint8_t, 3>;


// A CUT file: width, height, a reserved word, then each row's codes behind
// its 2-byte length.
Bytes cut_file(uint32_t width, uint32_t height, const std::vector<Bytes> &rows) {
    Bytes b;
    // The header is three 16-bit words (width, height, then a reserved word written as 0), so the
    // pixel rows start at byte 6.
    put16le(b, width);
    put16le(b, height);
    put16le(b, 0);
    for (const Bytes &codes : rows) {
        // Each row's length word counts all of its code bytes, including the closing 0 that
        // cut_codes appends; an empty rows vector gives a file that is only the 6-byte header.
        put16le(b, (uint32_t)codes.size());
        b.insert(b.end(), codes.begin(), codes.end());
    }
    return b;
}

// The codes of one row: runs of 3 or more as repeat codes, the rest as
// literal groups, then the closing 0.
Bytes cut_codes(const Bytes &pixels) {
    Bytes out;
    size_t i = 0;
    while (i < pixels.size()) {
        // run counts equal bytes starting at i and is capped at 127, so 0x80 | run always keeps
        // the length in the low seven bits.
        size_t run = 1;
        while (i + run < pixels.size() && pixels[i + run] == pixels[i] && run < 127)
            ++run;
        // A run of 3 or more becomes a repeat code and its value: five 7s give 0x85, 7.
        if (run >= 3) {
            out.push_back((uint8_t)(0x80 | run));
            out.push_back(pixels[i]);
            i += run;
            continue;
        }
        // Otherwise a literal group is gathered until 127 bytes are taken or a run of at least 3
        // begins at i; that run is then left for a repeat code on the next pass.
        size_t start = i, n = 0;
        while (i < pixels.size() && n < 127) {
            // ahead counts up to 3 equal bytes at i, which is enough to tell whether a repeat code
            // should start there.
            size_t ahead = 1;
            while (i + ahead < pixels.size() && pixels[i + ahead] == pixels[i] && ahead < 3)
                ++ahead;
            // The first byte always joins the group, because run was under 3 at that byte. So n is
            // at least 1, and a literal code is never 0, which would end the row.
            if (ahead >= 3)
                break;
            ++i;
            ++n;
        }
        // A literal code is the count with the high bit clear, followed by the bytes themselves:
        // {1, 2, 2, 2} encodes as 0x01, 1, 0x83, 2, 0.
        out.push_back((uint8_t)n);
        out.insert(out.end(), pixels.begin() + (long)start, pixels.begin() + (long)i);
    }
    out.push_back(0);
    return out;
}

// A ".PAL" file: the 40-byte header, then the entries (16-bit red, green,
// blue) in 512-byte blocks that no entry straddles.
Bytes pal_file(uint32_t highest, Rgb maximum, const std::vector<std::array<uint16_t, 3>> &entries) {
    // The file starts with the id "AH". The fields up to the three maxima fill 20 bytes, and the
    // resize below pads the header with zeros to 40.
    Bytes b = {'A', 'H'};
    put16le(b, 0x0100); // version
    put16le(b, 0);      // size
    b.push_back(0x0A); // file type: palette
    b.push_back(0);    // sub-type
    put16le(b, 0);       // board
    put16le(b, 0);       // graphics mode
    put16le(b, highest);
    for (uint8_t m : maximum)
        put16le(b, m);
    b.resize(40, 0);
    for (const auto &e : entries) {
        // An entry takes 6 bytes. If fewer remain in the current 512-byte block, the rest of that
        // block is zero-filled. Entries 0 to 77 end at 40 + 78 * 6 = 508, so entry 78 starts at
        // 512.
        if (512 - b.size() % 512 < 6)
            b.resize((b.size() / 512 + 1) * 512, 0);
        for (uint16_t v : e)
            put16le(b, v);
    }
    return b;
}

Rgb entry(const Image &img, uint32_t index) {
    // The decoded palette holds three bytes per index, red, green, blue, starting at 3 * index.
    const uint8_t *p = img.rec.Palette + 3 * index;
    return {p[0], p[1], p[2]};
}

// Decodes a CUT file written to disk (the decoder opens the palette itself).
int32_t decode_cut_file(Image &img, const std::string &path) {
    // The path and the bytes travel together. Later tests pass other bytes under the same path,
    // and those bytes are then decoded against the .PAL file beside that path.
    return decode_stream(img, path, read_file(path));
}

} // namespace

TEST(Cut, RowCodes) {
    struct Case {
        const char *what;
        std::vector<Bytes> rows; // codes of two rows of width 4
        Bytes expect;            // both rows
    };
    // Repeat counts beyond the width are dropped, along with any codes that follow them. Code 0x80
    // consumes its value byte. A literal cut short by the end of the file keeps the bytes it has.
    // Pixels a row never writes stay 0.
    const Case cases[] = {
        {"a repeat code", {{0x83, 7, 0}, {0x84, 1, 0}}, {7, 7, 7, 0, 1, 1, 1, 1}},
        {"a literal code", {{0x02, 5, 6, 0x82, 9, 0}, {0x04, 1, 2, 3, 4, 0}}, {5, 6, 9, 9, 1, 2, 3, 4}},
        {"a longer row is cut at the width", {{0x86, 3, 0x02, 8, 8, 0}, {0x81, 4, 0}}, {3, 3, 3, 3, 4, 0, 0, 0}},
        {"a long literal is cut too", {{0x06, 1, 2, 3, 4, 5, 6, 0}, {0x01, 9, 0}}, {1, 2, 3, 4, 9, 0, 0, 0}},
        {"an empty row stays as it was", {{0}, {0x84, 2, 0}}, {0, 0, 0, 0, 2, 2, 2, 2}},
        {"code 0x80 takes its value byte and writes nothing", {{0x80, 5, 0x81, 6, 0}, {0}}, {6, 0, 0, 0, 0, 0, 0, 0}},
        {"rows cut off by the end of the file", {{0x84, 3, 0}, {0x03, 1}}, {3, 3, 3, 3, 1, 0, 0, 0}},
    };
    // Only rows.cut is rewritten in each case, so this one 16-entry palette serves every case.
    TempDir dir;
    write_file(dir.file("rows.PAL"), pal_file(15, {255, 255, 255}, {}));
    for (const Case &c : cases) {
        std::string path = dir.file("rows.cut");
        write_file(path, cut_file(4, 2, c.rows));
        Image img;
        ASSERT_EQ(decode_cut_file(img, path), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), c.expect) << c.what;
    }
}

TEST(Cut, PaletteFile) {
    struct Case {
        const char *what;
        uint32_t highest;
        Rgb maximum;
        std::vector<std::array<uint16_t, 3>> entries;
        uint32_t colors, bits;
        std::vector<std::pair<uint32_t, Rgb>> expect;
    };
    // Ramp entry i is (i, 255 - i, i / 2). With maxima of 255, entry 77 reads back as (77, 178,
    // 38).
    std::vector<std::array<uint16_t, 3>> ramp;
    for (uint16_t i = 0; i < 256; ++i)
        ramp.push_back({i, (uint16_t)(255 - i), (uint16_t)(i / 2)});
    // Colors is the highest index plus 1, capped at 256, and the depth is the fewest bits that
    // cover it: 17 colours need 5 bits, 91 need 7. Values scale like value * 255 / maximum with
    // the fraction dropped: 32 of 63 gives 129, and 62 gives 250.
    const Case cases[] = {
        {"highest index 15: 16 colours of 4 bits", 15, {255, 255, 255}, ramp, 16, 4, {{15, {15, 240, 7}}}},
        {"highest index 16: 17 colours of 5 bits", 16, {255, 255, 255}, ramp, 17, 5, {{16, {16, 239, 8}}}},
        {"highest index 0: 1 colour of 1 bit", 0, {255, 255, 255}, ramp, 1, 1, {{0, {0, 255, 0}}, {1, {0, 0, 0}}}},
        {"highest index above 255: 256 colours", 300, {255, 255, 255}, ramp, 256, 8, {{255, {255, 0, 127}}}},
        {"a value equal to its maximum is 255; 32 of 63 is 129", 1, {63, 63, 63}, {{63, 32, 0}, {1, 62, 63}}, 2, 1,
         {{0, {255, 129, 0}}, {1, {4, 250, 255}}}},
        {"a maximum of 0 takes the values as 8-bit levels", 0, {0, 0, 255}, {{200, 300, 255}}, 1, 1,
         {{0, {200, 255, 255}}}},
        {"values above their maximum give 255", 0, {15, 15, 15}, {{16, 65535, 15}}, 1, 1, {{0, {255, 255, 255}}}},
        {"entries the file does not hold stay black", 3, {255, 255, 255}, {{10, 20, 30}}, 4, 2,
         {{0, {10, 20, 30}}, {1, {0, 0, 0}}}},
        // 472 bytes after the header hold 78 entries; entry 78 starts the
        // second block.
        {"entry 78 comes from the second 512-byte block", 90, {255, 255, 255}, ramp, 91, 7,
         {{77, {77, 178, 38}}, {78, {78, 177, 39}}, {90, {90, 165, 45}}}},
    };
    // The picture is 2 x 1 and uses indices 0 and 1, so only the palette varies between cases.
    TempDir dir;
    for (const Case &c : cases) {
        write_file(dir.file("p.cut"), cut_file(2, 1, {{0x02, 0, 1, 0}}));
        write_file(dir.file("p.PAL"), pal_file(c.highest, c.maximum, c.entries));
        Image img;
        ASSERT_EQ(decode_cut_file(img, dir.file("p.cut")), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.Colors, c.colors) << c.what;
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        EXPECT_EQ(img.rec.Components, 1u) << c.what;
        for (const auto &[index, rgb] : c.expect)
            EXPECT_EQ(entry(img, index), rgb) << c.what << ", entry " << index;
    }
    // The block rule itself: 4 bytes skipped after entry 77.
    Bytes pal = pal_file(90, {255, 255, 255}, ramp);
    // Entry 77 ends at 508, so padding starts there. That pal[512] holds 78 also shows that the
    // low byte of a value comes first.
    EXPECT_EQ(pal[508], 0);
    EXPECT_EQ(pal[512], 78);
}

TEST(Cut, FindsItsPaletteFile) {
    struct Case {
        const char *image, *palette;
        bool found;
    };
    const Case cases[] = {
        {"image.cut", "image.PAL", true},
        {"image.cut", "image.pal", true},  // found case-insensitively
        {"IMAGE.CUT", "Image.Pal", true},
        {"a.cut.bak", "a.cut.PAL", true},  // only the last extension is replaced
        {"a.cut.bak", "a.PAL", false},
        {"image.cutx", "image.PAL", true}, // a longer extension loses nothing else
        {"image.cut", "other.PAL", false},
    };
    for (const Case &c : cases) {
        // Each case gets its own directory, so the only palette present is the one that case
        // names.
        TempDir dir;
        write_file(dir.file(c.image), cut_file(1, 1, {{0x81, 1, 0}}));
        write_file(dir.file(c.palette), pal_file(1, {255, 255, 255}, {{1, 2, 3}, {40, 50, 60}}));
        Image img;
        ASSERT_EQ(decode_cut_file(img, dir.file(c.image)), c.found ? 1 : 0) << c.image << " " << c.palette;
        if (c.found) {
            EXPECT_EQ(img.rec.Colors, 2u) << c.image << " " << c.palette;
            EXPECT_EQ(entry(img, 1), (Rgb{40, 50, 60})) << c.image << " " << c.palette;
        } else {
            EXPECT_EQ(err_text(), "Couldn't open input file") << c.image << " " << c.palette;
        }
    }
}

TEST(Cut, WithoutPaletteFileFails) {
    TempDir dir;
    write_file(dir.file("g.cut"), cut_file(3, 1, {{0x03, 0, 128, 255, 0}}));
    Image img;
    EXPECT_EQ(decode_cut_file(img, dir.file("g.cut")), 0);
    EXPECT_EQ(err_name(), "decode_CUT");
    EXPECT_EQ(err_text(), "Couldn't open input file");
    // A failed decode leaves no bitmap in the record.
    EXPECT_EQ(img.rec.pBitmap, nullptr);
}

TEST(Cut, RefusesBadPaletteFilesAndBadSizes) {
    TempDir dir;
    Bytes good = pal_file(1, {255, 255, 255}, {{1, 2, 3}, {4, 5, 6}});
    Bytes wrongId = good;
    // Changing the second byte makes the id read "AX".
    wrongId[1] = 'X';
    struct Case {
        const char *what;
        uint32_t width, height;
        Bytes palette; // empty: no palette file
        const char *message;
    };
    // A width of 0 is reported with the allocation message, just like a size too large to
    // allocate.
    const Case cases[] = {
        {"palette not beginning with AH", 2, 2, wrongId, "Invalid .PAL file"},
        {"palette shorter than its header", 2, 2, Bytes(good.begin(), good.begin() + 39), "Invalid .PAL file"},
        {"65535 x 65535", 65535, 65535, good, "Couldn't alloc bitmap memory"},
        {"width 0", 0, 5, good, "Couldn't alloc bitmap memory"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("b.cut"), cut_file(c.width, c.height, {{0x81, 1, 0}}));
        write_file(d.file("b.PAL"), c.palette);
        Image img;
        EXPECT_EQ(decode_cut_file(img, d.file("b.cut")), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_CUT") << c.what;
        EXPECT_EQ(err_text(), c.message) << c.what;
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
}

TEST(Cut, InfoReadsSizeAndPaletteDepth) {
    struct Case {
        const char *what;
        Bytes palette; // empty: none
        int32_t result;
        uint32_t bits;
    };
    Bytes bad = pal_file(5, {255, 255, 255}, {});
    bad[0] = 'X';
    const Case cases[] = {
        {"with a palette of 17 colours", pal_file(16, {255, 255, 255}, {}), 1, 5},
        {"without a palette file", {}, 0, 0},
        {"with a bad palette file", bad, 0, 0},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The file holds only the header. RI_INFO takes the size from there and the depth from the
        // palette: highest index 16 gives 17 colours and 5 bits.
        write_file(dir.file("i.cut"), cut_file(640, 350, {}));
        if (!c.palette.empty())
            write_file(dir.file("i.PAL"), c.palette);
        std::string path = dir.file("i.cut");
        RI_FILEINFO info{path.c_str(), 0, 0, 0};
        // RI_INFO fails when the palette file is missing or bad, even though the size alone could
        // be read.
        ASSERT_EQ(RI_INFO(&info), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(info.Width, 640u) << c.what;
            EXPECT_EQ(info.Height, 350u) << c.what;
            EXPECT_EQ(info.BitsPerPixel, c.bits) << c.what;
        }
    }
}

TEST(Cut, TruncatedAndMutatedFilesAndPalettesStayInBounds) {
    TempDir dir;
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < 6; ++y) {
        Bytes pixels(37);
        for (uint32_t x = 0; x < 37; ++x)
            pixels[x] = (uint8_t)(x / 5 == y ? 200 : x * y % 7);
        rows.push_back(cut_codes(pixels));
    }
    // Prefixing 0x85, 1 adds five 1s, so row 2 decodes to 42 pixels and must be cut at 37. Its
    // length word still matches, because cut_file counts the codes.
    rows[2].insert(rows[2].begin(), {0x85, 1}); // a row that decodes longer
    // This row writes only 2 of its 37 pixels.
    rows[4] = {0x02, 3, 4, 0};                  // and one that decodes shorter
    Bytes image = cut_file(37, 6, rows);
    std::vector<std::array<uint16_t, 3>> entries(256, {100, 200, 300});
    Bytes palette = pal_file(255, {255, 255, 255}, entries);
    std::string path = dir.file("t.cut");

    write_file(dir.file("t.PAL"), palette);
    // Every prefix of the image is tried. Four bytes, width and height alone, are enough to
    // decode, and the reserved word is not needed.
    for (size_t len = 0; len <= image.size(); ++len) {
        Image img;
        int32_t ok = decode_stream(img, path, Bytes(image.begin(), image.begin() + (long)len));
        EXPECT_EQ(ok, len >= 4 ? 1 : 0) << len; // a size is needed; the rows may be cut anywhere
    }
    for (const Bytes &m : mutants(image, 400, 7)) {
        Image img;
        if (!decode_stream(img, path, m)) {
            // A mutant may fail only with the allocation message.
            EXPECT_EQ(err_text(), "Couldn't alloc bitmap memory"); // a size of 0
        }
    }
    // Until now the image reached the decoder only as bytes. The palette loop uses
    // decode_cut_file, which reads the picture from this path.
    write_file(path, image);
    // Palette files cut around the header, inside entries and at the block
    // boundaries (writing files is slow, so not at every length).
    for (size_t len : {0, 1, 2, 13, 39, 40, 41, 45, 46, 47, 300, 507, 508, 511, 512, 513, 517, 518, 1024, 1100,
                       1536, 1545, 1700, 2047, 2048}) {
        // The whole palette file is 1584 bytes (256 entries, with padding at 508 and 1534), so the
        // lengths past it clip to the full file.
        len = std::min(len, palette.size());
        write_file(dir.file("t.PAL"), Bytes(palette.begin(), palette.begin() + (long)len));
        Image img;
        int32_t ok = decode_cut_file(img, path);
        // Only a cut inside the 40-byte header fails. Entries cut off afterwards are simply
        // absent, like entries the file never held.
        EXPECT_EQ(ok, len >= 40 ? 1 : 0) << len;
        if (!ok) {
            EXPECT_EQ(err_text(), "Invalid .PAL file") << len;
        }
    }
    for (const Bytes &m : mutants(palette, 25, 11)) {
        write_file(dir.file("t.PAL"), m);
        Image img;
        if (!decode_cut_file(img, path)) {
            // A mutated palette may fail only with the .PAL message.
            EXPECT_EQ(err_text(), "Invalid .PAL file");
        }
    }
}

TEST(Cut, MadeUpFilesLookAsImageMagickShowsThem) {
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    const uint32_t w = 150, h = 9;
    std::vector<Bytes> rows;
    Bytes expect;
    for (uint32_t y = 0; y < h; ++y) {
        Bytes pixels(w);
        for (uint32_t x = 0; x < w; ++x)
            pixels[x] = (uint8_t)(y % 3 == 0 ? (x / 40 + y) % 20 : (x * 7 + y) % 20);
        rows.push_back(cut_codes(pixels));
    }
    std::vector<std::array<uint16_t, 3>> entries;
    for (uint16_t i = 0; i < 20; ++i)
        entries.push_back({(uint16_t)(i * 13), (uint16_t)(255 - i * 5), (uint16_t)(i * i % 256)});
    write_file(dir.file("m.cut"), cut_file(w, h, rows));

    // With its palette file (maxima of 255, where rounding cannot differ).
    write_file(dir.file("m.PAL"), pal_file(19, {255, 255, 255}, entries));
    std::string ppm = dir.file("im.ppm");
    // convert must exit with 0 and write an 8-bit PPM, which is compared with the decoded picture
    // expanded to RGB.
    ASSERT_EQ(run("convert " + shq(dir.file("m.cut")) + " -depth 8 " + shq("ppm:" + ppm) + " 2>/dev/null"), 0);
    Pnm ref;
    ASSERT_TRUE(read_pnm(ppm, ref));
    Image img;
    ASSERT_EQ(decode_cut_file(img, dir.file("m.cut")), 1) << err_text();
    ASSERT_EQ(ref.width, w);
    ASSERT_EQ(ref.height, h);
    EXPECT_TRUE(img.rgb() == ref.data);
}

TEST(Cut, RealFileLooksAsImageMagickShowsIt) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    // The real file comes without its palette: a grey ramp beside a copy of
    // it makes the indices visible, as ImageMagick shows them.
    std::string original = shared_dir() + "/corpus/real/cutnp-001.cut";
    std::string path = dir.file("cutnp.cut");
    // The corpus file is copied so that a palette can be written beside the copy while the
    // original stays alone.
    write_file(path, read_file(original));
    std::vector<std::array<uint16_t, 3>> ramp;
    for (uint16_t k = 0; k < 256; ++k)
        ramp.push_back({k, k, k});
    // Grey ramp entry k is (k, k, k), so every displayed level equals its index.
    write_file(dir.file("cutnp.PAL"), pal_file(255, {255, 255, 255}, ramp));
    std::string pgm = dir.file("im.pgm");
    // ImageMagick reads the original, which has no palette file beside it.
    ASSERT_EQ(run("convert " + shq(original) + " -depth 8 " + shq("pgm:" + pgm) + " 2>/dev/null"), 0);
    Pnm ref;
    ASSERT_TRUE(read_pnm(pgm, ref));
    Image img;
    ASSERT_EQ(decode_cut_file(img, path), 1) << err_text();
    EXPECT_EQ(img.rec.Width, 1419u);
    EXPECT_EQ(img.rec.Height, 1001u);
    ASSERT_EQ(ref.width, img.rec.Width);
    ASSERT_EQ(ref.height, img.rec.Height);
    // ImageMagick's grey levels are the indices themselves.
    EXPECT_TRUE(img.pixels() == ref.data);
    EXPECT_EQ(entry(img, 200), (Rgb{200, 200, 200}));

    Image alone;
    // With no .PAL beside the original, this decoder refuses the picture that ImageMagick shows.
    EXPECT_EQ(decode_cut_file(alone, original), 0);
    EXPECT_EQ(err_text(), "Couldn't open input file");
}
