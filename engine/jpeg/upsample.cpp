// JPEG upsampling: subsampled components filled in to the full padded size,
// by replication (fast) or linear interpolation (smooth), horizontally on
// the sample rows first and then vertically; and the rows of the bitmap made
// from the components.
//
// The work is streamed: the samples of the last two MCU rows are kept, each
// sample row is upsampled horizontally once, and every bitmap row is written
// once, as soon as the samples it needs are decoded.  With smooth vertical
// interpolation the last bitmap row of an MCU row needs the first sample row
// of the next one, so it is made one MCU row later.
#include <string.h>

#include "jpeg.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jpg {

// ------------------------------------------------------------ row kernels

namespace {

void h2_smooth_scalar(const uint8_t *s, uint32_t K, uint8_t *out) {
    for (uint32_t k = 0; k < K; ++k) {
        int three = 3 * s[k];
        out[2 * k] = (uint8_t)((three + s[(ptrdiff_t)k - 1] + 2) >> 2);
        out[2 * k + 1] = (uint8_t)((three + s[k + 1] + 1) >> 2);
    }
}

void h2_fast_scalar(const uint8_t *s, uint32_t K, uint8_t *out) {
    for (uint32_t k = 0; k < K; ++k)
        out[2 * k] = out[2 * k + 1] = s[k];
}

void v2_smooth_scalar(const uint8_t *near, const uint8_t *cur, uint8_t *out, uint32_t n, int round) {
    for (uint32_t x = 0; x < n; ++x)
        out[x] = (uint8_t)((near[x] + 3 * cur[x] + round) >> 2);
}

void interleave3_scalar(const uint8_t *c0, const uint8_t *c1, const uint8_t *c2, uint8_t *out, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x) {
        out[3 * x] = c0[x];
        out[3 * x + 1] = c1[x];
        out[3 * x + 2] = c2[x];
    }
}

// Replication by a = 3 or 4 (both modes).
void h_replicate(const uint8_t *s, uint32_t K, int a, uint8_t *out) {
    for (uint32_t k = 0; k < K; ++k)
        memset(out + (size_t)a * k, s[k], (size_t)a);
}

#if defined(__x86_64__)

JPG_AVX2 void h2_smooth_avx2(const uint8_t *s, uint32_t K, uint8_t *out) {
    const __m256i two = _mm256_set1_epi16(2), one = _mm256_set1_epi16(1);
    for (uint32_t k = 0; k < K; k += 16) {
        __m256i prev = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k - 1)));
        __m256i cur = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k)));
        __m256i next = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k + 1)));
        __m256i three = _mm256_add_epi16(_mm256_slli_epi16(cur, 1), cur);
        __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, prev), two), 2);
        __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, next), one), 2);
        // Each 16-bit lane holds the pixel pair (even, odd) in memory order.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * k), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
}

JPG_AVX2 void h2_fast_avx2(const uint8_t *s, uint32_t K, uint8_t *out) {
    for (uint32_t k = 0; k < K; k += 16) {
        __m256i cur = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * k), _mm256_or_si256(cur, _mm256_slli_epi16(cur, 8)));
    }
}

JPG_AVX2 void v2_smooth_avx2(const uint8_t *near, const uint8_t *cur, uint8_t *out, uint32_t n, int round) {
    const __m256i r = _mm256_set1_epi16((int16_t)round);
    for (uint32_t x = 0; x < n; x += 16) {
        __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(near + x)));
        __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cur + x)));
        __m256i v = _mm256_add_epi16(_mm256_add_epi16(a, r), _mm256_add_epi16(_mm256_slli_epi16(c, 1), c));
        v = _mm256_srli_epi16(v, 2);
        __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), packed);
    }
}

// Shuffle masks that place 16 pixels of one plane into the 48 bytes of 16
// three-byte pixels: mask[t][c] fills output block t from plane c.
struct InterleaveMasks {
    uint8_t m[3][3][16];
    constexpr InterleaveMasks() : m() {
        for (int t = 0; t < 3; ++t)
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 16; ++i) {
                    int j = 16 * t + i;
                    m[t][c][i] = (uint8_t)(j % 3 == c ? j / 3 : 0x80);
                }
    }
};
constexpr InterleaveMasks kInterleave;

