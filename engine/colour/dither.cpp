// Floyd-Steinberg error diffusion, one scheme for three uses: the 15-bit
// pre-dither of a 24-bit image (CLR_DITHER24TO15) and the mapping of a
// 24-bit or a palette image to a new palette through an inverse map (the
// colour reduction).
//
// Rows are visited in serpentine order, the first left to right.  Errors are
// kept 16 times scaled in one row of Width + 2 entries (R, G, B each): the
// entry one step ahead of the pointer holds what the row above left for the
// current pixel, and the entry under the pointer receives the finished sum
// for the pixel behind it in the row below.  Weights: 7/16 ahead in the row,
// 3/16, 5/16 and 1/16 to the pixels behind, under and ahead below.
#include "colour.h"

namespace {

// Error limit: small errors pass, medium ones are halved beyond 16, large
// ones stop at 32 (keeps dithering from smearing strong edges).
constexpr int32_t limit_error(int32_t x) {
    int32_t a = x < 0 ? -x : x;
    int32_t limited = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
    return x < 0 ? -limited : limited;
}

constexpr std::array<int32_t, 511> make_limit_table() {
    std::array<int32_t, 511> t{};
    for (int32_t x = -255; x <= 255; ++x)
        t[(size_t)(x + 255)] = limit_error(x);
    return t;
}

constexpr std::array<int32_t, 511> kLimit = make_limit_table();

// The carried error lies within -4080 .. 4080 (16 x 255), so the rounded
// share stays within the table's -255 .. 255.
inline int32_t limited_share(int32_t scaled) { return kLimit[(size_t)(((scaled + 8) >> 4) + 255)]; }

// Runs the diffusion over the record's Width x Height pixels.  The quantiser
// has begin_row(y) and pixel(x, adjust, error): it adds adjust[c] to the
// pixel's channel c (R, G, B), clamps, quantises, writes its output and
// returns the quantisation error of each channel in error[c].
template <class Quantiser> void floyd_steinberg(const RI_IMAGE *img, Quantiser &q) {
    const uint32_t width = img->Width, height = img->Height;
    ScratchBuffer buffer;
    if (!buffer.allocateZeroed(((uint64_t)width + 2) * 3 * sizeof(int32_t)))
        ri_FatalExit("EXIT: Out of memory");
    int32_t *errors = reinterpret_cast<int32_t *>(buffer.data());

    report_Title(img, "Dithering");
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t rowsLeft = height - 1 - y;
        if (rowsLeft % 64 == 63)
            report_Percent(img, 100 - (uint32_t)((uint64_t)rowsLeft * 100 / height));
        const bool leftToRight = (y & 1) == 0;
        const ptrdiff_t step = leftToRight ? 3 : -3;
        int32_t *e = errors + (leftToRight ? 0 : ((size_t)width + 1) * 3);
        int32_t carry[3] = {0, 0, 0}, prevError[3] = {0, 0, 0}, pendingBelow[3] = {0, 0, 0};
        q.begin_row(y);
        for (uint32_t k = 0; k < width; ++k) {
            const uint32_t x = leftToRight ? k : width - 1 - k;
            int32_t adjust[3], err[3];
            for (int c = 0; c < 3; ++c)
                adjust[c] = limited_share(carry[c] + e[step + c]);
            q.pixel(x, adjust, err);
            for (int c = 0; c < 3; ++c) {
                e[c] = pendingBelow[c] + 3 * err[c];
                pendingBelow[c] = prevError[c] + 5 * err[c];
                prevError[c] = err[c];
                carry[c] = 7 * err[c];
            }
            e += step;
        }
        for (int c = 0; c < 3; ++c)
            e[c] = pendingBelow[c];
    }
    report_Percent(img, 100);
}

