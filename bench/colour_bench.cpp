// Throughput of the colour routines on a synthetic 24-bit picture of
// 1500 x 1000 pixels (smooth gradients with texture, many colour cells):
// conversion, reduction (median cut, fixed palette, dithered), the 15-bit
// pre-dither and resampling.  Each iteration starts from a fresh copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pxdecode.h"

namespace {

// Every benchmark reports kWidth x kHeight source pixels per iteration, so each one counts
// 1,500,000 pixels whatever size its output has.
constexpr uint32_t kWidth = 1500, kHeight = 1000;

// The engine calls this through the record's BitmapAllocProc. It asks for components x LineWidth x
// Height bytes plus 3 spare, e.g. 3 x 1500 x 1000 + 3 = 4,500,003, and returns 1 on success and 0
// when malloc fails.
int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **pp) {
    *pp = static_cast<uint8_t *>(malloc((size_t)components * img->LineWidth * img->Height + 3));
    return *pp != nullptr;
}
void free_bitmap(uint32_t, uint8_t *bitmap) { free(bitmap); }

const std::vector<uint8_t> &picture() {
    // The picture is built on the first call as a function-local static, and every Record then
    // copies from the same bytes.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p((size_t)kWidth * kHeight * 3);
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // A linear congruential step. Its top bits give the red channel a texture of
                // 0..15, and bits 20..23 give the blue channel one.
                noise = noise * 1103515245u + 12345u;
                uint8_t *q = &p[((size_t)y * kWidth + x) * 3];
                // Red is a horizontal gradient and green a vertical one. Blue follows x + y, so
                // neighbouring pixels fall into many different colour cells.
                q[0] = (uint8_t)(x * 255 / kWidth + (noise >> 28));
                q[1] = (uint8_t)(y * 255 / kHeight);
                q[2] = (uint8_t)((x + y) * 127 / kHeight + ((noise >> 20) & 15));
            }
        return p;
    }();
    return pixels;
}

// A record holding a fresh copy of the picture.
struct Record {
    RI_IMAGE rec{};
    explicit Record(uint32_t colorSpace = CS_RGB) {
        // PXINITDLL runs once per process, before the first record is built, because the flag is
        // static.
        static bool initialised = false;
        if (!initialised) {
            PXINITDLL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            initialised = true;
        }
        rec.Width = rec.LineWidth = kWidth;
        rec.Height = kHeight;
        rec.Components = 3;
        rec.BitsPerPixel = 24;
        rec.ColorSpace = colorSpace;
        rec.BitmapAllocProc = alloc_bitmap;
        rec.BitmapFreeProc = free_bitmap;
        // The buffer has 3 spare bytes past the picture, and memcpy fills the first kWidth x
        // kHeight x 3 of them.
        alloc_bitmap(3, &rec, &rec.pBitmap);
        memcpy(rec.pBitmap, picture().data(), picture().size());
    }
    // This frees whatever pBitmap holds when the iteration ends, which need not be the buffer
    // allocated in the constructor.
    ~Record() { free_bitmap(rec.Components, rec.pBitmap); }
};

template <class Step> void run(benchmark::State &state, uint32_t colorSpace, Step step) {
    for (auto _ : state) {
        // Timing is paused while the fresh 4.5 MB copy is made, because the routines rewrite the
        // record in place and each step needs the unmodified picture.
        state.PauseTiming();
        Record img(colorSpace);
        state.ResumeTiming();
        benchmark::DoNotOptimize(step(img.rec));
    }
    // Items are source pixels, so the half and double resamples both report 1,500,000 per
    // iteration.
    state.SetItemsProcessed((int64_t)(state.iterations() * kWidth * kHeight)); // source pixels
}

void BM_YCbCrToRgb(benchmark::State &state) {
    // The picture's bytes are labelled CS_YCBCR here, so the conversion arithmetic runs on them as
    // if they were Y, Cb, Cr.
    run(state, CS_YCBCR, [](RI_IMAGE &r) { return CLR_CONVERT(&r, CS_RGB, 3, 24, 0, 0); });
}
BENCHMARK(BM_YCbCrToRgb);

void BM_RgbToGrey(benchmark::State &state) {
    run(state, CS_RGB, [](RI_IMAGE &r) { return CLR_CONVERT(&r, CS_GRAY, 1, 8, 0, 0); });
}
BENCHMARK(BM_RgbToGrey);

void BM_MedianCut256(benchmark::State &state) {
    run(state, CS_RGB, [](RI_IMAGE &r) { return CLR_IMPLODE(&r, 8, 0, 0, 0); });
}
BENCHMARK(BM_MedianCut256);

void BM_MedianCut256Dithered(benchmark::State &state) {
    // This is the BM_MedianCut256 call with only the third argument set to 1.
    run(state, CS_RGB, [](RI_IMAGE &r) { return CLR_IMPLODE(&r, 8, 1, 0, 0); });
}
BENCHMARK(BM_MedianCut256Dithered);

void BM_FixedPalette256(benchmark::State &state) {
    // Here only the fourth argument is 1, which selects the fixed-palette variant named by this
    // benchmark.
    run(state, CS_RGB, [](RI_IMAGE &r) { return CLR_IMPLODE(&r, 8, 0, 1, 0); });
}
BENCHMARK(BM_FixedPalette256);

void BM_Dither15(benchmark::State &state) {
    run(state, CS_RGB, [](RI_IMAGE &r) { return CLR_DITHER24TO15(&r); });
}
BENCHMARK(BM_Dither15);

void BM_ResampleBicubicHalf(benchmark::State &state) {
    // The new row width is passed equal to the new width, 750, so the output has no padding.
    run(state, CS_RGB, [](RI_IMAGE &r) { return RESAMPLE(&r, kWidth / 2, kHeight / 2, kWidth / 2, RESAMPLE_BICUBIC); });
}
BENCHMARK(BM_ResampleBicubicHalf);

void BM_ResampleBicubicDouble(benchmark::State &state) {
    // Output is 3000 x 2000, four times the pixels of the source, while items still count source
    // pixels.
    run(state, CS_RGB, [](RI_IMAGE &r) { return RESAMPLE(&r, kWidth * 2, kHeight * 2, kWidth * 2, RESAMPLE_BICUBIC); });
}
BENCHMARK(BM_ResampleBicubicDouble);

void BM_ResampleNearestHalf(benchmark::State &state) {
    run(state, CS_RGB, [](RI_IMAGE &r) { return RESAMPLE(&r, kWidth / 2, kHeight / 2, kWidth / 2, RESAMPLE_NEAREST); });
}
BENCHMARK(BM_ResampleNearestHalf);

} // namespace
