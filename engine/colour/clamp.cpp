// The clamping table shared by conversion, dithering and resampling, and the
// record checks and bitmap replacement every colour routine uses.
#include "colour.h"

namespace {

// Entry i holds i - 256 clamped to 0..255. For example, clr_Clamp(-10) reads t[246] = 0,
// clr_Clamp(100) reads t[356] = 100, and clr_Clamp(300) reads t[556] = 255.
constexpr std::array<uint8_t, 896> make_clamp_table() {
    std::array<uint8_t, 896> t{};
    for (int i = 0; i < 896; ++i) {
        int v = i - 256;
        t[(size_t)i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}

} // namespace

// Being constexpr, the table is filled at compile time, before any routine can read it.
constexpr std::array<uint8_t, 896> clr_ClampTable = make_clamp_table();

// Checks run in order and only the first problem is reported through ri_RetErr. The size is
// multiplied in 64 bits so that a large LineWidth x Height cannot wrap.
bool clr_CheckImage(const RI_IMAGE *img, const char *routine) {
    const char *problem = nullptr;
    if (img->Width == 0 || img->Height == 0)
        problem = "Image has zero width or height";
    else if (img->LineWidth < img->Width)
        problem = "LineWidth is less than Width";
    else if (img->Components != 1 && img->Components != 3)
        problem = "Components is neither 1 nor 3";
    else if ((uint64_t)img->LineWidth * img->Height * img->Components > kMaxBitmapBytes)
        problem = "Bitmap too large";
    else if (!img->pBitmap)
        problem = "Image has no bitmap";
    if (problem)
        ri_RetErr(routine, problem);
    return problem == nullptr;
}

// On failure, pBitmap and Components are put back so the record still describes the old bitmap. On
// success the caller gets the old pointer and must free it, e.g. through a KeptBitmap.
bool clr_ReplaceBitmap(RI_IMAGE *img, uint32_t components, uint8_t **oldBitmap) {
    uint8_t *old = img->pBitmap;
    uint32_t oldComponents = img->Components;
    if (!ri_AllocBitmap(img, components)) {
        img->pBitmap = old;
        img->Components = oldComponents;
        return false;
    }
    *oldBitmap = old;
    return true;
}
