// Fuzz target for the colour routines: a small image is decoded (PPM, PGM,
// GIF or BMP, chosen by the first byte), then converted, reduced (computed or
// fixed palette, dithered or not) and resampled with parameters and sizes
// taken from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::init();
    FuzzedDataProvider in(data, size);
    static const char *const kNames[] = {"/nonexistent-fuzz-folder/i.ppm", "/nonexistent-fuzz-folder/i.pgm",
                                         "/nonexistent-fuzz-folder/i.gif", "/nonexistent-fuzz-folder/i.bmp"};
    const char *name = kNames[in.ConsumeIntegralInRange<int>(0, 3)];
    const int outSpace = in.ConsumeIntegralInRange<int>(0, 7);
    const int outComponents = in.PickValueInArray({1, 3});
    const int newDepth = in.ConsumeIntegralInRange<int>(0, 24);
    const int dither = in.ConsumeBool();
    const int fixed = in.ConsumeBool();
    const int implodeDepth = in.ConsumeIntegralInRange<int>(0, 9);
    const int newWidth = in.ConsumeIntegralInRange<int>(1, 300);
    const int newHeight = in.ConsumeIntegralInRange<int>(1, 300);
    const int lineSlack = in.ConsumeIntegralInRange<int>(0, 8);
    const int method = in.ConsumeIntegralInRange<int>(0, 3);
    std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();

    fuzzhost::Image img(name);
    if (!fuzzhost::decode(img, file.data(), file.size()))
        return 0;
    if ((uint64_t)img.rec.Width * img.rec.Height > 1u << 20)
        return 0; // keep each run quick
    try {
        RI_IMAGE &rec = img.rec;
        if (CLR_CONVERT(&rec, outSpace, outComponents, newDepth, dither, fixed))
            fuzzhost::touch_pixels(rec);
        if (rec.pBitmap && CLR_IMPLODE(&rec, (uint32_t)implodeDepth, !dither, !fixed, 0))
            fuzzhost::touch_pixels(rec);
        if (rec.pBitmap && RESAMPLE(&rec, newWidth, newHeight, newWidth + lineSlack, method))
            fuzzhost::touch_pixels(rec);
        if (rec.pBitmap && rec.Components == 1 && CLR_EXPLODE8TO24(&rec))
            fuzzhost::touch_pixels(rec);
        if (rec.pBitmap && rec.Components == 3)
            CLR_DITHER24TO15(&rec);
    } catch (const fuzzhost::Quit &) {
    }
    return 0;
}
