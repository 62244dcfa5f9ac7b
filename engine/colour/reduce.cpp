// Colour reduction: a 24-bit or palette image to a palette image of at most
// 2^NewDepth colours.  The palette comes from a median cut of a 64x64x64
// colour histogram or from the built-in halftone palettes; pixels are then
// mapped through an inverse colour map (one index per histogram cell),
// directly or with Floyd-Steinberg error diffusion.
#include <string.h>

#include "colour.h"

namespace {

constexpr char ROUTINE[] = "clr_Implode";

// ---------------------------------------------------------------- histogram

// One saturating 16-bit count per colour cell.
struct Histogram {
    uint16_t *count;
    uint16_t at(int a0, int a1, int a2) const { return count[(a0 << 12) | (a1 << 6) | a2]; }
};

inline void add_count(uint16_t *count, uint32_t cell) { count[cell] = (uint16_t)(count[cell] + (count[cell] != 65535)); }

// Cells of the 256 palette entries (R, G, B).
void palette_cells(const uint8_t *palette, uint32_t cells[256]) {
    for (int i = 0; i < 256; ++i)
        cells[i] = clr_Cell(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
}

// Counts the Width x Height image pixels: a 24-bit pixel's own colour, or a
// palette pixel's entry in `palette` (palette null).
void count_pixels(const RI_IMAGE *img, const uint8_t *pixels, const uint8_t *palette, uint16_t *count) {
    memset(count, 0, kCells * sizeof(uint16_t));
    if (!palette) {
        for (uint32_t y = 0; y < img->Height; ++y) {
            const uint8_t *p = pixels + (size_t)y * img->LineWidth * 3;
            for (uint32_t x = 0; x < img->Width; ++x, p += 3)
                add_count(count, clr_Cell(p[2], p[1], p[0]));
        }
    } else {
        uint32_t cells[256];
        palette_cells(palette, cells);
        for (uint32_t y = 0; y < img->Height; ++y) {
            const uint8_t *p = pixels + (size_t)y * img->LineWidth;
            for (uint32_t x = 0; x < img->Width; ++x)
                add_count(count, cells[p[x]]);
        }
    }
}

// ---------------------------------------------------------------- median cut

// A box of the colour cube.  Axis 0 is red, 1 green, 2 blue, in cell
// coordinates 0..63.  The region bounds of all boxes divide the cube between
// them; the tight bounds enclose the occupied cells inside the region.
struct Box {
    int32_t tightMin[3], tightMax[3];
    int32_t regionMin[3], regionMax[3];
    uint32_t mean[3];    // on the 8-bit scale (0..252)
    int32_t extent[3];   // tight max minus tight min
    uint64_t population; // sum of the counts inside the tight bounds
    uint32_t diagonal;   // squared length of the extents
};

// Whether any cell inside lo..hi (inclusive, per axis) has a count.
bool any_count(const Histogram &h, const int32_t lo[3], const int32_t hi[3]) {
    for (int a0 = lo[0]; a0 <= hi[0]; ++a0)
        for (int a1 = lo[1]; a1 <= hi[1]; ++a1) {
            const uint16_t *row = h.count + ((a0 << 12) | (a1 << 6));
            for (int a2 = lo[2]; a2 <= hi[2]; ++a2)
                if (row[a2])
                    return true;
        }
    return false;
}

// Whether the plane `value` of `axis` is empty within the box's tight ranges.
bool plane_empty(const Histogram &h, const Box &b, int axis, int32_t value) {
    int32_t lo[3] = {b.tightMin[0], b.tightMin[1], b.tightMin[2]};
    int32_t hi[3] = {b.tightMax[0], b.tightMax[1], b.tightMax[2]};
    lo[axis] = hi[axis] = value;
    return !any_count(h, lo, hi);
}

// Moves the tight bounds in past empty planes, axis by axis, then sets the
// extents and the diagonal.
void shrink(const Histogram &h, Box &b) {
    for (int k = 0; k < 3; ++k) {
        if (b.tightMin[k] == b.tightMax[k])
            continue;
        while (b.tightMin[k] < b.tightMax[k] && plane_empty(h, b, k, b.tightMin[k]))
            ++b.tightMin[k];
        while (b.tightMax[k] > b.tightMin[k] && plane_empty(h, b, k, b.tightMax[k]))
            --b.tightMax[k];
    }
    b.diagonal = 0;
    for (int k = 0; k < 3; ++k) {
        b.extent[k] = b.tightMax[k] - b.tightMin[k];
        b.diagonal += (uint32_t)(b.extent[k] * b.extent[k]);
    }
}

// Population and the rounded means of the box, on the 8-bit scale.
void statistics(const Histogram &h, Box &b) {
    uint64_t population = 0, sum[3] = {0, 0, 0};
    for (int a0 = b.tightMin[0]; a0 <= b.tightMax[0]; ++a0)
        for (int a1 = b.tightMin[1]; a1 <= b.tightMax[1]; ++a1)
            for (int a2 = b.tightMin[2]; a2 <= b.tightMax[2]; ++a2) {
                uint64_t c = h.at(a0, a1, a2);
                population += c;
                sum[0] += (uint64_t)a0 * c;
                sum[1] += (uint64_t)a1 * c;
                sum[2] += (uint64_t)a2 * c;
            }
    b.population = population;
    for (int k = 0; k < 3; ++k)
        b.mean[k] = population ? (uint32_t)((4 * sum[k] + population / 2) / population) : 0;
}

// The box to split next: while fewer than half the boxes exist, the most
// populated one, then the one with the longest diagonal; only boxes with a
// nonzero diagonal qualify, ties go to the lowest number.  -1 when none.
int choose_box(const Box *boxes, uint32_t n, uint32_t limit) {
    int chosen = -1;
    const bool byPopulation = n < limit / 2;
    for (uint32_t i = 0; i < n; ++i) {
        const Box &b = boxes[i];
        if (b.diagonal == 0)
            continue;
        if (chosen < 0 || (byPopulation ? b.population > boxes[chosen].population
                                        : b.diagonal > boxes[chosen].diagonal))
            chosen = (int)i;
    }
    return chosen;
}

// The split axis: the one whose mean lies farthest inside the tight bounds,
// red first on ties; -1 when the box is a single cell on every axis.
int choose_axis(const Box &b, const int32_t m[3]) {
    int32_t d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = MIN(m[k] - b.tightMin[k], b.tightMax[k] - m[k]);
    if (d[0] >= d[1] && d[0] >= d[2] && b.extent[0] > 0)
        return 0;
    if (d[1] >= d[2] && b.extent[1] > 0)
        return 1;
    if (b.extent[2] > 0)
        return 2;
    return -1;
}

// Splits the histogram's cube into at most `limit` boxes; returns how many.
uint32_t median_cut(const Histogram &h, Box *boxes, uint32_t limit) {
    Box &first = boxes[0];
    for (int k = 0; k < 3; ++k) {
        first.tightMin[k] = first.regionMin[k] = 0;
        first.tightMax[k] = first.regionMax[k] = 63;
    }
    shrink(h, first);
    statistics(h, first);

    uint32_t n = 1;
    while (n < limit) {
        int chosen = choose_box(boxes, n, limit);
        if (chosen < 0)
            break;
        Box &old = boxes[chosen];
        Box &split = boxes[n++];
        split = old;

        int32_t m[3];
        for (int k = 0; k < 3; ++k)
            m[k] = (int32_t)((old.mean[k] + 2) >> 2);
        int axis = choose_axis(old, m);
        if (axis < 0) {
            report_Message("UNSPLITTABLE", "Attention!");
            continue;
        }
        int32_t s = m[axis] < old.tightMax[axis] ? m[axis] : m[axis] - 1;
        old.tightMax[axis] = old.regionMax[axis] = s;
        split.tightMin[axis] = split.regionMin[axis] = s + 1;
        shrink(h, old);
        shrink(h, split);
        statistics(h, old);
        statistics(h, split);
    }
    return n;
}

// Palette entries from the box means, and the inverse map painted region by
// region in box order.
void boxes_to_palette(const Box *boxes, uint32_t n, uint8_t *palette, uint8_t *map) {
    for (uint32_t i = 0; i < n; ++i) {
        const Box &b = boxes[i];
        for (int k = 0; k < 3; ++k)
            palette[3 * i + k] = (uint8_t)b.mean[k];
        const size_t run = (size_t)(b.regionMax[2] - b.regionMin[2] + 1);
        for (int a0 = b.regionMin[0]; a0 <= b.regionMax[0]; ++a0)
            for (int a1 = b.regionMin[1]; a1 <= b.regionMax[1]; ++a1)
                memset(map + ((a0 << 12) | (a1 << 6) | b.regionMin[2]), (int)i, run);
    }
}

// Scratch memory of the median cut: histogram, boxes and the inverse map.
struct MedianCutBuffers {
    ScratchBuffer histogram, boxes, map;
    bool allocate(uint32_t limit) {
        return histogram.allocate(kCells * sizeof(uint16_t)) && boxes.allocate((uint64_t)limit * sizeof(Box)) &&
               map.allocate(kCells);
    }
};

// Computes the palette of at most `limit` colours from the image (24-bit
// pixels, or palette pixels with srcPalette); fills the map, sets Colors.
void compute_palette(RI_IMAGE *img, const uint8_t *pixels, const uint8_t *srcPalette, uint32_t limit,
                     MedianCutBuffers &buffers) {
    Histogram h{reinterpret_cast<uint16_t *>(buffers.histogram.data())};
    Box *boxes = reinterpret_cast<Box *>(buffers.boxes.data());
    report_Title(img, "Calculating histogram");
    count_pixels(img, pixels, srcPalette, h.count);
    report_Title(img, "Computing colors");
    uint32_t n = median_cut(h, boxes, limit);
    img->Colors = n;
    boxes_to_palette(boxes, n, img->Palette, buffers.map.data());
}

// ---------------------------------------------------------------- mapping

// Direct mapping of a 24-bit bitmap into an 8-bit one, whole stored rows.
void map_24(const RI_IMAGE *img, const uint8_t *src, uint8_t *dst, const uint8_t *map) {
    const size_t count = clr_PixelCount(img);
    for (size_t i = 0; i < count; ++i, src += 3)
        dst[i] = map[clr_Cell(src[2], src[1], src[0])];
}

// Direct mapping of a palette image in place, through its old palette.
void map_8(const RI_IMAGE *img, const uint8_t *srcPalette, uint8_t *pixels, const uint8_t *map) {
    uint32_t cells[256];
    palette_cells(srcPalette, cells);
    uint8_t index[256];
    for (int i = 0; i < 256; ++i)
        index[i] = map[cells[i]];
    const size_t count = clr_PixelCount(img);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = index[pixels[i]];
}

} // namespace

extern "C" PX_API int32_t CLR_IMPLODE(RI_IMAGE *pImage, uint32_t NewDepth, int32_t Dither, int32_t FixedPalette,
                                      int32_t /*Reserved*/) {
    if (NewDepth == 0 || NewDepth > 8)
        RETERR("NewDepth not in [1..8]");
    if (!clr_CheckImage(pImage, ROUTINE))
        return 0;
    const uint32_t limit = 1u << NewDepth;
    const uint32_t fixedSize = clr_FixedPaletteSize(NewDepth);

    // A palette image that already fits is left alone (with a fixed palette
    // only when it is that palette already).
    if (pImage->Components == 1 && NewDepth >= pImage->BitsPerPixel) {
        if (!FixedPalette || memcmp(pImage->Palette, clr_FixedPalette(fixedSize), 3 * (size_t)fixedSize) == 0)
            return 1;
    }
    // The fixed palettes are RGB: bring other colour spaces there first.
    if (FixedPalette && pImage->ColorSpace != CS_RGB)
        CLR_CONVERT(pImage, CS_RGB, (int32_t)pImage->Components, 8 * (int32_t)pImage->Components, 0, 0);

    // Scratch memory first, so that a shortage leaves the record as it was.
    MedianCutBuffers buffers;
    if (!FixedPalette && !buffers.allocate(limit))
        RETERR(ERRMEM);

    // Source and destination: a 24-bit image gets a new 8-bit bitmap; a
    // palette image is mapped in place, its old palette kept as the source.
    const bool from24 = pImage->Components == 3;
    uint8_t *source = pImage->pBitmap;
    if (from24 && !clr_ReplaceBitmap(pImage, 1, &source))
        RETERR("Couldn't alloc bitmap memory");
    KeptBitmap kept(pImage, from24 ? source : nullptr, 3);
    uint8_t srcPalette[256 * 3];
    memcpy(srcPalette, pImage->Palette, sizeof(srcPalette));

    const uint8_t *map;
    if (!FixedPalette) {
        compute_palette(pImage, source, from24 ? nullptr : srcPalette, limit, buffers);
        map = buffers.map.data();
    } else {
        report_Title(pImage, "Creating halftoning map");
        memcpy(pImage->Palette, clr_FixedPalette(fixedSize), 3 * (size_t)fixedSize);
        map = clr_FixedMap(fixedSize);
        pImage->Colors = fixedSize;
    }

    DitherTarget target{pImage->Palette, map};
    if (Dither) {
        if (from24)
            clr_Dither24ToPalette(pImage, source, pImage->pBitmap, target);
        else
            clr_Dither8ToPalette(pImage, srcPalette, pImage->pBitmap, target);
    } else if (from24) {
        map_24(pImage, source, pImage->pBitmap, map);
    } else {
        map_8(pImage, srcPalette, pImage->pBitmap, map);
    }
    report_Clear(pImage);
    return 1;
}