JPG_AVX2 void interleave3_avx2(const uint8_t *c0, const uint8_t *c1, const uint8_t *c2, uint8_t *out, uint32_t n) {
    __m128i m[3][3];
    for (int t = 0; t < 3; ++t)
        for (int c = 0; c < 3; ++c)
            m[t][c] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kInterleave.m[t][c]));
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c0 + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c1 + x));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c2 + x));
        uint8_t *p = out + 3 * x;
        for (int t = 0; t < 3; ++t) {
            __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[t][0]), _mm_shuffle_epi8(b, m[t][1])),
                                     _mm_shuffle_epi8(c, m[t][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * t), v);
        }
    }
    interleave3_scalar(c0 + x, c1 + x, c2 + x, out + 3 * x, n - x);
}

#endif

const jpeg_kernels kScalar = {"scalar",        idct_accurate8_scalar, idct_fast8_scalar, h2_smooth_scalar,
                              h2_fast_scalar, v2_smooth_scalar,      interleave3_scalar};
#if defined(__x86_64__)
const jpeg_kernels kAvx2 = {"avx2",        idct_accurate8_avx2, idct_fast8_avx2,   h2_smooth_avx2,
                            h2_fast_avx2, v2_smooth_avx2,      interleave3_avx2};
#endif

const jpeg_kernels *best_kernels() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return &kAvx2;
#endif
    return &kScalar;
}

const jpeg_kernels *g_kernels = nullptr;

} // namespace

const jpeg_kernels &scalar_kernels() { return kScalar; }

const jpeg_kernels *avx2_kernels() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return &kAvx2;
#endif
    return nullptr;
}

const jpeg_kernels &active_kernels() {
    if (!g_kernels)
        g_kernels = best_kernels();
    return *g_kernels;
}

void use_kernels(const jpeg_kernels *k) { g_kernels = k ? k : best_kernels(); }

// ------------------------------------------------------------ sample rows

bool upsampling_possible(const jpeg_state *st) {
    if (st->numComponents == 1)
        return true;
    if (st->numComponents != 3)
        return false;
    for (int i = 0; i < st->numScan; ++i)
        if (st->maxH % st->scan[i]->h || st->maxV % st->scan[i]->v)
            return false;
    return true;
}

namespace {

constexpr ptrdiff_t kMargin = 32; // before each sample row: room for s[-1]
constexpr uint32_t kSlack = 32;   // after each row: what the kernels overrun

uint64_t round32(uint64_t n) { return (n + 31) & ~uint64_t(31); }

} // namespace

bool setup_sample_rows(jpeg_state *st) {
    sample_rows &sr = st->rows;
    sr.expand = st->numComponents == 3 && upsampling_possible(st);
    sr.direct = st->numComponents == 1;
    sr.rowsDone = 0;
    sr.lag = 0;
    if (sr.direct)
        return true; // the inverse DCT writes straight into the bitmap
    const uint64_t width = st->padWidth;
    uint64_t total = 0;
    for (int i = 0; i < st->numScan; ++i) {
        const jpeg_component *c = st->scan[i];
        component_rows &cr = sr.comp[i];
        cr.a = st->maxH / c->h;
        cr.b = st->maxV / c->v;
        cr.samples = c->padWidth;
        cr.rowsPerMcuRow = 8u * (uint32_t)c->v;
        cr.totalRows = c->padHeight;
        cr.planeStride = (ptrdiff_t)(kMargin + round32(cr.samples) + kSlack);
        cr.wideStride = (ptrdiff_t)(round32(width) + 2 * kSlack);
        bool wide = sr.expand && cr.a != 1;
        bool blend = sr.expand && cr.b == 2 && !st->fastUpsample;
        if (blend)
            sr.lag = 1;
        total += 2ull * cr.rowsPerMcuRow * (uint64_t)cr.planeStride;
        if (wide)
            total += 2ull * cr.rowsPerMcuRow * (uint64_t)cr.wideStride;
        if (blend)
            total += (uint64_t)cr.wideStride;
    }
    if (!sr.memory.allocateZeroed(total, 32))
        return false;
    uint8_t *p = reinterpret_cast<uint8_t *>(round32((uintptr_t)sr.memory.data()));
    for (int i = 0; i < st->numScan; ++i) {
        component_rows &cr = sr.comp[i];
        for (int s = 0; s < 2; ++s) {
            cr.plane[s] = p + kMargin;
            p += cr.rowsPerMcuRow * cr.planeStride;
        }
        cr.wide[0] = cr.wide[1] = cr.blend = nullptr;
        if (sr.expand && cr.a != 1)
            for (int s = 0; s < 2; ++s) {
                cr.wide[s] = p;
                p += cr.rowsPerMcuRow * cr.wideStride;
            }
        if (sr.expand && cr.b == 2 && !st->fastUpsample) {
            cr.blend = p;
            p += cr.wideStride;
        }
    }
    // Byte i of a pixel holds scan component i; an RGB frame is delivered
    // blue, green, red like every 3-byte bitmap.
    bool rgb = st->colorSpace == JCS_RGB && st->numComponents == 3;
    for (int i = 0; i < 3; ++i)
        sr.byteOf[i] = rgb ? 2 - i : i;
    return true;
}

