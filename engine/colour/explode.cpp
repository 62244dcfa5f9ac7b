// Palette expansion: one byte per pixel to three, through the palette.
#include "colour.h"

extern "C" PX_API int32_t CLR_EXPLODE8TO24(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "clr_Explode8to24";
    if (pImage->Components == 3)
        return 1;
    if (!clr_CheckImage(pImage, ROUTINE))
        return 0;
    uint8_t *old = nullptr;
    if (!clr_ReplaceBitmap(pImage, 3, &old))
        RETERR("Couldn't alloc bitmap memory");
    KeptBitmap source(pImage, old, 1);

    // Palette entries are R, G, B; pixels B, G, R.  Whole stored rows.
    const uint8_t *palette = pImage->Palette;
    uint8_t *dst = pImage->pBitmap;
    const size_t count = clr_PixelCount(pImage);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *entry = palette + 3 * (size_t)old[i];
        dst[0] = entry[2];
        dst[1] = entry[1];
        dst[2] = entry[0];
        dst += 3;
    }
    return 1;
}
