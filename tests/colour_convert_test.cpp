// Colour-space conversion (CLR_CONVERT) and palette expansion
// (CLR_EXPLODE8TO24) on hand-made records.
#include "support/colour_records.h"

using namespace pxtest;

namespace {

struct PixelCase {
    Bytes in;
    Bytes out;
};

int32_t convert(Image &img, int32_t space, int32_t components, int32_t depth = 24, int32_t dither = 0,
                int32_t fixed = 0) {
    g_log.reset();
    return CLR_CONVERT(&img.rec, space, components, depth, dither, fixed);
}

} // namespace

// Y, Cb, Cr pixels to B, G, R: tables centred on 127.5, clamped.
TEST(ColourConvert, YCbCrToRgbPixels) {
    const PixelCase cases[] = {
        {{128, 128, 128}, {129, 127, 129}}, // the centre lands half a step up
        {{0, 0, 0}, {0, 135, 0}},
        {{255, 255, 255}, {255, 120, 255}},
        {{100, 128, 200}, {101, 48, 202}},
        {{76, 84, 255}, {0, 0, 255}}, // pure red's YCbCr comes back red
    };
    for (const PixelCase &c : cases) {
        Image img;
        make_record(img, 1, 1, 3, c.in, CS_YCBCR);
        ASSERT_EQ(convert(img, CS_RGB, 3), 1);
        EXPECT_EQ(img.pixels(), c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Converting: YCbCr -> RGB"});
        EXPECT_EQ(g_log.clears, 1);
        EXPECT_TRUE(g_log.percents.empty());
    }
}

// B, G, R pixels to Y, Cb, Cr, 14-bit fixed point.
TEST(ColourConvert, RgbToYCbCrPixels) {
    const PixelCase cases[] = {
        {{255, 255, 255}, {255, 128, 128}},
        {{0, 0, 0}, {0, 128, 128}},
        {{0, 0, 255}, {76, 84, 255}},   // red
        {{255, 0, 0}, {29, 255, 107}},  // blue
        {{30, 200, 10}, {124, 75, 46}}, // R 10, G 200, B 30
    };
    for (uint32_t space : {CS_RGB, CS_GRAY, CS_HSI}) {
        for (const PixelCase &c : cases) {
            Image img;
            make_record(img, 1, 1, 3, c.in, space);
            ASSERT_EQ(convert(img, CS_YCBCR, 3), 1);
            EXPECT_EQ(img.pixels(), c.out) << space;
            EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_YCBCR);
            EXPECT_EQ(g_log.titles, std::vector<std::string>{"Converting: RGB -> YCbCr"});
        }
    }
}

// Whole stored rows are converted, padding included (it is pixel data of
// no defined value); nothing beyond the bitmap is touched (exact bitmaps).
TEST(ColourConvert, ConvertsWholeRowsOfTheBitmap) {
    Image img;
    make_record(img, 2, 2, 3, uniform(2, 2, {128, 128, 128}), CS_YCBCR, 3);
    ASSERT_EQ(convert(img, CS_RGB, 3), 1);
    EXPECT_EQ(img.pixels(), uniform(2, 2, {129, 127, 129}));
    Bytes padding = padding_of(img, 1);
    ASSERT_EQ(padding.size(), 3u);
    EXPECT_NE(padding, Bytes(3, kPadding));
}

