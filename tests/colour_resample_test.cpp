// Resampling (RESAMPLE): nearest neighbour and the 4x4 cubic filter, in
// place or into a new bitmap, on hand-made records whose bitmaps are sized
// exactly (the sanitizer build sees any access outside them).
#include "support/colour_records.h"

using namespace pxtest;

namespace {

int32_t resample(Image &img, int32_t width, int32_t height, int32_t lineWidth, int32_t method) {
    g_log.reset();
    return RESAMPLE(&img.rec, width, height, lineWidth, method);
}

// Pixel value 10 * row + column, one byte a pixel (or three equal bytes).
Bytes grid(uint32_t width, uint32_t height, uint32_t components) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                out.push_back((uint8_t)(10 * y + x));
    return out;
}

} // namespace

// Halving 4 x 4 takes source columns and rows 1 and 3, over the old bitmap.
TEST(ColourResample, NearestHalvingInPlace) {
    for (uint32_t components : {1u, 3u}) {
        Image img;
        make_record(img, 4, 4, components, grid(4, 4, components));
        uint8_t *bitmap = img.rec.pBitmap;
        ASSERT_EQ(resample(img, 2, 2, 2, RESAMPLE_NEAREST), 1);
        EXPECT_EQ(img.rec.pBitmap, bitmap);
        EXPECT_EQ(g_bitmapCalls.allocs + g_bitmapCalls.frees, 0);
        EXPECT_EQ(img.rec.Width, 2u);
        EXPECT_EQ(img.rec.Height, 2u);
        EXPECT_EQ(img.rec.LineWidth, 2u);
        Bytes expected;
        for (uint8_t v : {11, 13, 31, 33})
            expected.insert(expected.end(), components, v);
        EXPECT_EQ(img.pixels(), expected) << components;
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Resampling"});
        EXPECT_TRUE(g_log.percents.empty());
        EXPECT_EQ(g_log.clears, 1);
    }
}

// Doubling repeats each source pixel; the last output column and row, which
// the stepping places just beyond the source, repeat the last ones.
TEST(ColourResample, NearestDoublingRepeatsTheEdge) {
    Image img;
    make_record(img, 4, 2, 1, grid(4, 2, 1));
    ASSERT_EQ(resample(img, 8, 4, 9, RESAMPLE_NEAREST), 1);
    EXPECT_EQ(g_bitmapCalls.allocs, 1);
    EXPECT_EQ(g_bitmapCalls.frees, 1);
    EXPECT_EQ(img.rec.LineWidth, 9u);
    EXPECT_EQ(img.row(0), (Bytes{0, 1, 1, 2, 2, 3, 3, 3}));
    EXPECT_EQ(img.row(1), (Bytes{10, 11, 11, 12, 12, 13, 13, 13}));
    EXPECT_EQ(img.row(2), img.row(1));
    EXPECT_EQ(img.row(3), img.row(1));
}

// Same size: nothing happens, whatever the new line width.
TEST(ColourResample, SameSizeTouchesNothing) {
    Image img;
    make_record(img, 3, 2, 3, grid(3, 2, 3), CS_RGB, 4);
    ASSERT_EQ(resample(img, 3, 2, 7, RESAMPLE_BICUBIC), 1);
    EXPECT_EQ(img.rec.LineWidth, 4u);
    EXPECT_EQ(img.pixels(), grid(3, 2, 3));
    EXPECT_TRUE(g_log.titles.empty());
    EXPECT_EQ(g_bitmapCalls.allocs, 0);
}

