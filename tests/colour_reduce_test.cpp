// Colour reduction (CLR_IMPLODE): median cut, the built-in palettes and
// their inverse maps, direct and dithered mapping; the 15-bit pre-dither.
#include <set>
#include <sstream>

#include "colour/colour.h"
#include "support/colour_records.h"

using namespace pxtest;

namespace {

int32_t implode(Image &img, uint32_t depth, int32_t dither = 0, int32_t fixed = 0) {
    g_log.reset();
    return CLR_IMPLODE(&img.rec, depth, dither, fixed, 0);
}

// 24-bit pixels (B, G, R bytes) of the given R, G, B colours.
Bytes bgr(const std::vector<Bytes> &rgb) {
    Bytes out;
    for (const Bytes &c : rgb)
        out.insert(out.end(), {c[2], c[1], c[0]});
    return out;
}

uint32_t rgb_key(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// The built-in 256-colour palette as published, RRGGBB, sixteen a row.
const char *const kHalftone256[16] = {
    "000000 800000 008000 808000 000080 800080 008080 C0C0C0 C0DCC0 A6CAF0 040404 080808 0C0C0C 111111 161616 1C1C1C",
    "222222 292929 555555 4D4D4D 424242 393939 FF7C80 FF5050 D60093 CCECFF EFD6C6 E7E7D6 ADA990 330000 660000 990000",
    "CC0000 003300 333300 663300 993300 CC3300 FF3300 006600 336600 666600 996600 CC6600 FF6600 009900 339900 669900",
    "999900 CC9900 FF9900 00CC00 33CC00 66CC00 99CC00 CCCC00 FFCC00 66FF00 99FF00 CCFF00 000033 330033 660033 990033",
    "CC0033 FF0033 003333 333333 663333 993333 CC3333 FF3333 006633 336633 666633 996633 CC6633 FF6633 009933 339933",
    "669933 999933 CC9933 FF9933 00CC33 33CC33 66CC33 99CC33 CCCC33 FFCC33 33FF33 66FF33 99FF33 CCFF33 FFFF33 000066",
    "330066 660066 990066 CC0066 FF0066 003366 333366 663366 993366 CC3366 FF3366 006666 336666 666666 996666 CC6666",
    "009966 339966 669966 999966 CC9966 FF9966 00CC66 33CC66 99CC66 CCCC66 FFCC66 00FF66 33FF66 99FF66 CCFF66 FF00CC",
    "CC00FF 009999 993399 990099 CC0099 000099 333399 660099 CC3399 FF0099 006699 336699 663399 996699 CC6699 FF3399",
    "339999 669999 999999 CC9999 FF9999 00CC99 33CC99 66CC66 99CC99 CCCC99 FFCC99 00FF99 33FF99 66CC99 99FF99 CCFF99",
    "FFFF99 0000CC 330099 6600CC 9900CC CC00CC 003399 3333CC 6633CC 9933CC CC33CC FF33CC 0066CC 3366CC 666699 9966CC",
    "CC66CC FF6699 0099CC 3399CC 6699CC 9999CC CC99CC FF99CC 00CCCC 33CCCC 66CCCC 99CCCC CCCCCC FFCCCC 00FFCC 33FFCC",
    "66FF99 99FFCC CCFFCC FFFFCC 3300CC 6600FF 9900FF 0033CC 3333FF 6633FF 9933FF CC33FF FF33FF 0066FF 3366FF 6666CC",
    "9966FF CC66FF FF66CC 0099FF 3399FF 6699FF 9999FF CC99FF FF99FF 00CCFF 33CCFF 66CCFF 99CCFF CCCCFF FFCCFF 33FFFF",
    "66FFCC 99FFFF CCFFFF FF6666 66FF66 FFFF66 6666FF FF66FF 66FFFF A50021 5F5F5F 777777 868686 969696 CBCBCB B2B2B2",
    "D7D7D7 DDDDDD E3E3E3 EAEAEA F1F1F1 F8F8F8 FFFBF0 A0A0A4 808080 FF0000 00FF00 FFFF00 0000FF FF00FF 00FFFF FFFFFF",
};

Bytes halftone256() {
    Bytes out;
    for (const char *row : kHalftone256) {
        std::istringstream words(row);
        for (std::string hex; words >> hex;) {
            uint32_t v = (uint32_t)std::stoul(hex, nullptr, 16);
            out.insert(out.end(), {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
        }
    }
    return out;
}

const Bytes kHalftone16 = {0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
                           0,   128, 0,   128, 128, 192, 192, 192, 128, 128, 128, 255, 0,   0,   0,   255,
                           0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255};

// Nearest entry to (r, g, b) by squared distance, lowest index on ties.
uint32_t nearest(const Bytes &palette, int r, int g, int b) {
    uint32_t best = 0;
    int bestDistance = 1 << 30;
    for (uint32_t i = 0; i < palette.size() / 3; ++i) {
        int dr = r - palette[3 * i], dg = g - palette[3 * i + 1], db = b - palette[3 * i + 2];
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

} // namespace

// Images with no more occupied cells than colours get one box per cell;
// each entry is four times its cell's coordinates.
TEST(ColourReduce, FewCellsGetOneBoxEach) {
    struct FewCase {
        uint32_t depth;
        std::vector<Bytes> colours; // R, G, B
    };
    const FewCase cases[] = {
        {1, {{255, 255, 255}}},
        {1, {{0, 0, 0}, {255, 255, 255}}},
        {2, {{0, 0, 0}, {255, 255, 255}, {100, 50, 201}, {9, 17, 34}}},
        {3, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {255, 0, 255}}},
        {8, {{10, 20, 30}, {11, 21, 31}, {200, 100, 0}}}, // first two share a cell
    };
    for (const FewCase &c : cases) {
        std::vector<Bytes> pixels;
        std::set<uint32_t> cells;
        for (size_t i = 0; i < 24; ++i) {
            const Bytes &colour = c.colours[i % c.colours.size()];
            pixels.push_back(colour);
            cells.insert(rgb_key(colour[0] & ~3, colour[1] & ~3, colour[2] & ~3));
        }
        Image img;
        make_record(img, 6, 4, 3, bgr(pixels));
        ASSERT_EQ(implode(img, c.depth), 1) << c.depth;
        EXPECT_EQ(img.rec.Components, 1u);
        ASSERT_EQ(img.rec.Colors, cells.size()) << c.depth;
        std::set<uint32_t> entries;
        for (uint32_t i = 0; i < img.rec.Colors; ++i)
            entries.insert(rgb_key(entry(img, i)[0], entry(img, i)[1], entry(img, i)[2]));
        EXPECT_EQ(entries, cells) << c.depth;
        Bytes indices = img.pixels();
        for (size_t i = 0; i < pixels.size(); ++i) {
            Bytes e = entry(img, indices[i]);
            EXPECT_EQ(e, (Bytes{(uint8_t)(pixels[i][0] & ~3), (uint8_t)(pixels[i][1] & ~3),
                                (uint8_t)(pixels[i][2] & ~3)}))
                << "pixel " << i;
        }
        EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Calculating histogram", "Computing colors"}));
        EXPECT_EQ(g_log.clears, 1);
        EXPECT_EQ(g_bitmapCalls.allocs, 1);
        EXPECT_EQ(g_bitmapCalls.frees, 1);
    }
}

// A one-colour image stops after the first box; white gives 252s.
TEST(ColourReduce, OneColourImage) {
    Image img;
    make_record(img, 3, 3, 3, uniform(3, 3, {255, 255, 255}), CS_RGB, 5);
    ASSERT_EQ(implode(img, 8), 1);
    EXPECT_EQ(img.rec.Colors, 1u);
    EXPECT_EQ(entry(img, 0), (Bytes{252, 252, 252}));
    EXPECT_EQ(img.pixels(), Bytes(9, 0));
    EXPECT_EQ(img.rec.LineWidth, 5u);
}

// Which box is split next shows in the palette order (a split appends the
// new box).  Red cells 0 and 1 hold 1000 pixels each, cells 40 and 63 one
// each; the first cut leaves {0, 1} and {40, 63}.  While fewer than half the
// colours exist the more populated box is split, later the longer one.
TEST(ColourReduce, SplitOrder) {
    std::vector<Bytes> colours(2002, Bytes{0, 0, 0});
    for (size_t i = 1000; i < 2000; ++i)
        colours[i] = Bytes{4, 0, 0};
    colours[2000] = Bytes{160, 0, 0};
    colours[2001] = Bytes{252, 0, 0};
    struct OrderCase {
        uint32_t depth;
        std::vector<uint8_t> reds;
    };
    const OrderCase cases[] = {
        {3, {0, 160, 4, 252}}, // population first: {0, 1} splits before {40, 63}
        {2, {0, 160, 252, 4}}, // diagonal from the second split on
    };
    for (const OrderCase &c : cases) {
        Image img;
        make_record(img, 77, 26, 3, bgr(colours));
        ASSERT_EQ(implode(img, c.depth), 1);
        ASSERT_EQ(img.rec.Colors, 4u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(entry(img, i), (Bytes{c.reds[i], 0, 0})) << "depth " << c.depth << " entry " << i;
    }
}

// Counts stop at 65535: a cell of 300032 pixels weighs as much as one of
// 65535, which moves the mean of the box holding both.
TEST(ColourReduce, CountsSaturate) {
    const uint32_t width = 1024, height = 357; // 365568 pixels
    std::vector<Bytes> colours(width * height, Bytes{0, 0, 0});
    for (size_t i = 0; i < 65535; ++i)
        colours[i] = Bytes{4, 0, 0};
    colours.back() = Bytes{252, 0, 0};
    Image img;
    make_record(img, width, height, 3, bgr(colours));
    ASSERT_EQ(implode(img, 1), 1);
    ASSERT_EQ(img.rec.Colors, 2u);
    // Red cells 0 and 1 with equal weight: mean (4 * 65535 + P / 2) div P = 2
    // (it would be 1 with the true counts).
    EXPECT_EQ(entry(img, 0), (Bytes{2, 0, 0}));
    EXPECT_EQ(entry(img, 1), (Bytes{252, 0, 0}));
}

// The median cut over a palette image counts the palette colours of its
// pixels and remaps the pixels in place.
TEST(ColourReduce, PaletteImageInPlace) {
    Image img;
    make_record(img, 4, 1, 1, {0, 1, 2, 3}, CS_RGB, 6);
    set_entry(img, 0, 0, 0, 0);
    set_entry(img, 1, 255, 255, 255);
    set_entry(img, 2, 2, 1, 3); // same cell as entry 0
    set_entry(img, 3, 252, 253, 254); // same cell as entry 1
    ASSERT_EQ(implode(img, 1), 1);
    EXPECT_EQ(img.rec.Colors, 2u);
    EXPECT_EQ(g_bitmapCalls.allocs, 0);
    Bytes px = img.pixels();
    EXPECT_EQ(px[0], px[2]);
    EXPECT_EQ(px[1], px[3]);
    EXPECT_NE(px[0], px[1]);
    EXPECT_EQ(entry(img, px[0]), (Bytes{0, 0, 0}));
    EXPECT_EQ(entry(img, px[1]), (Bytes{252, 252, 252}));
}

// Palette images that already fit are left alone.
TEST(ColourReduce, FittingPaletteImagesReturnAtOnce) {
    Image img;
    make_record(img, 2, 1, 1, {7, 200});
    set_entry(img, 7, 1, 2, 3);
    ASSERT_EQ(implode(img, 8), 1);
    EXPECT_EQ(img.pixels(), (Bytes{7, 200}));
    EXPECT_EQ(entry(img, 7), (Bytes{1, 2, 3}));
    EXPECT_TRUE(g_log.titles.empty());

    // With a fixed palette the first call maps, the second finds the palette
    // in place and returns.
    img.rec.BitsPerPixel = 4;
    ASSERT_EQ(implode(img, 4, 0, 1), 1);
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Creating halftoning map"});
    EXPECT_EQ(img.rec.Colors, 16u);
    const Bytes mapped = img.pixels();
    ASSERT_EQ(implode(img, 4, 0, 1), 1);
    EXPECT_TRUE(g_log.titles.empty());
    EXPECT_EQ(img.pixels(), mapped);
}

TEST(ColourReduce, NewDepthOutsideOneToEightIsRefused) {
    for (uint32_t depth : {0u, 9u, 24u, 0xFFFFFFFFu}) {
        Image img;
        make_record(img, 1, 1, 3, {1, 2, 3});
        EXPECT_EQ(implode(img, depth), 0) << depth;
        EXPECT_EQ(err_name(), "clr_Implode");
        EXPECT_EQ(err_text(), "NewDepth not in [1..8]");
        EXPECT_EQ(img.rec.Components, 3u);
        Image viaConvert;
        make_record(viaConvert, 1, 1, 3, {1, 2, 3});
        EXPECT_EQ(CLR_CONVERT(&viaConvert.rec, CS_RGB, 1, (int32_t)depth, 0, 0), 0);
        EXPECT_EQ(err_text(), "NewDepth not in [1..8]");
    }
}

// The built-in palettes, chosen by NewDepth, as published.
TEST(ColourReduce, BuiltInPalettesByteForByte) {
    struct DepthCase {
        uint32_t depth, colours;
    };
    const DepthCase cases[] = {{1, 2}, {2, 16}, {3, 16}, {4, 16}, {5, 256}, {8, 256}};
    const Bytes published256 = halftone256();
    ASSERT_EQ(published256.size(), 768u);
    for (const DepthCase &c : cases) {
        Image img;
        make_record(img, 2, 1, 3, {0, 0, 0, 255, 255, 255});
        ASSERT_EQ(implode(img, c.depth, 0, 1), 1);
        EXPECT_EQ(img.rec.Colors, c.colours);
        Bytes palette(img.rec.Palette, img.rec.Palette + 3 * c.colours);
        if (c.colours == 2)
            EXPECT_EQ(palette, (Bytes{0, 0, 0, 255, 255, 255}));
        else if (c.colours == 16)
            EXPECT_EQ(palette, kHalftone16);
        else
            EXPECT_EQ(palette, published256);
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Creating halftoning map"});
    }
}

// The 16- and 256-colour inverse maps send each cell to the entry nearest
// its lower corner, the lowest index winning ties.
TEST(ColourReduce, FixedMapsFollowTheNearestRule) {
    const uint8_t *map16 = clr_FixedMap(16);
    for (uint32_t cell = 0; cell < kCells; ++cell)
        ASSERT_EQ(map16[cell], nearest(kHalftone16, 4 * (cell >> 12), 4 * ((cell >> 6) & 63), 4 * (cell & 63)))
            << "cell " << cell;
    const Bytes published256 = halftone256();
    const uint8_t *map256 = clr_FixedMap(256);
    for (uint32_t cell = 0; cell < kCells; cell += 7)
        ASSERT_EQ(map256[cell], nearest(published256, 4 * (cell >> 12), 4 * ((cell >> 6) & 63), 4 * (cell & 63)))
            << "cell " << cell;
    const uint8_t *map2 = clr_FixedMap(2);
    EXPECT_EQ(map2[kCells / 2 - 1], 0);
    EXPECT_EQ(map2[kCells / 2], 1);
}

// Direct mapping to the fixed palettes.
TEST(ColourReduce, FixedPaletteMapping) {
    struct MapCase {
        uint32_t depth;
        Bytes rgb;
        uint8_t index;
    };
    const MapCase cases[] = {
        {4, {0, 0, 64}, 0},       // equally near entries 0 and 4: the lower wins
        {4, {0, 0, 68}, 4},       // (0, 0, 128)
        {4, {250, 250, 250}, 15}, // white
        {4, {190, 190, 190}, 7},  // (192, 192, 192)
        {1, {127, 255, 255}, 0},  // two colours: only red decides
        {1, {128, 0, 0}, 1},
        {1, {255, 255, 255}, 1},
        {1, {0, 0, 0}, 0},
        {8, {255, 0, 0}, 249},
        {8, {0x33, 0x66, 0x99}, 139},
    };
    for (const MapCase &c : cases) {
        Image img;
        make_record(img, 1, 1, 3, bgr({c.rgb}));
        ASSERT_EQ(implode(img, c.depth, 0, 1), 1);
        EXPECT_EQ(img.pixels(), Bytes{c.index}) << c.depth << ": " << int(c.rgb[0]) << "," << int(c.rgb[1]) << ","
                                                << int(c.rgb[2]);
    }
}

// A YCbCr image meets the fixed palette in RGB.
TEST(ColourReduce, FixedPaletteConvertsToRgbFirst) {
    Image img;
    make_record(img, 1, 1, 3, {76, 84, 255}, CS_YCBCR); // red
    ASSERT_EQ(implode(img, 1, 0, 1), 1);
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
    EXPECT_EQ(img.pixels(), Bytes{1});
}

// Dithering a mid-grey field to black and white gives about half whites.
TEST(ColourDither, MidGreyToTwoColoursIsHalfOnes) {
    const uint32_t size = 64;
    Image img;
    make_record(img, size, size, 3, uniform(size, size, {128, 128, 128}));
    ASSERT_EQ(implode(img, 1, 1, 1), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Creating halftoning map", "Dithering"}));
    size_t ones = 0;
    for (uint8_t v : img.pixels()) {
        ASSERT_LE(v, 1);
        ones += v;
    }
    double share = (double)ones / (size * size);
    EXPECT_GT(share, 0.45);
    EXPECT_LT(share, 0.55);

    // The same field as a palette image, dithered in place.
    Image pal;
    make_record(pal, size, size, 1, Bytes(size * size, 3));
    set_entry(pal, 3, 128, 128, 128);
    ASSERT_EQ(implode(pal, 1, 1, 1), 1);
    ones = 0;
    for (uint8_t v : pal.pixels())
        ones += v;
    EXPECT_GT((double)ones / (size * size), 0.45);
    EXPECT_LT((double)ones / (size * size), 0.55);
}

// The carried error is limited: red 90 leaves an error of 90, whose 7/16
// share 39 is cut to 16 + (39 - 16) / 2 = 27, so the next 90 becomes 117 and
// stays black (unlimited, 129 would turn white).
TEST(ColourDither, ErrorLimit) {
    Image img;
    make_record(img, 2, 1, 3, bgr({{90, 0, 0}, {90, 0, 0}}));
    ASSERT_EQ(implode(img, 1, 1, 1), 1);
    EXPECT_EQ(img.pixels(), (Bytes{0, 0}));

    Image brighter; // 100: share 44 -> 30, 130 turns white
    make_record(brighter, 2, 1, 3, bgr({{100, 0, 0}, {100, 0, 0}}));
    ASSERT_EQ(implode(brighter, 1, 1, 1), 1);
    EXPECT_EQ(brighter.pixels(), (Bytes{0, 1}));
}

// Dithering with a computed palette keeps the indices within it, and a
// gradient keeps its average.
TEST(ColourDither, ComputedPaletteGradient) {
    const uint32_t width = 97, height = 31;
    Bytes pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {(uint8_t)(x * 255 / (width - 1)), (uint8_t)(y * 8), 40});
    Image img;
    make_record(img, width, height, 3, pixels, CS_RGB, width + 3);
    ASSERT_EQ(implode(img, 3, 1), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Calculating histogram", "Computing colors", "Dithering"}));
    ASSERT_EQ(img.rec.Colors, 8u);
    double sum = 0, expected = 0;
    Bytes indices = img.pixels();
    for (size_t i = 0; i < indices.size(); ++i) {
        ASSERT_LT(indices[i], 8);
        sum += img.rec.Palette[3 * indices[i] + 2]; // blue entry
        expected += pixels[3 * i];                 // blue byte
    }
    EXPECT_NEAR(sum / indices.size(), expected / indices.size(), 2.0);
}

// The 15-bit pre-dither keeps only the top five bits of each channel of the
// visited pixels; already-quantised images do not change.
TEST(ColourDither, FifteenBit) {
    Bytes quantised;
    for (int i = 0; i < 5 * 3 * 3; ++i)
        quantised.push_back((uint8_t)((i * 41) & 248));
    Image flat;
    make_record(flat, 5, 3, 3, quantised);
    ASSERT_EQ(CLR_DITHER24TO15(&flat.rec), 1);
    EXPECT_EQ(flat.pixels(), quantised);

    Bytes pixels;
    for (int i = 0; i < 5 * 3 * 3; ++i)
        pixels.push_back((uint8_t)(i * 29 + 3));
    Image img;
    make_record(img, 5, 3, 3, pixels, CS_RGB, 7);
    g_log.reset();
    ASSERT_EQ(CLR_DITHER24TO15(&img.rec), 1);
    for (uint8_t v : img.pixels())
        ASSERT_EQ(v & 7, 0);
    for (uint32_t y = 0; y < 3; ++y)
        EXPECT_EQ(padding_of(img, y), Bytes(6, kPadding));
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Dithering"});
    EXPECT_EQ(g_log.clears, 0);

    // Hand-worked: 3 x 2 pixels of 4 in every channel (errors x16 below).
    // Row 0, left to right: 4 -> 0 (error 4); 4 + (7*4 + 8) >> 4 = 6 -> 0;
    // 4 + (7*6 + 8) >> 4 = 7 -> 0.  The row below then holds 3*6 + 5*4 = 38
    // under pixel 0, 3*7 + 5*6 + 4 = 55 under pixel 1, 5*7 + 6 = 41 under 2.
    // Row 1, right to left: 4 + (41 + 8) >> 4 = 7 -> 0; 4 + (7*7 + 55 + 8) >> 4
    // = 11 -> 8 (error 3); 4 + (7*3 + 38 + 8) >> 4 = 8 -> 8.
    Image fours;
    make_record(fours, 3, 2, 3, Bytes(18, 4));
    ASSERT_EQ(CLR_DITHER24TO15(&fours.rec), 1);
    EXPECT_EQ(fours.pixels(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 0, 0, 0}));

    // A one-pixel-wide column uses the three-entry error row safely.
    Image column;
    make_record(column, 1, 9, 3, uniform(1, 9, {13, 130, 250}));
    ASSERT_EQ(CLR_DITHER24TO15(&column.rec), 1);
    for (uint8_t v : column.pixels())
        ASSERT_EQ(v & 7, 0);

    // One byte a pixel cannot be dithered as three.
    Image grey;
    make_record(grey, 4, 4, 1, Bytes(16, 9));
    EXPECT_EQ(CLR_DITHER24TO15(&grey.rec), 0);
    EXPECT_EQ(err_text(), "Not 24 bit data");
}

// Percent reports come before the rows with r mod 64 = 63 rows still to
// come, then 100 at the end.
TEST(ColourDither, PercentSequence) {
    struct PercentCase {
        uint32_t height;
        std::vector<uint32_t> percents;
    };
    const PercentCase cases[] = {{200, {5, 37, 69, 100}}, {64, {2, 100}}, {10, {100}}};
    for (const PercentCase &c : cases) {
        Image img;
        make_record(img, 3, c.height, 3, uniform(3, c.height, {1, 2, 3}));
        g_log.reset();
        ASSERT_EQ(CLR_DITHER24TO15(&img.rec), 1);
        EXPECT_EQ(g_log.percents, c.percents) << c.height;

        Image pal;
        make_record(pal, 3, c.height, 3, uniform(3, c.height, {1, 2, 3}));
        ASSERT_EQ(implode(pal, 4, 1, 1), 1);
        EXPECT_EQ(g_log.percents, c.percents) << c.height;
    }
    // Nothing to visit: the title and the final 100 only.
    Image empty;
    empty.rec.Width = 5;
    g_log.reset();
    EXPECT_EQ(CLR_DITHER24TO15(&empty.rec), 1);
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Dithering"});
    EXPECT_EQ(g_log.percents, std::vector<uint32_t>{100});
}