// Already the asked space, or a space without a transform: bytes kept,
// labels set.
TEST(ColourConvert, UnchangedPixelsGetTheNewLabels) {
    Image ycc;
    make_record(ycc, 2, 1, 3, {1, 2, 3, 4, 5, 6}, CS_YCBCR);
    ycc.rec.BitsPerPixel = 16;
    ASSERT_EQ(convert(ycc, CS_YCBCR, 3), 1);
    EXPECT_EQ(ycc.pixels(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ycc.rec.BitsPerPixel, 24u);
    EXPECT_EQ(ycc.rec.Components, 3u);
    EXPECT_TRUE(g_log.titles.empty());

    Image hsi;
    make_record(hsi, 2, 1, 3, {1, 2, 3, 4, 5, 6}, CS_HSI);
    ASSERT_EQ(convert(hsi, CS_RGB, 3), 1);
    EXPECT_EQ(hsi.pixels(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(hsi.rec.ColorSpace, (uint32_t)CS_RGB);
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Converting: HSI -> RGB"});
}

// Grey is the unweighted mean rounded: (R + G + B + 1) div 3, for 24-bit
// pixels and palette entries alike.
TEST(ColourConvert, GreyRounding) {
    struct GreyCase {
        uint8_t r, g, b, grey;
    };
    const GreyCase cases[] = {{255, 255, 254, 255}, {1, 0, 0, 0}, {1, 1, 0, 1}, {10, 20, 31, 20}, {0, 0, 0, 0}};
    for (const GreyCase &c : cases) {
        Image rgb;
        make_record(rgb, 1, 1, 3, {c.b, c.g, c.r});
        ASSERT_EQ(convert(rgb, CS_GRAY, 1, 8), 1);
        EXPECT_EQ(rgb.rec.Components, 1u);
        EXPECT_EQ(rgb.pixels(), Bytes{c.grey}) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Converting: RGB -> Grayscale"});
        EXPECT_EQ(g_bitmapCalls.allocs, 1);
        EXPECT_EQ(g_bitmapCalls.frees, 1);

        Image pal;
        make_record(pal, 1, 1, 1, {7});
        set_entry(pal, 7, c.r, c.g, c.b);
        ASSERT_EQ(convert(pal, CS_GRAY, 1, 8), 1);
        EXPECT_EQ(pal.pixels(), Bytes{c.grey});
        EXPECT_EQ(g_bitmapCalls.allocs, 0);
    }
}

// Grey output always ends with the grey ramp and ColorSpace 1.
TEST(ColourConvert, GreyOutputWritesTheRamp) {
    Image img;
    make_record(img, 2, 1, 1, {3, 200}, CS_GRAY);
    set_entry(img, 200, 1, 2, 3);
    ASSERT_EQ(convert(img, CS_GRAY, 1, 8), 1);
    EXPECT_EQ(img.pixels(), (Bytes{3, 200})); // already grey: no pixel changes
    EXPECT_TRUE(g_log.titles.empty());
    EXPECT_EQ(entry(img, 200), (Bytes{200, 200, 200}));
    EXPECT_EQ(entry(img, 0), (Bytes{0, 0, 0}));
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_GRAY);

    // YCbCr goes through RGB first.
    Image ycc;
    make_record(ycc, 1, 1, 3, {128, 128, 128}, CS_YCBCR);
    ASSERT_EQ(convert(ycc, CS_GRAY, 1, 8), 1);
    EXPECT_EQ(ycc.pixels(), Bytes{128}); // (129 + 127 + 129 + 1) div 3
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Converting: YCbCr -> RGB", "Converting: RGB -> Grayscale"}));
}

// Palette images asked for 24 bits: the palette is converted where the
// colour spaces differ, then every pixel is expanded.
TEST(ColourConvert, PaletteImagePaths) {
    struct PaletteCase {
        const char *name;
        uint32_t space;
        int32_t outSpace;
        Bytes entry; // palette entry 5
        Bytes pixel; // the expanded pixel
    };
    const PaletteCase cases[] = {
        {"RGB to RGB", CS_RGB, CS_RGB, {10, 20, 30}, {30, 20, 10}},
        {"grey to RGB", CS_GRAY, CS_RGB, {10, 20, 30}, {30, 20, 10}},
        {"HSI to RGB", CS_HSI, CS_RGB, {10, 20, 30}, {30, 20, 10}},
        {"YCbCr to RGB", CS_YCBCR, CS_RGB, {128, 128, 128}, {129, 127, 129}}, // entry is Cr, Cb, Y
        {"YCbCr to YCbCr", CS_YCBCR, CS_YCBCR, {10, 20, 30}, {30, 20, 10}},
        {"RGB to YCbCr", CS_RGB, CS_YCBCR, {255, 0, 0}, {76, 84, 255}},
    };
    for (const PaletteCase &c : cases) {
        Image img;
        make_record(img, 1, 2, 1, {5, 5}, c.space, 2);
        set_entry(img, 5, c.entry[0], c.entry[1], c.entry[2]);
        ASSERT_EQ(convert(img, c.outSpace, 3), 1) << c.name;
        EXPECT_EQ(img.rec.Components, 3u) << c.name;
        EXPECT_EQ(img.rec.BitsPerPixel, 24u) << c.name;
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)c.outSpace) << c.name;
        EXPECT_EQ(img.pixels(), (Bytes{c.pixel[0], c.pixel[1], c.pixel[2], c.pixel[0], c.pixel[1], c.pixel[2]}))
            << c.name;
        EXPECT_EQ(g_bitmapCalls.allocs, 1) << c.name;
        EXPECT_EQ(g_bitmapCalls.frees, 1) << c.name;
    }
}