// Writing over the old bitmap gives what a new bitmap would: growing the
// width into the row padding, or losing a row to the cubic filter, must not
// overwrite source pixels that are still to be read.
TEST(ColourResample, InPlaceEqualsNewBitmap) {
    struct PlaceCase {
        const char *name;
        uint32_t width, height, lineWidth, components;
        int32_t newWidth, newHeight, method;
    };
    const PlaceCase cases[] = {
        {"nearest wider in padding", 4, 6, 9, 1, 7, 5, RESAMPLE_NEAREST},
        {"nearest wider, 3 bytes", 4, 6, 9, 3, 7, 6 - 1, RESAMPLE_NEAREST},
        {"nearest shrink", 9, 7, 9, 3, 5, 3, RESAMPLE_NEAREST},
        {"bicubic one row less", 6, 10, 6, 3, 6 - 1, 9, RESAMPLE_BICUBIC},
        {"bicubic wider in padding", 5, 12, 12, 3, 11, 11, RESAMPLE_BICUBIC},
        {"bicubic shrink", 17, 13, 17, 3, 8, 6, RESAMPLE_BICUBIC},
    };
    for (const PlaceCase &c : cases) {
        Bytes pixels;
        for (uint32_t i = 0; i < c.width * c.height * c.components; ++i)
            pixels.push_back((uint8_t)(i * 53 + 11));
        Image inPlace;
        make_record(inPlace, c.width, c.height, c.components, pixels, CS_RGB, c.lineWidth);
        ASSERT_EQ(resample(inPlace, c.newWidth, c.newHeight, (int32_t)c.lineWidth, c.method), 1) << c.name;
        Image fresh;
        make_record(fresh, c.width, c.height, c.components, pixels, CS_RGB, c.lineWidth);
        ASSERT_EQ(resample(fresh, c.newWidth, c.newHeight, (int32_t)c.lineWidth + 1, c.method), 1) << c.name;
        EXPECT_EQ(g_bitmapCalls.allocs, 1) << c.name;
        EXPECT_EQ(inPlace.pixels(), fresh.pixels()) << c.name;
    }
}

// The cubic weights of a window sum to 65536: a uniform image stays
// uniform at every size, also for images under 3 pixels wide or high.
TEST(ColourResample, BicubicKeepsUniformImagesUniform) {
    struct SizeCase {
        uint32_t width, height;
        int32_t newWidth, newHeight;
    };
    const SizeCase cases[] = {{10, 10, 4, 4},  {10, 10, 25, 33}, {7, 5, 3, 12}, {1, 1, 5, 4}, {2, 2, 1, 1},
                              {1, 6, 4, 3},    {6, 1, 13, 2},    {2, 9, 7, 2},  {3, 3, 1, 9}, {50, 3, 17, 1}};
    for (const SizeCase &c : cases) {
        Image img;
        make_record(img, c.width, c.height, 3, uniform(c.width, c.height, {200, 7, 99}));
        ASSERT_EQ(resample(img, c.newWidth, c.newHeight, c.newWidth, RESAMPLE_BICUBIC), 1)
            << c.width << "x" << c.height << " to " << c.newWidth << "x" << c.newHeight;
        EXPECT_EQ(img.pixels(), uniform((uint32_t)c.newWidth, (uint32_t)c.newHeight, {200, 7, 99}))
            << c.width << "x" << c.height << " to " << c.newWidth << "x" << c.newHeight;
    }
}

// Hand-worked windows.  6 to 4 pixels steps by exactly one source pixel:
// output x samples between source x + 1 and x + 2 at f = 128, weights
// (-8192, 40960, 40960, -8192).  The last window's fourth tap lies beyond the
// source and repeats its last column.
TEST(ColourResample, BicubicWindows) {
    const Bytes row = {0, 0, 0, 0, 0, 100};
    Bytes pixels;
    for (int y = 0; y < 3; ++y)
        for (uint8_t v : row)
            pixels.insert(pixels.end(), {v, v, v});
    Image img;
    make_record(img, 6, 3, 3, pixels);
    ASSERT_EQ(resample(img, 4, 1, 4, RESAMPLE_BICUBIC), 1);
    // x = 2: taps 0, 0, 0, 100 -> -8192 * 100 >> 16 = -12.5 -> clamped 0.
    // x = 3: taps 0, 0, 100, 100 (repeated) -> (40960 - 8192) * 100 >> 16 = 50.
    EXPECT_EQ(img.pixels(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 50, 50}));

    // 6 to 2: f = 128 at source 1.5 and 3.5.
    Image two;
    Bytes ramp;
    for (int y = 0; y < 3; ++y)
        for (uint8_t v : {0, 0, 100, 100, 100, 100})
            ramp.insert(ramp.end(), {v, v, v});
    make_record(two, 6, 3, 3, ramp);
    ASSERT_EQ(resample(two, 2, 1, 2, RESAMPLE_BICUBIC), 1);
    EXPECT_EQ(two.pixels(), (Bytes{50, 50, 50, 100, 100, 100}));
}