// 24-bit pixels, in place, each channel cut to its top 5 bits.
struct To15Bit {
    uint8_t *bitmap;
    size_t rowBytes;
    uint8_t *row = nullptr;
    void begin_row(uint32_t y) { row = bitmap + (size_t)y * rowBytes; }
    void pixel(uint32_t x, const int32_t adjust[3], int32_t err[3]) {
        uint8_t *p = row + (size_t)x * 3;
        for (int c = 0; c < 3; ++c) {
            int32_t v = clr_Clamp(p[2 - c] + adjust[c]);
            int32_t q = v & 248;
            p[2 - c] = (uint8_t)q;
            err[c] = v - q;
        }
    }
};

// The new palette as signed values, so that errors are plain subtractions.
struct SignedPalette {
    int32_t entry[256 * 3];
    explicit SignedPalette(const uint8_t *palette) {
        for (int i = 0; i < 256 * 3; ++i)
            entry[i] = palette[i];
    }
};

// Maps the adjusted colour (v[0..2] = R, G, B) and writes its index.
inline uint8_t map_to_palette(const int32_t v[3], const SignedPalette &pal, const uint8_t *map, int32_t err[3]) {
    uint8_t index = map[clr_Cell((uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2])];
    const int32_t *q = pal.entry + 3 * index;
    for (int c = 0; c < 3; ++c)
        err[c] = v[c] - q[c];
    return index;
}

// 24-bit source (B, G, R) to palette indices in a separate 8-bit bitmap.
struct Palette24 {
    const uint8_t *src;
    uint8_t *dst;
    size_t lineWidth;
    const SignedPalette &pal;
    const uint8_t *map;
    const uint8_t *srcRow = nullptr;
    uint8_t *dstRow = nullptr;
    void begin_row(uint32_t y) {
        srcRow = src + (size_t)y * lineWidth * 3;
        dstRow = dst + (size_t)y * lineWidth;
    }
    void pixel(uint32_t x, const int32_t adjust[3], int32_t err[3]) {
        const uint8_t *p = srcRow + (size_t)x * 3;
        int32_t v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = clr_Clamp(p[2 - c] + adjust[c]);
        dstRow[x] = map_to_palette(v, pal, map, err);
    }
};

// Palette image: colours from the old palette, new indices written in place.
struct Palette8 {
    uint8_t *pixels;
    size_t lineWidth;
    const uint8_t *srcPalette;
    const SignedPalette &pal;
    const uint8_t *map;
    uint8_t *row = nullptr;
    void begin_row(uint32_t y) { row = pixels + (size_t)y * lineWidth; }
    void pixel(uint32_t x, const int32_t adjust[3], int32_t err[3]) {
        const uint8_t *colour = srcPalette + 3 * (size_t)row[x];
        int32_t v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = clr_Clamp(colour[c] + adjust[c]);
        row[x] = map_to_palette(v, pal, map, err);
    }
};

} // namespace

void clr_Dither24ToPalette(const RI_IMAGE *img, const uint8_t *src, uint8_t *dst, const DitherTarget &target) {
    SignedPalette pal(target.palette);
    Palette24 q{src, dst, img->LineWidth, pal, target.map};
    floyd_steinberg(img, q);
}

void clr_Dither8ToPalette(const RI_IMAGE *img, const uint8_t *srcPalette, uint8_t *pixels,
                          const DitherTarget &target) {
    SignedPalette pal(target.palette);
    Palette8 q{pixels, img->LineWidth, srcPalette, pal, target.map};
    floyd_steinberg(img, q);
}

extern "C" PX_API int32_t CLR_DITHER24TO15(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "clr_Dither24to15";
    // Nothing to visit: only the title and the final report.
    if (pImage->Width == 0 || pImage->Height == 0) {
        report_Title(pImage, "Dithering");
        report_Percent(pImage, 100);
        return 1;
    }
    if (!clr_CheckImage(pImage, ROUTINE))
        return 0;
    // Three bytes a pixel are read and written: a one-byte bitmap is too
    // short for that.
    if (pImage->Components != 3)
        RETERR("Not 24 bit data");
    To15Bit q{pImage->pBitmap, (size_t)pImage->LineWidth * 3};
    floyd_steinberg(pImage, q);
    return 1;
}