// An 8-bit request for a palette image that already fits leaves it alone;
// a YCbCr palette becomes RGB.
TEST(ColourConvert, PaletteImageToPalette) {
    Image img;
    make_record(img, 2, 1, 1, {1, 2});
    img.rec.BitsPerPixel = 4;
    set_entry(img, 1, 9, 8, 7);
    ASSERT_EQ(convert(img, CS_RGB, 1, 8), 1);
    EXPECT_EQ(img.pixels(), (Bytes{1, 2}));
    EXPECT_EQ(entry(img, 1), (Bytes{9, 8, 7}));
    EXPECT_TRUE(g_log.titles.empty());

    Image ycc;
    make_record(ycc, 1, 1, 1, {3}, CS_YCBCR);
    set_entry(ycc, 3, 128, 128, 128);
    ASSERT_EQ(convert(ycc, CS_RGB, 1, 8), 1);
    EXPECT_EQ(entry(ycc, 3), (Bytes{129, 127, 129}));
    EXPECT_EQ(ycc.rec.ColorSpace, (uint32_t)CS_RGB);
    EXPECT_EQ(ycc.pixels(), Bytes{3});
}

// A 24-bit YCbCr image reduced to a palette: the palette is computed from
// the YCbCr bytes and converted afterwards.
TEST(ColourConvert, YCbCrImageToPalette) {
    Image img;
    make_record(img, 2, 1, 3, {128, 128, 128, 128, 128, 128}, CS_YCBCR);
    ASSERT_EQ(convert(img, CS_RGB, 1, 8), 1);
    EXPECT_EQ(img.rec.Components, 1u);
    EXPECT_EQ(img.rec.Colors, 1u);
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
    EXPECT_EQ(img.rec.BitsPerPixel, 24u); // left as it was
    // Cell mean 128, 128, 128 as (Cr, Cb, Y), then converted.
    EXPECT_EQ(entry(img, 0), (Bytes{129, 127, 129}));
}

// NewDepth 15 with Dither asks for the 15-bit pre-dither after 24-bit
// conversion; without Dither the pixels stay.
TEST(ColourConvert, FifteenBitPreDither) {
    Bytes pixels;
    for (int i = 0; i < 8 * 8 * 3; ++i)
        pixels.push_back((uint8_t)(i * 37 + 5));
    Image plain;
    make_record(plain, 8, 8, 3, pixels);
    ASSERT_EQ(convert(plain, CS_RGB, 3, 15, 0), 1);
    EXPECT_EQ(plain.pixels(), pixels);

    Image dithered;
    make_record(dithered, 8, 8, 3, pixels);
    ASSERT_EQ(convert(dithered, CS_RGB, 3, 15, 1), 1);
    for (uint8_t v : dithered.pixels())
        ASSERT_EQ(v & 7, 0);
    EXPECT_EQ(g_log.titles, std::vector<std::string>{"Dithering"});

    Image other;
    make_record(other, 8, 8, 3, pixels);
    ASSERT_EQ(convert(other, CS_RGB, 3, 16, 1), 1);
    EXPECT_EQ(other.pixels(), pixels);
}

