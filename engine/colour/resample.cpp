// Resampling to a new width and height: nearest neighbour (one or three
// bytes a pixel) and a separable 4x4 cubic convolution (three bytes a pixel).
// Works over the old bitmap when the result fits and the order of work lets
// every source pixel be read before it is overwritten; otherwise asks the
// host for a new bitmap.  Positions are fixed point with 16 fraction bits,
// held in 64 bits so that large images cannot overflow them.  Taps beyond the
// source repeat its last column or row; nothing outside the source is read.
#include "colour.h"

namespace {

constexpr char ROUTINE[] = "Resample";

// ---------------------------------------------------------------- weights

// Cubic convolution kernel with a = -1.
constexpr double cubic(double d) {
    d = d < 0 ? -d : d;
    if (d <= 1)
        return d * d * d - 2 * d * d + 1;
    if (d < 2)
        return -d * d * d + 5 * d * d - 8 * d + 4;
    return 0;
}

constexpr int32_t round_to_int(double x) { return (int32_t)(x < 0 ? x - 0.5 : x + 0.5); }

// Weights of the taps p0..p3 for the fraction f/256 between p1 and p2,
// scaled by 65536; each row sums to exactly 65536.
struct CubicWeights {
    int32_t w[256][4];
};

constexpr CubicWeights make_weights() {
    CubicWeights t{};
    for (int f = 0; f < 256; ++f) {
        double s = f / 256.0;
        t.w[f][0] = round_to_int(cubic(1 + s) * 65536);
        t.w[f][1] = round_to_int(cubic(s) * 65536);
        t.w[f][2] = round_to_int(cubic(1 - s) * 65536);
        t.w[f][3] = round_to_int(cubic(2 - s) * 65536);
    }
    return t;
}

constexpr CubicWeights kWeights = make_weights();
static_assert(kWeights.w[64][0] == -9216 && kWeights.w[64][1] == 58368 && kWeights.w[64][2] == 19456 &&
              kWeights.w[64][3] == -3072);
static_assert(kWeights.w[128][0] == -8192 && kWeights.w[128][1] == 40960);

inline int64_t clamp_index(int64_t i, int64_t size) { return i < 0 ? 0 : i >= size ? size - 1 : i; }

// Weighted sums of bytes lie within -64 .. 319 before clamping.
inline uint8_t to_byte(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---------------------------------------------------------------- geometry

struct Geometry {
    uint32_t width, height, lineWidth; // pixels
};

// Nearest neighbour: the source index nearest the centre of each output
// pixel's footprint, exact halves to the lower index, clipped to the source.
struct NearestSteps {
    uint64_t step;
    uint32_t size;
    uint32_t at(uint64_t i) const {
        uint64_t s = (step / 2 + 32767 + i * step) >> 16;
        return (uint32_t)(s < size ? s : size - 1);
    }
};

void resample_nearest(const uint8_t *src, Geometry from, uint8_t *dst, Geometry to, uint32_t components) {
    NearestSteps xs{((uint64_t)from.width << 16) / to.width, from.width};
    NearestSteps ys{((uint64_t)from.height << 16) / to.height, from.height};
    const size_t dstStride = (size_t)to.lineWidth * components;
    uint32_t previous = UINT32_MAX; // source row of the previous output row
    for (uint32_t y = 0; y < to.height; ++y) {
        const uint32_t sy = ys.at(y);
        uint8_t *dstRow = dst + (size_t)y * dstStride;
        if (sy == previous) { // enlarging: the row above came from the same source row
            memcpy(dstRow, dstRow - dstStride, (size_t)to.width * components);
            continue;
        }
        previous = sy;
        const uint8_t *srcRow = src + (size_t)sy * from.lineWidth * components;
        if (components == 3) {
            for (uint32_t x = 0; x < to.width; ++x) {
                const uint8_t *p = srcRow + (size_t)xs.at(x) * 3;
                dstRow[3 * (size_t)x] = p[0];
                dstRow[3 * (size_t)x + 1] = p[1];
                dstRow[3 * (size_t)x + 2] = p[2];
            }
        } else {
            for (uint32_t x = 0; x < to.width; ++x)
                dstRow[x] = srcRow[xs.at(x)];
        }
    }
}

// Bicubic steps: the first output pixel is centred 1.5 source pixels in
// horizontally and 0.5 vertically; the scale is (size - 2) / new size.
inline int64_t cubic_step(uint32_t from, uint32_t to) { return ((int64_t)from - 2) * 65536 / (int64_t)to; }
inline int64_t cubic_row(int64_t y, int64_t ystep) { return (32768 + y * ystep) >> 16; }

// Whether the bicubic filter can write over its own source: before output
// row y is written, source rows up to v + 2 have been filtered into the row
// buffers; every later source row must lie wholly after output row y.
bool bicubic_fits_in_place(Geometry from, Geometry to) {
    if (to.lineWidth > from.lineWidth || to.height > from.height)
        return false;
    const int64_t ystep = cubic_step(from.height, to.height);
    for (uint32_t y = 0; y < to.height; ++y) {
        int64_t firstUnread = cubic_row(y, ystep) + 3;
        if (firstUnread < (int64_t)from.height &&
            firstUnread * from.lineWidth < (int64_t)y * to.lineWidth + to.width)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- bicubic

// Four horizontally filtered rows (B, G, R bytes) for source rows
// v - 1 .. v + 2, and the filter that fills them.
struct CubicRows {
    const uint8_t *src;
    Geometry from;
    uint32_t newWidth;
    int64_t xstep;
    uint8_t *row[4];

    // Filters source row r (clipped to the image) into `out`.
    void filter(int64_t r, uint8_t *out) const {
        const uint8_t *line = src + (size_t)clamp_index(r, from.height) * from.lineWidth * 3;
        const int64_t w = from.width;
        int64_t acc = 32768;
        for (uint32_t x = 0; x < newWidth; ++x, acc += xstep) {
            const int64_t u = acc >> 16;
            const int32_t *k = kWeights.w[(acc >> 8) & 255];
            const uint8_t *p[4];
            if (u >= 0 && u + 3 < w) {
                const uint8_t *base = line + u * 3;
                p[0] = base, p[1] = base + 3, p[2] = base + 6, p[3] = base + 9;
            } else {
                for (int j = 0; j < 4; ++j)
                    p[j] = line + clamp_index(u + j, w) * 3;
            }
            for (int c = 0; c < 3; ++c)
                out[3 * (size_t)x + c] =
                    to_byte((p[0][c] * k[0] + p[1][c] * k[1] + p[2][c] * k[2] + p[3][c] * k[3]) >> 16);
        }
    }

    // Moves the window from rows around `from` to rows around `to`,
    // filtering only the rows that are new.
    void advance(int64_t oldV, int64_t newV) {
        const int64_t shift = newV - oldV;
        if (shift <= 0)
            return;
        if (shift >= 4) {
            for (int j = 0; j < 4; ++j)
                filter(newV - 1 + j, row[j]);
            return;
        }
        uint8_t *kept[4];
        for (int j = 0; j < 4; ++j)
            kept[j] = row[(j + shift) & 3];
        for (int j = 0; j < 4; ++j)
            row[j] = kept[j];
        for (int64_t j = 4 - shift; j < 4; ++j)
            filter(newV - 1 + j, row[j]);
    }
};

void resample_bicubic(const uint8_t *src, Geometry from, uint8_t *dst, Geometry to, uint8_t *work,
                      const RI_IMAGE *img) {
    const size_t rowBytes = ((size_t)to.width + 3) * 3;
    CubicRows rows{src, from, to.width, cubic_step(from.width, to.width), {}};
    for (int j = 0; j < 4; ++j)
        rows.row[j] = work + j * rowBytes;
    // Rows 0, 1, 2 and row -1, which repeats row 0.
    for (int j = 1; j < 4; ++j)
        rows.filter(j - 1, rows.row[j]);
    memcpy(rows.row[0], rows.row[1], rowBytes);

    const int64_t ystep = cubic_step(from.height, to.height);
    int64_t v = 0;
    const size_t count = (size_t)to.width * 3;
    for (uint32_t y = 0; y < to.height; ++y) {
        const uint32_t rowsLeft = to.height - 1 - y;
        if (rowsLeft % 32 == 0)
            report_Percent(img, 100 - (uint32_t)((uint64_t)rowsLeft * 100 / to.height));
        const int64_t acc = 32768 + (int64_t)y * ystep;
        const int64_t newV = acc >> 16;
        rows.advance(v, newV);
        v = newV;
        const int32_t *k = kWeights.w[(acc >> 8) & 255];
        const uint8_t *r0 = rows.row[0], *r1 = rows.row[1], *r2 = rows.row[2], *r3 = rows.row[3];
        uint8_t *out = dst + (size_t)y * to.lineWidth * 3;
        for (size_t i = 0; i < count; ++i)
            out[i] = to_byte((r0[i] * k[0] + r1[i] * k[1] + r2[i] * k[2] + r3[i] * k[3]) >> 16);
    }
}

} // namespace

extern "C" PX_API int32_t RESAMPLE(RI_IMAGE *pImage, int32_t NewWidth, int32_t NewHeight, int32_t NewLineWidth,
                                   int32_t Method) {
    if (Method == RESAMPLE_BICUBIC && pImage->Components != 3)
        RETERR("Not 24 bit data");
    if (!clr_CheckImage(pImage, ROUTINE))
        return 0;
    if (Method != RESAMPLE_NEAREST && Method != RESAMPLE_BICUBIC)
        RETERR("Unknown resampling method");
    const Geometry from{pImage->Width, pImage->Height, pImage->LineWidth};
    if (NewWidth > 0 && NewHeight > 0 && (uint32_t)NewWidth == from.width && (uint32_t)NewHeight == from.height)
        return 1;
    if (NewWidth <= 0 || NewHeight <= 0)
        RETERR("New width and height must be positive");
    if (NewLineWidth < NewWidth)
        RETERR("NewLineWidth is less than NewWidth");
    const Geometry to{(uint32_t)NewWidth, (uint32_t)NewHeight, (uint32_t)NewLineWidth};
    const uint32_t components = pImage->Components;

    // Nearest neighbour reads each row from the left and never looks back
    // as long as nothing grows; the bicubic filter reads whole rows ahead.
    const bool inPlace = Method == RESAMPLE_NEAREST
                             ? to.lineWidth <= from.lineWidth && to.height <= from.height && to.width <= from.width
                             : bicubic_fits_in_place(from, to);

    // The bicubic row buffers come first: running out of them is fatal and
    // must find the record unchanged.
    ScratchBuffer work;
    if (Method == RESAMPLE_BICUBIC && !work.allocate(((uint64_t)to.width + 3) * 3 * 4))
        ri_FatalExit("EXIT: Out of memory");

    uint8_t *source = pImage->pBitmap;
    pImage->Width = to.width;
    pImage->Height = to.height;
    pImage->LineWidth = to.lineWidth;
    if (!inPlace && !clr_ReplaceBitmap(pImage, components, &source)) {
        // The old bitmap stays, so the record keeps the geometry that fits it.
        pImage->Width = from.width;
        pImage->Height = from.height;
        pImage->LineWidth = from.lineWidth;
        RETERR("Couldn't alloc bitmap memory");
    }
    {
        KeptBitmap kept(pImage, inPlace ? nullptr : source, components);
        report_Title(pImage, "Resampling");
        if (Method == RESAMPLE_NEAREST)
            resample_nearest(source, from, pImage->pBitmap, to, components);
        else
            resample_bicubic(source, from, pImage->pBitmap, to, work.data(), pImage);
    }
    report_Clear(pImage);
    return 1;
}