// Percent reports before every output row with r mod 32 = 0 rows still to
// come; the last row reports 100.
TEST(ColourResample, BicubicPercentSequence) {
    struct PercentCase {
        int32_t newHeight;
        std::vector<uint32_t> percents;
    };
    const PercentCase cases[] = {{100, {4, 36, 68, 100}}, {64, {50, 100}}, {1, {100}}, {33, {4, 100}}};
    for (const PercentCase &c : cases) {
        Image img;
        make_record(img, 8, 8, 3, uniform(8, 8, {1, 2, 3}));
        ASSERT_EQ(resample(img, 4, c.newHeight, 4, RESAMPLE_BICUBIC), 1);
        EXPECT_EQ(g_log.percents, c.percents) << c.newHeight;
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Resampling"});
    }
}

TEST(ColourResample, Refusals) {
    struct RefusalCase {
        const char *name;
        uint32_t components;
        int32_t width, height, lineWidth, method;
        const char *text;
    };
    const RefusalCase cases[] = {
        {"bicubic of one byte a pixel", 1, 2, 2, 2, RESAMPLE_BICUBIC, "Not 24 bit data"},
        {"unknown method", 3, 2, 2, 2, 3, "Unknown resampling method"},
        {"method 0", 1, 2, 2, 2, 0, "Unknown resampling method"},
        {"zero width", 3, 0, 2, 2, RESAMPLE_NEAREST, "New width and height must be positive"},
        {"negative height", 3, 2, -2, 2, RESAMPLE_NEAREST, "New width and height must be positive"},
        {"short rows", 3, 5, 2, 4, RESAMPLE_NEAREST, "NewLineWidth is less than NewWidth"},
        {"too large", 1, 70000, 70000, 70000, RESAMPLE_NEAREST, "Couldn't alloc bitmap memory"},
    };
    for (const RefusalCase &c : cases) {
        Image img;
        make_record(img, 4, 4, c.components, grid(4, 4, c.components));
        EXPECT_EQ(resample(img, c.width, c.height, c.lineWidth, c.method), 0) << c.name;
        EXPECT_EQ(err_name(), "Resample") << c.name;
        EXPECT_EQ(err_text(), c.text) << c.name;
        EXPECT_EQ(img.rec.Width, 4u) << c.name;
        EXPECT_EQ(img.rec.LineWidth, 4u) << c.name;
        EXPECT_EQ(img.pixels(), grid(4, 4, c.components)) << c.name;
        EXPECT_EQ(g_bitmapCalls.allocs, 0) << c.name;
    }
    // Nearest neighbour works on one byte a pixel.
    Image img;
    make_record(img, 4, 4, 1, grid(4, 4, 1));
    EXPECT_EQ(resample(img, 2, 2, 2, RESAMPLE_NEAREST), 1);
}

// The bicubic row buffers are taken before anything changes: when they
// cannot be had the fatal exit finds the record as it was.
TEST(ColourResample, BicubicBuffersRefusedIsFatal) {
    Image img;
    make_record(img, 4, 4, 3, grid(4, 4, 3));
    try {
        RESAMPLE(&img.rec, 200000000, 1, 200000000, RESAMPLE_BICUBIC);
        FAIL() << "expected the fatal exit";
    } catch (const FatalExit &e) {
        EXPECT_EQ(e.text, "EXIT: Out of memory");
    }
    EXPECT_EQ(img.rec.Width, 4u);
    EXPECT_EQ(img.rec.LineWidth, 4u);
    EXPECT_EQ(g_bitmapCalls.allocs, 0);
    EXPECT_EQ(img.pixels(), grid(4, 4, 3));
}