// Every refusal names clr_Convert and the path's message; colour spaces
// 0, 4, 6 and 7 are refused by every path.
TEST(ColourConvert, RefusalsNameThePath) {
    struct ArgsCase {
        int32_t space, components;
        const char *text;
    };
    const ArgsCase args[] = {
        {CS_RGB, 2, "Unsupported out colordepth"}, {CS_RGB, 0, "Unsupported out colordepth"},
        {CS_GRAY, 3, "Unknown out colorspace 24"}, {CS_HSI, 3, "Unknown out colorspace 24"},
        {CS_YCBCR, 1, "Unknown out colorspace 8"}, {0, 1, "Unknown out colorspace 8"},
    };
    for (const ArgsCase &c : args) {
        Image img;
        make_record(img, 1, 1, 3, {1, 2, 3});
        EXPECT_EQ(convert(img, c.space, c.components), 0);
        EXPECT_EQ(err_name(), "clr_Convert");
        EXPECT_EQ(err_text(), c.text);
    }
    struct SpaceCase {
        int32_t space, components;
        const char *text;
    };
    const SpaceCase paths[] = {
        {CS_RGB, 3, "Unknown in colorspace (out: RGB 24)"},
        {CS_YCBCR, 3, "Unknown in colorspace (out: YCbCr 24)"},
        {CS_RGB, 1, "Unknown in colorspace (out: RGB 8)"},
        {CS_GRAY, 1, "Unknown in colorspace (out: Gray 8)"},
    };
    for (uint32_t bad : {0u, 4u, 6u, 7u, 99u})
        for (uint32_t components : {1u, 3u})
            for (const SpaceCase &c : paths) {
                Image img;
                make_record(img, 2, 2, components, uniform(2, 2, Bytes(components, 9)), bad);
                EXPECT_EQ(convert(img, c.space, c.components, 8), 0) << bad << " " << c.text;
                EXPECT_EQ(err_name(), "clr_Convert");
                EXPECT_EQ(err_text(), c.text) << bad;
            }
}