void expand_mcu_row(jpeg_state *st, uint32_t mcuRow) {
    sample_rows &sr = st->rows;
    if (!sr.expand)
        return;
    const jpeg_kernels &k = active_kernels();
    for (int i = 0; i < st->numScan; ++i) {
        component_rows &cr = sr.comp[i];
        if (cr.a == 1)
            continue;
        for (uint32_t r = 0; r < cr.rowsPerMcuRow; ++r) {
            uint8_t *s = cr.plane[mcuRow & 1] + r * cr.planeStride;
            uint8_t *out = cr.wide[mcuRow & 1] + r * cr.wideStride;
            s[-1] = s[0]; // the first and last samples stand for their outer neighbours
            s[cr.samples] = s[cr.samples - 1];
            if (cr.a == 2)
                (st->fastUpsample ? k.h2_fast : k.h2_smooth)(s, cr.samples, out);
            else
                h_replicate(s, cr.samples, cr.a, out);
        }
    }
}

namespace {

// Sample row j of a component, horizontally upsampled.
const uint8_t *wide_row(const component_rows &cr, uint32_t j) {
    uint32_t set = (j / cr.rowsPerMcuRow) & 1, r = j % cr.rowsPerMcuRow;
    return cr.a == 1 ? cr.plane[set] + r * cr.planeStride : cr.wide[set] + r * cr.wideStride;
}

// Bitmap row y of a component, upsampled in both directions.
const uint8_t *full_row(const jpeg_state *st, const component_rows &cr, uint32_t y) {
    if (cr.b == 1)
        return wide_row(cr, y);
    if (cr.b == 2 && !st->fastUpsample) {
        uint32_t j = y >> 1;
        const uint8_t *cur = wide_row(cr, j);
        if (y & 1) // odd rows lean on the next sample row, even rows on the previous one
            active_kernels().v2_smooth(wide_row(cr, MIN(j + 1, cr.totalRows - 1)), cur, cr.blend, st->padWidth, 2);
        else
            active_kernels().v2_smooth(wide_row(cr, j ? j - 1 : 0), cur, cr.blend, st->padWidth, 1);
        return cr.blend;
    }
    return wide_row(cr, y / (uint32_t)cr.b);
}

} // namespace

void emit_rows(jpeg_state *st, uint32_t upto) {
    sample_rows &sr = st->rows;
    if (!sr.expand)
        return;
    const jpeg_kernels &k = active_kernels();
    const size_t rowBytes = (size_t)st->padWidth * 3;
    for (uint32_t y = sr.rowsDone; y < upto; ++y) {
        const uint8_t *src[3];
        for (int i = 0; i < 3; ++i)
            src[i] = full_row(st, sr.comp[sr.byteOf[i]], y);
        k.interleave3(src[0], src[1], src[2], st->image->pBitmap + y * rowBytes, st->padWidth);
    }
    sr.rowsDone = MAX(sr.rowsDone, upto);
}

int PostEpand(jpeg_state *st) {
    static constexpr char ROUTINE[] = "PostEpand";
    for (int i = 0; i < st->numScan; ++i) {
        if (st->numComponents == 1)
            return 1; // the samples are the pixels
        if (st->numComponents != 3)
            RETERR("Only 1 or 3 components supported");
        if (st->maxH % st->scan[i]->h || st->maxV % st->scan[i]->v)
            RETERR("Fractional subsampling not supported!");
    }
    // The rows held back for the samples below them: the bottom edge
    // repeats the last sample row.
    emit_rows(st, st->padHeight);
    return 1;
}

} // namespace jpg
