// Colour-space conversion: the one entry that brings a decoded record into
// 24-bit RGB, 24-bit YCbCr, an 8-bit palette image or 8-bit grey.
//
// Byte order: a 24-bit RGB pixel is B, G, R and a palette entry R, G, B; a
// 24-bit YCbCr pixel is Y, Cb, Cr (so a YCbCr palette entry is Cr, Cb, Y).
// Palettes are converted by the pixel routines with a swap before and after.
#include "../pixel.h"
#include "colour.h"

namespace {

constexpr char ROUTINE[] = "clr_Convert";

// YCbCr to RGB tables (ITU-R BT.601 full range), centred on 127.5.
struct YccTables {
    int32_t crToR[256], cbToB[256], crToG[256], cbToG[256];
};

constexpr YccTables make_ycc_tables() {
    YccTables t{};
    for (int i = 0; i < 256; ++i) {
        double x = i - 127.5;
        t.crToR[i] = (int32_t)(1.402 * x + 0.5);
        t.cbToB[i] = (int32_t)(1.772 * x + 0.5);
        t.crToG[i] = (int32_t)(-0.71414 * 16384 * x);
        t.cbToG[i] = (int32_t)(-0.34414 * 16384 * x + 8192);
    }
    return t;
}

constexpr YccTables kYcc = make_ycc_tables();
static_assert(kYcc.crToR[0] == -178 && kYcc.crToR[255] == 179);
static_assert(kYcc.cbToB[0] == -225 && kYcc.cbToB[255] == 226);
static_assert(kYcc.crToG[0] == 1491809 && kYcc.crToG[255] == -1491809);
static_assert(kYcc.cbToG[0] == 727086 && kYcc.cbToG[255] == -710702);

// Y, Cb, Cr to B, G, R over `count` triples, in place.
void ycc_to_rgb(size_t count, uint8_t *p) {
    for (size_t i = 0; i < count; ++i, p += 3) {
        int32_t y = p[0], cb = p[1], cr = p[2];
        p[0] = clr_Clamp(y + kYcc.cbToB[cb]);
        p[1] = clr_Clamp(y + ((kYcc.cbToG[cb] + kYcc.crToG[cr]) >> 14));
        p[2] = clr_Clamp(y + kYcc.crToR[cr]);
    }
}

// B, G, R to Y, Cb, Cr over `count` triples, in place (14-bit fixed point;
// the results always lie in 0..255).
void rgb_to_ycc(size_t count, uint8_t *p) {
    for (size_t i = 0; i < count; ++i, p += 3) {
        int32_t b = p[0], g = p[1], r = p[2];
        p[0] = (uint8_t)((4899 * r + 9617 * g + 1868 * b + 8192) >> 14);
        p[1] = (uint8_t)((8192 * b - 5427 * g - 2765 * r + 2097152) >> 14);
        p[2] = (uint8_t)((8192 * r - 6860 * g - 1332 * b + 2097152) >> 14);
    }
}

// No HSI transform is defined: HSI data passes through unchanged.
void hsi_to_rgb(size_t, uint8_t *) {}

// Unweighted grey of three channels.
inline uint8_t grey_of(uint32_t a, uint32_t b, uint32_t c) { return (uint8_t)((a + b + c + 1) / 3); }

// The palette's 256 entries run through a pixel routine as B, G, R triples.
void palette_through(uint8_t *palette, void (*convert)(size_t, uint8_t *)) {
    pix_SwapRB(256, palette);
    convert(256, palette);
    pix_SwapRB(256, palette);
}

// A pixel routine over the whole bitmap under a title.
void titled(RI_IMAGE *img, const char *title, void (*convert)(size_t, uint8_t *)) {
    report_Title(img, title);
    convert(clr_PixelCount(img), img->pBitmap);
    report_Clear(img);
}

// 24-bit output.
int32_t convert_to_24(RI_IMAGE *img, int32_t outSpace) {
    const bool palette = img->Components == 1;
    if (outSpace == CS_RGB) {
        switch (img->ColorSpace) {
        case CS_GRAY:
        case CS_RGB:
            if (palette && !CLR_EXPLODE8TO24(img))
                return 0;
            break;
        case CS_YCBCR:
            if (palette) {
                palette_through(img->Palette, ycc_to_rgb);
                if (!CLR_EXPLODE8TO24(img))
                    return 0;
            } else {
                titled(img, "Converting: YCbCr -> RGB", ycc_to_rgb);
            }
            break;
        case CS_HSI:
            if (palette) {
                if (!CLR_EXPLODE8TO24(img))
                    return 0;
            } else {
                titled(img, "Converting: HSI -> RGB", hsi_to_rgb);
            }
            break;
        default:
            RETERR("Unknown in colorspace (out: RGB 24)");
        }
    } else if (outSpace == CS_YCBCR) {
        switch (img->ColorSpace) {
        case CS_YCBCR:
            if (palette && !CLR_EXPLODE8TO24(img))
                return 0;
            break;
        case CS_GRAY:
        case CS_RGB:
        case CS_HSI:
            report_Title(img, "Converting: RGB -> YCbCr");
            if (palette) {
                palette_through(img->Palette, rgb_to_ycc);
                if (!CLR_EXPLODE8TO24(img))
                    return 0;
            } else {
                if (img->ColorSpace == CS_HSI)
                    hsi_to_rgb(clr_PixelCount(img), img->pBitmap);
                rgb_to_ycc(clr_PixelCount(img), img->pBitmap);
            }
            report_Clear(img);
            break;
        default:
            RETERR("Unknown in colorspace (out: YCbCr 24)");
        }
    } else {
        RETERR("Unknown out colorspace 24");
    }
    return 1;
}

// 8-bit RGB palette output.
int32_t convert_to_palette(RI_IMAGE *img, int32_t newDepth, int32_t dither, int32_t fixedPalette) {
    if (img->Components != 1 || (uint32_t)newDepth < img->BitsPerPixel || fixedPalette)
        if (!CLR_IMPLODE(img, (uint32_t)newDepth, dither, fixedPalette, 0))
            return 0;
    switch (img->ColorSpace) {
    case CS_GRAY:
    case CS_RGB:
        break;
    case CS_YCBCR:
        palette_through(img->Palette, ycc_to_rgb);
        img->ColorSpace = CS_RGB;
        break;
    case CS_HSI:
        palette_through(img->Palette, hsi_to_rgb);
        img->ColorSpace = CS_RGB;
        break;
    default:
        RETERR("Unknown in colorspace (out: RGB 8)");
    }
    return 1;
}

// 8-bit grey output.
int32_t convert_to_grey(RI_IMAGE *img, int32_t newDepth, int32_t dither, int32_t fixedPalette) {
    switch (img->ColorSpace) {
    case CS_YCBCR:
    case CS_HSI:
        if (!CLR_CONVERT(img, CS_RGB, 3, newDepth, dither, fixedPalette))
            return 0;
        break;
    case CS_GRAY:
    case CS_RGB:
        break;
    default:
        RETERR("Unknown in colorspace (out: Gray 8)");
    }

    if (img->Components != 1) {
        uint8_t *old = nullptr;
        if (!clr_ReplaceBitmap(img, 1, &old))
            RETERR("Couldn't alloc bitmap memory");
        KeptBitmap source(img, old, 3);
        report_Title(img, "Converting: RGB -> Grayscale");
        const size_t count = clr_PixelCount(img);
        uint8_t *dst = img->pBitmap;
        const uint8_t *src = old;
        for (size_t i = 0; i < count; ++i, src += 3)
            dst[i] = grey_of(src[0], src[1], src[2]);
        report_Clear(img);
    } else if (img->ColorSpace != CS_GRAY) {
        report_Title(img, "Converting: RGB -> Grayscale");
        uint8_t grey[256];
        for (int k = 0; k < 256; ++k)
            grey[k] = grey_of(img->Palette[3 * k], img->Palette[3 * k + 1], img->Palette[3 * k + 2]);
        const size_t count = clr_PixelCount(img);
        uint8_t *p = img->pBitmap;
        for (size_t i = 0; i < count; ++i)
            p[i] = grey[p[i]];
        report_Clear(img);
    }
    SETGRAYSCALELUT(img, 0);
    img->ColorSpace = CS_GRAY;
    return 1;
}

} // namespace

extern "C" PX_API int32_t CLR_CONVERT(RI_IMAGE *pImage, int32_t OutSpace, int32_t OutComponents, int32_t NewDepth,
                                      int32_t Dither, int32_t FixedPalette) {
    if (!clr_CheckImage(pImage, ROUTINE))
        return 0;
    if (OutComponents == 3) {
        if (!convert_to_24(pImage, OutSpace))
            return 0;
        pImage->ColorSpace = (uint32_t)OutSpace;
        pImage->BitsPerPixel = 24;
        pImage->Components = 3;
        if (NewDepth == 15 && Dither)
            CLR_DITHER24TO15(pImage);
        return 1;
    }
    if (OutComponents == 1) {
        if (OutSpace == CS_RGB)
            return convert_to_palette(pImage, NewDepth, Dither, FixedPalette);
        if (OutSpace == CS_GRAY)
            return convert_to_grey(pImage, NewDepth, Dither, FixedPalette);
        RETERR("Unknown out colorspace 8");
    }
    RETERR("Unsupported out colordepth");
}