// Records that describe no usable bitmap are refused by every routine, with
// its own name; none of them touches memory.
TEST(ColourRecords, UnusableRecordsAreRefused) {
    struct RecordCase {
        const char *name;
        uint32_t width, height, lineWidth, components;
        bool bitmap;
        const char *text;
    };
    const RecordCase cases[] = {
        {"zero width", 0, 4, 4, 3, true, "Image has zero width or height"},
        {"zero height", 4, 0, 4, 3, true, "Image has zero width or height"},
        {"short rows", 4, 4, 3, 3, true, "LineWidth is less than Width"},
        {"two components", 4, 4, 4, 2, true, "Components is neither 1 nor 3"},
        {"four components", 4, 4, 4, 4, true, "Components is neither 1 nor 3"},
        {"no bitmap", 4, 4, 4, 3, false, "Image has no bitmap"},
        {"huge", 70000, 70000, 70000, 3, true, "Bitmap too large"},
    };
    for (const RecordCase &c : cases) {
        Image img;
        make_record(img, 2, 2, 3, uniform(2, 2, {1, 2, 3}));
        img.rec.Width = c.width;
        img.rec.Height = c.height;
        img.rec.LineWidth = c.lineWidth;
        img.rec.Components = c.components;
        if (!c.bitmap) {
            free(img.rec.pBitmap);
            img.rec.pBitmap = nullptr;
        }
        EXPECT_EQ(CLR_CONVERT(&img.rec, CS_RGB, 3, 24, 0, 0), 0) << c.name;
        EXPECT_EQ(err_name(), "clr_Convert") << c.name;
        EXPECT_EQ(err_text(), c.text) << c.name;
        EXPECT_EQ(CLR_CONVERT(&img.rec, CS_GRAY, 1, 8, 0, 0), 0) << c.name;
        EXPECT_EQ(CLR_IMPLODE(&img.rec, 8, 1, 0, 0), 0) << c.name;
        EXPECT_EQ(err_name(), "clr_Implode") << c.name;
        EXPECT_EQ(err_text(), c.text) << c.name;
        EXPECT_EQ(RESAMPLE(&img.rec, 1, 1, 1, RESAMPLE_NEAREST), 0) << c.name;
        EXPECT_EQ(err_name(), "Resample") << c.name;
        if (c.components != 3) {
            img.rec.Components = c.components;
            EXPECT_EQ(CLR_EXPLODE8TO24(&img.rec), 0) << c.name;
            EXPECT_EQ(err_name(), "clr_Explode8to24") << c.name;
            EXPECT_EQ(CLR_DITHER24TO15(&img.rec), 0) << c.name;
            EXPECT_EQ(err_name(), "clr_Dither24to15") << c.name;
        }
        EXPECT_EQ(g_bitmapCalls.allocs, 0) << c.name;
        EXPECT_EQ(g_bitmapCalls.frees, 0) << c.name;
        img.rec.Components = 3;
    }
}

// A host that refuses a bitmap gets "Couldn't alloc bitmap memory" and a
// record that still describes the bitmap it has.
TEST(ColourRecords, RefusedBitmapsLeaveTheRecordConsistent) {
    struct RefusalCase {
        const char *name;
        uint32_t components;
        int32_t (*call)(RI_IMAGE *);
        const char *routine;
    };
    const RefusalCase cases[] = {
        {"explode", 1, [](RI_IMAGE *r) { return CLR_EXPLODE8TO24(r); }, "clr_Explode8to24"},
        {"palette to RGB 24", 1, [](RI_IMAGE *r) { return CLR_CONVERT(r, CS_RGB, 3, 24, 0, 0); }, "clr_Explode8to24"},
        {"RGB 24 to grey", 3, [](RI_IMAGE *r) { return CLR_CONVERT(r, CS_GRAY, 1, 8, 0, 0); }, "clr_Convert"},
        {"RGB 24 to palette", 3, [](RI_IMAGE *r) { return CLR_CONVERT(r, CS_RGB, 1, 8, 0, 0); }, "clr_Implode"},
        {"fixed palette", 3, [](RI_IMAGE *r) { return CLR_IMPLODE(r, 4, 1, 1, 0); }, "clr_Implode"},
        {"enlarge", 3, [](RI_IMAGE *r) { return RESAMPLE(r, 8, 8, 8, RESAMPLE_BICUBIC); }, "Resample"},
        {"enlarge 8-bit", 1, [](RI_IMAGE *r) { return RESAMPLE(r, 8, 8, 8, RESAMPLE_NEAREST); }, "Resample"},
    };
    for (const RefusalCase &c : cases) {
        Image img;
        make_record(img, 4, 4, c.components, uniform(4, 4, Bytes(c.components, 77)));
        uint8_t *bitmap = img.rec.pBitmap;
        g_bitmapCalls.refuse = true;
        EXPECT_EQ(c.call(&img.rec), 0) << c.name;
        g_bitmapCalls.refuse = false;
        EXPECT_EQ(err_name(), c.routine) << c.name;
        EXPECT_EQ(err_text(), "Couldn't alloc bitmap memory") << c.name;
        EXPECT_EQ(img.rec.pBitmap, bitmap) << c.name;
        EXPECT_EQ(img.rec.Components, c.components) << c.name;
        EXPECT_EQ(img.rec.Width, 4u) << c.name;
        EXPECT_EQ(img.rec.Height, 4u) << c.name;
        EXPECT_EQ(img.rec.LineWidth, 4u) << c.name;
        EXPECT_EQ(img.pixels(), uniform(4, 4, Bytes(c.components, 77))) << c.name;
    }
}

