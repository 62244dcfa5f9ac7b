// Hand-made image records for the colour routine tests: bitmaps of exactly
// Components x LineWidth x Height bytes (no spare bytes, so the sanitizer
// build catches any read or write past the end), with counted callbacks that
// can be told to refuse.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace pxtest {

struct BitmapCalls {
    int allocs = 0;
    int frees = 0;
    bool refuse = false;
};
inline BitmapCalls g_bitmapCalls;

inline int32_t exact_alloc(uint32_t components, RI_IMAGE *img, uint8_t **ppBitmap) {
    if (g_bitmapCalls.refuse)
        return 0;
    ++g_bitmapCalls.allocs;
    size_t size = (size_t)components * img->LineWidth * img->Height;
    *ppBitmap = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (*ppBitmap)
        memset(*ppBitmap, 0xCD, size);
    return *ppBitmap != nullptr;
}

inline void exact_free(uint32_t, uint8_t *bitmap) {
    ++g_bitmapCalls.frees;
    free(bitmap);
}

// Pixel padding between Width and LineWidth, to see it left alone.
constexpr uint8_t kPadding = 0xEE;

// Fills `img` with a Width x Height image of `components` bytes per pixel
// from `pixels` (rows top first, no padding), rows `lineWidth` pixels apart.
inline void make_record(Image &img, uint32_t width, uint32_t height, uint32_t components, const Bytes &pixels,
                        uint32_t colorSpace = CS_RGB, uint32_t lineWidth = 0) {
    if (img.rec.pBitmap)
        free(img.rec.pBitmap);
    g_bitmapCalls = BitmapCalls{};
    RI_IMAGE &r = img.rec;
    r.Width = width;
    r.Height = height;
    r.LineWidth = lineWidth ? lineWidth : width;
    r.Components = components;
    r.BitsPerPixel = components == 3 ? 24 : 8;
    r.ColorSpace = colorSpace;
    r.Colors = 256;
    r.BitmapAllocProc = exact_alloc;
    r.BitmapFreeProc = exact_free;
    size_t rowBytes = (size_t)r.LineWidth * components;
    size_t size = rowBytes * height;
    r.pBitmap = static_cast<uint8_t *>(malloc(size ? size : 1));
    memset(r.pBitmap, kPadding, size);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < (size_t)width * components; ++i) {
            size_t from = (size_t)y * width * components + i;
            r.pBitmap[y * rowBytes + i] = from < pixels.size() ? pixels[from] : 0;
        }
}

// Width x Height pixels all of one value (components bytes).
inline Bytes uniform(uint32_t width, uint32_t height, const Bytes &pixel) {
    Bytes out;
    for (size_t i = 0; i < (size_t)width * height; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// Palette entry i of the record as R, G, B.
inline Bytes entry(const Image &img, uint32_t i) {
    const uint8_t *p = img.rec.Palette + 3 * i;
    return Bytes{p[0], p[1], p[2]};
}

inline void set_entry(Image &img, uint32_t i, uint8_t r, uint8_t g, uint8_t b) {
    img.rec.Palette[3 * i] = r;
    img.rec.Palette[3 * i + 1] = g;
    img.rec.Palette[3 * i + 2] = b;
}

// Bytes of row y beyond Width, up to LineWidth.
inline Bytes padding_of(const Image &img, uint32_t y) {
    const RI_IMAGE &r = img.rec;
    const uint8_t *row = r.pBitmap + (size_t)y * r.LineWidth * r.Components;
    return Bytes(row + (size_t)r.Width * r.Components, row + (size_t)r.LineWidth * r.Components);
}

} // namespace pxtest
