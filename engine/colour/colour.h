// Shared pieces of the colour routines: the clamping table, the colour cell
// of the 64x64x64 histogram, the built-in palettes and their inverse maps,
// the record checks and the Floyd-Steinberg mapping used by the reduction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "../engine.h"

// Clamping of every integer from -256 to 639 into 0..255, by table.
extern const std::array<uint8_t, 896> clr_ClampTable;
inline uint8_t clr_Clamp(int v) { return clr_ClampTable[(size_t)(v + 256)]; }

// Colour cell of (R, G, B): 6 bits per axis, red the most significant.
constexpr uint32_t kCells = 1u << 18;
inline uint32_t clr_Cell(uint32_t r, uint32_t g, uint32_t b) { return ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2); }

// The built-in halftone palettes (entries R, G, B) and their inverse maps,
// one palette index per cell.  Size 2, 16 or 256.
const uint8_t *clr_FixedPalette(uint32_t size);
const uint8_t *clr_FixedMap(uint32_t size);
// Size of the built-in palette that serves NewDepth 1..8: 2, 16 or 256.
inline uint32_t clr_FixedPaletteSize(uint32_t newDepth) { return newDepth <= 1 ? 2 : newDepth <= 4 ? 16 : 256; }

// Checks that the record describes a usable bitmap: pixels present, rows at
// least Width pixels, one or three bytes per pixel, a size the engine could
// have allocated.  Fails `routine` with a clear message otherwise.
bool clr_CheckImage(const RI_IMAGE *img, const char *routine);

// Pixel count of the record's bitmap: LineWidth x Height whole rows.
inline size_t clr_PixelCount(const RI_IMAGE *img) { return (size_t)img->LineWidth * img->Height; }

// A bitmap that a colour routine has replaced in the record: released
// through the record's BitmapFreeProc when the holder goes, also when a
// fatal exit throws through the routine.
struct KeptBitmap {
    const RI_IMAGE *img;
    uint8_t *bitmap;
    uint32_t components;
    KeptBitmap(const RI_IMAGE *image, uint8_t *bits, uint32_t comps) : img(image), bitmap(bits), components(comps) {}
    ~KeptBitmap() {
        if (bitmap && img->BitmapFreeProc)
            img->BitmapFreeProc(components, bitmap);
    }
    KeptBitmap(const KeptBitmap &) = delete;
    KeptBitmap &operator=(const KeptBitmap &) = delete;
};

// Gives the record a new bitmap of `components` bytes per pixel through its
// BitmapAllocProc.  On success the old bitmap is returned (the caller keeps
// it in a KeptBitmap); on failure the record is left as it was and null is
// returned.
bool clr_ReplaceBitmap(RI_IMAGE *img, uint32_t components, uint8_t **oldBitmap);

// Floyd-Steinberg mapping to a palette through an inverse map.  The 24-bit
// source is B, G, R; the palette source is one index per pixel looked up in
// srcPalette (R, G, B entries).  dst may equal the 8-bit source.
struct DitherTarget {
    const uint8_t *palette; // the new palette, R, G, B entries
    const uint8_t *map;     // cell -> index into palette
};
void clr_Dither24ToPalette(const RI_IMAGE *img, const uint8_t *src, uint8_t *dst, const DitherTarget &target);
void clr_Dither8ToPalette(const RI_IMAGE *img, const uint8_t *srcPalette, uint8_t *pixels, const DitherTarget &target);