TEST(ColourExplode, PixelsThroughThePaletteReversed) {
    Image img;
    make_record(img, 2, 2, 1, {5, 0, 255, 5}, CS_RGB, 3);
    set_entry(img, 5, 10, 20, 30);
    set_entry(img, 255, 1, 2, 3);
    set_entry(img, kPadding, 40, 50, 60);
    ASSERT_EQ(CLR_EXPLODE8TO24(&img.rec), 1);
    EXPECT_EQ(img.rec.Components, 3u);
    EXPECT_EQ(img.rec.BitsPerPixel, 8u); // the caller sets depth and space
    EXPECT_EQ(img.row(0), (Bytes{30, 20, 10, 0, 0, 0}));
    EXPECT_EQ(img.row(1), (Bytes{3, 2, 1, 30, 20, 10}));
    // The padding pixels of each row are expanded too.
    EXPECT_EQ(padding_of(img, 0), (Bytes{60, 50, 40}));
    EXPECT_EQ(g_bitmapCalls.allocs, 1);
    EXPECT_EQ(g_bitmapCalls.frees, 1);

    // Three bytes a pixel already: nothing to do, no callback.
    ASSERT_EQ(CLR_EXPLODE8TO24(&img.rec), 1);
    EXPECT_EQ(g_bitmapCalls.allocs, 1);
}

// Random small records through random sequences of every colour routine:
// each call either fails with a message or leaves a record that describes
// its bitmap (exact-size bitmaps: the sanitizer build sees any stray access).
TEST(ColourRecords, RandomCallSequencesStayConsistent) {
    uint32_t seed = 2024;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 400; ++round) {
        const uint32_t width = 1 + next(12), height = 1 + next(12), components = next(2) ? 3 : 1;
        Bytes pixels(width * height * components);
        for (uint8_t &b : pixels)
            b = (uint8_t)next(256);
        Image img;
        make_record(img, width, height, components, pixels, next(8), width + next(4));
        img.rec.BitsPerPixel = components == 3 ? 24 : 1 + next(8);
        for (uint8_t &b : img.rec.Palette)
            b = (uint8_t)next(256);
        for (int step = 0; step < 4; ++step) {
            int32_t ok = 0;
            switch (next(5)) {
            case 0:
                ok = CLR_CONVERT(&img.rec, (int32_t)next(5), (int32_t)next(4), (int32_t)next(25), (int32_t)next(2),
                                 (int32_t)next(2));
                break;
            case 1:
                ok = CLR_IMPLODE(&img.rec, next(10), (int32_t)next(2), (int32_t)next(2), 0);
                break;
            case 2: {
                int32_t w = 1 + (int32_t)next(20);
                ok = RESAMPLE(&img.rec, w, 1 + (int32_t)next(20), w + (int32_t)next(4), (int32_t)next(4));
                break;
            }
            case 3:
                ok = CLR_EXPLODE8TO24(&img.rec);
                break;
            default:
                ok = CLR_DITHER24TO15(&img.rec);
                break;
            }
            if (!ok) {
                EXPECT_FALSE(err_text().empty());
                continue;
            }
            ASSERT_TRUE(img.rec.Components == 1 || img.rec.Components == 3) << "round " << round;
            ASSERT_GE(img.rec.LineWidth, img.rec.Width) << "round " << round;
            uint32_t sum = 0;
            for (uint8_t b : img.pixels())
                sum += b;
            (void)sum;
        }
    }
}
