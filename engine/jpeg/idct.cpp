// JPEG dequantisation and inverse DCT: the per-component multiplier tables,
// the accurate (Loeffler-Ligtenberg-Moschytz, 13-bit constants) and the
// fast (Arai-Agui-Nakajima, 8-bit constants) integer transforms, scalar and
// AVX2.
//
// All arithmetic is 32-bit two's complement with wrap-around, as the
// transforms are defined; the scalar code uses unsigned arithmetic for the
// wrap and converts to signed only for the arithmetic right shifts, so the
// AVX2 lanes give the same bytes for every input.
#include <string.h>

#include "jpeg.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jpg {

namespace {

typedef uint32_t u32;

inline u32 asr(u32 x, int n) { return (u32)((int32_t)x >> n); }

// Entry i stands for the signed 10-bit value v (i below 512: i, otherwise
// i - 1024) and holds v + 128 clamped to 0..255.
struct RangeLimit {
    uint8_t t[1024];
    constexpr RangeLimit() : t() {
        for (int i = 0; i < 1024; ++i) {
            int v = (i < 512 ? i : i - 1024) + 128;
            t[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
};
constexpr RangeLimit kRange;

// round(16384 f(u) f(v)), f(0) = 1, f(k) = sqrt(2) cos(k pi / 16), natural order.
constexpr int16_t kAanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};

} // namespace

const int16_t *aan_scale_table() { return kAanScale; }

int DCTSetup(jpeg_state *st) {
    static constexpr char ROUTINE[] = "DCTSetup";
    for (int i = 0; i < st->numScan; ++i) {
        jpeg_component *c = st->scan[i];
        if (c->tq < 0 || c->tq > 3 || !st->quant[c->tq])
            RETERR("Missing quantization table");
        if (!c->dequant) {
            c->dequant = static_cast<int32_t *>(m_Alloc(64 * sizeof(int32_t)));
            if (!c->dequant)
                RETERR(ERRMEM);
        }
        const uint32_t *q = st->quant[c->tq];
        for (int k = 0; k < 64; ++k) {
            int n = kNatural[k];
            if (st->fastDct)
                c->dequant[n] = (int32_t)(((int64_t)q[k] * kAanScale[n]) >> 12);
            else
                c->dequant[n] = (int32_t)q[k];
        }
    }
    st->idct = st->fastDct ? idct_fast : idct_accurate;
    return 1;
}

namespace {

// One-dimensional accurate step on d0..d7 (constants scaled by 2^13).
inline void llm_step(const u32 d[8], u32 out[8]) {
    u32 z1 = (d[2] + d[6]) * 4433u;
    u32 t2 = z1 - d[6] * 15137u;
    u32 t3 = z1 + d[2] * 6270u;
    u32 t0 = (d[0] + d[4]) << 13;
    u32 t1 = (d[0] - d[4]) << 13;
    u32 e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    u32 y1 = d[7] + d[1], y2 = d[5] + d[3], y3 = d[7] + d[3], y4 = d[5] + d[1];
    u32 z5 = (y3 + y4) * 9633u;
    u32 o0 = d[7] * 2446u, o1 = d[5] * 16819u, o2 = d[3] * 25172u, o3 = d[1] * 12299u;
    y1 *= (u32)-7373;
    y2 *= (u32)-20995;
    y3 = y3 * (u32)-16069 + z5;
    y4 = y4 * (u32)-3196 + z5;
    o0 += y1 + y3;
    o1 += y2 + y4;
    o2 += y2 + y3;
    o3 += y1 + y4;

    out[0] = e10 + o3;
    out[7] = e10 - o3;
    out[1] = e11 + o2;
    out[6] = e11 - o2;
    out[2] = e12 + o1;
    out[5] = e12 - o1;
    out[3] = e13 + o0;
    out[4] = e13 - o0;
}

// (x * c) >> 8 without rounding.
inline u32 fmul(u32 x, int32_t c) { return asr(x * (u32)c, 8); }

// One-dimensional fast step on d0..d7 (constants scaled by 2^8).
inline void aan_step(const u32 d[8], u32 out[8]) {
    u32 t10 = d[0] + d[4];
    u32 t11 = d[0] - d[4];
    u32 t13 = d[2] + d[6];
    u32 t12 = fmul(d[2] - d[6], 362) - t13;
    u32 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

    u32 z13 = d[5] + d[3], z10 = d[5] - d[3], z11 = d[1] + d[7], z12 = d[1] - d[7];
    u32 o7 = z11 + z13;
    u32 s11 = fmul(z11 - z13, 362);
    u32 z5 = fmul(z10 + z12, 473);
    u32 s10 = fmul(z12, 277) - z5;
    u32 s12 = fmul(z10, -669) + z5;
    u32 o6 = s12 - o7;
    u32 o5 = s11 - o6;
    u32 o4 = s10 + o5;

    out[0] = e0 + o7;
    out[7] = e0 - o7;
    out[1] = e1 + o6;
    out[6] = e1 - o6;
    out[2] = e2 + o5;
    out[5] = e2 - o5;
    out[4] = e3 + o4;
    out[3] = e3 - o4;
}

bool column_ac_zero(const int32_t *coef, int col) {
    for (int k = 1; k < 8; ++k)
        if (coef[8 * k + col] != 0)
            return false;
    return true;
}

} // namespace

void idct_accurate(ptrdiff_t colStep, ptrdiff_t rowStep, const int32_t *dq, const int32_t *coef, uint8_t *out) {
    u32 ws[64];
    for (int col = 0; col < 8; ++col) {
        if (column_ac_zero(coef, col)) {
            u32 dc = ((u32)coef[col] * (u32)dq[col]) << 2;
            for (int k = 0; k < 8; ++k)
                ws[8 * k + col] = dc;
            continue;
        }
        u32 d[8], o[8];
        for (int k = 0; k < 8; ++k)
            d[k] = (u32)coef[8 * k + col] * (u32)dq[8 * k + col];
        llm_step(d, o);
        for (int k = 0; k < 8; ++k)
            ws[8 * k + col] = asr(o[k] + 1024, 11);
    }
    for (int row = 0; row < 8; ++row) {
        const u32 *w = ws + 8 * row;
        uint8_t *p = out + row * rowStep;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            uint8_t v = kRange.t[asr(w[0] + 16, 5) & 1023];
            for (int c = 0; c < 8; ++c)
                p[c * colStep] = v;
            continue;
        }
        u32 o[8];
        llm_step(w, o);
        for (int c = 0; c < 8; ++c)
            p[c * colStep] = kRange.t[asr(o[c] + 131072, 18) & 1023];
    }
}

void idct_fast(ptrdiff_t colStep, ptrdiff_t rowStep, const int32_t *dq, const int32_t *coef, uint8_t *out) {
    u32 ws[64];
    for (int col = 0; col < 8; ++col) {
        if (column_ac_zero(coef, col)) {
            u32 dc = (u32)coef[col] * (u32)dq[col];
            for (int k = 0; k < 8; ++k)
                ws[8 * k + col] = dc;
            continue;
        }
        u32 d[8], o[8];
        for (int k = 0; k < 8; ++k)
            d[k] = (u32)coef[8 * k + col] * (u32)dq[8 * k + col];
        aan_step(d, o);
        for (int k = 0; k < 8; ++k)
            ws[8 * k + col] = o[k];
    }
    for (int row = 0; row < 8; ++row) {
        const u32 *w = ws + 8 * row;
        uint8_t *p = out + row * rowStep;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            uint8_t v = kRange.t[asr(w[0], 5) & 1023];
            for (int c = 0; c < 8; ++c)
                p[c * colStep] = v;
            continue;
        }
        u32 o[8];
        aan_step(w, o);
        for (int c = 0; c < 8; ++c)
            p[c * colStep] = kRange.t[asr(o[c], 5) & 1023];
    }
}

uint8_t dc_only_sample(bool fast, int32_t coef0, int32_t dq0) {
    u32 d = (u32)coef0 * (u32)dq0;
    return fast ? kRange.t[asr(d, 5) & 1023] : kRange.t[asr((d << 2) + 16, 5) & 1023];
}

void idct_accurate8_scalar(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride) {
    idct_accurate(1, stride, dq, coef, out);
}

void idct_fast8_scalar(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride) {
    idct_fast(1, stride, dq, coef, out);
}

#if defined(__x86_64__)

#define PX_AVX2 JPG_AVX2

namespace {

PX_AVX2 inline __m256i mul(__m256i a, int32_t c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }
PX_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
PX_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }

// The steps above on eight columns (or rows) at once, one lane each.
PX_AVX2 inline void llm_step8(const __m256i d[8], __m256i out[8]) {
    __m256i z1 = mul(add(d[2], d[6]), 4433);
    __m256i t2 = sub(z1, mul(d[6], 15137));
    __m256i t3 = add(z1, mul(d[2], 6270));
    __m256i t0 = _mm256_slli_epi32(add(d[0], d[4]), 13);
    __m256i t1 = _mm256_slli_epi32(sub(d[0], d[4]), 13);
    __m256i e10 = add(t0, t3), e13 = sub(t0, t3), e11 = add(t1, t2), e12 = sub(t1, t2);

    __m256i y1 = add(d[7], d[1]), y2 = add(d[5], d[3]), y3 = add(d[7], d[3]), y4 = add(d[5], d[1]);
    __m256i z5 = mul(add(y3, y4), 9633);
    __m256i o0 = mul(d[7], 2446), o1 = mul(d[5], 16819), o2 = mul(d[3], 25172), o3 = mul(d[1], 12299);
    y1 = mul(y1, -7373);
    y2 = mul(y2, -20995);
    y3 = add(mul(y3, -16069), z5);
    y4 = add(mul(y4, -3196), z5);
    o0 = add(o0, add(y1, y3));
    o1 = add(o1, add(y2, y4));
    o2 = add(o2, add(y2, y3));
    o3 = add(o3, add(y1, y4));

    out[0] = add(e10, o3);
    out[7] = sub(e10, o3);
    out[1] = add(e11, o2);
    out[6] = sub(e11, o2);
    out[2] = add(e12, o1);
    out[5] = sub(e12, o1);
    out[3] = add(e13, o0);
    out[4] = sub(e13, o0);
}

PX_AVX2 inline __m256i fmul8(__m256i x, int32_t c) { return _mm256_srai_epi32(mul(x, c), 8); }

PX_AVX2 inline void aan_step8(const __m256i d[8], __m256i out[8]) {
    __m256i t10 = add(d[0], d[4]);
    __m256i t11 = sub(d[0], d[4]);
    __m256i t13 = add(d[2], d[6]);
    __m256i t12 = sub(fmul8(sub(d[2], d[6]), 362), t13);
    __m256i e0 = add(t10, t13), e3 = sub(t10, t13), e1 = add(t11, t12), e2 = sub(t11, t12);

    __m256i z13 = add(d[5], d[3]), z10 = sub(d[5], d[3]), z11 = add(d[1], d[7]), z12 = sub(d[1], d[7]);
    __m256i o7 = add(z11, z13);
    __m256i s11 = fmul8(sub(z11, z13), 362);
    __m256i z5 = fmul8(add(z10, z12), 473);
    __m256i s10 = sub(fmul8(z12, 277), z5);
    __m256i s12 = add(fmul8(z10, -669), z5);
    __m256i o6 = sub(s12, o7);
    __m256i o5 = sub(s11, o6);
    __m256i o4 = add(s10, o5);

    out[0] = add(e0, o7);
    out[7] = sub(e0, o7);
    out[1] = add(e1, o6);
    out[6] = sub(e1, o6);
    out[2] = add(e2, o5);
    out[5] = sub(e2, o5);
    out[4] = add(e3, o4);
    out[3] = sub(e3, o4);
}

PX_AVX2 inline void transpose8(__m256i r[8]) {
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Lanes that hold zero in all of v[1..7].
PX_AVX2 inline __m256i ac_zero_mask(const __m256i v[8]) {
    __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(v[1], v[2]), _mm256_or_si256(v[3], v[4])),
                                  _mm256_or_si256(_mm256_or_si256(v[5], v[6]), v[7]));
    return _mm256_cmpeq_epi32(any, _mm256_setzero_si256());
}

// Stores a block given by columns: c[j] holds the values of column j for
// rows 0..7 (one row per lane), each within -2^15 .. 2^15 - 1.  The low 10
// bits are taken as a signed number, 128 is added and the result clamped;
// the transposition to rows is made on the bytes.
PX_AVX2 inline void store_columns(const __m256i c[8], uint8_t *out, ptrdiff_t stride) {
    const __m256i bias = _mm256_set1_epi16(128);
    __m256i w[4];
    for (int i = 0; i < 4; ++i) {
        // [c2i r0-3, c2i+1 r0-3 | c2i r4-7, c2i+1 r4-7] as 16-bit values
        __m256i v = _mm256_packs_epi32(c[2 * i], c[2 * i + 1]);
        w[i] = _mm256_add_epi16(_mm256_srai_epi16(_mm256_slli_epi16(v, 6), 6), bias);
    }
    // Bytes: each 128-bit lane holds four columns of four rows (rows 0-3
    // in the low lane, 4-7 in the high one), column after column.
    __m256i left = _mm256_packus_epi16(w[0], w[1]);  // columns 0-3
    __m256i right = _mm256_packus_epi16(w[2], w[3]); // columns 4-7
    // Column after column to row after row within each lane.
    const __m256i rowwise = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                             13, 2, 6, 10, 14, 3, 7, 11, 15);
    left = _mm256_shuffle_epi8(left, rowwise);
    right = _mm256_shuffle_epi8(right, rowwise);
    __m256i rows01 = _mm256_unpacklo_epi32(left, right); // rows 0, 1 | rows 4, 5
    __m256i rows23 = _mm256_unpackhi_epi32(left, right); // rows 2, 3 | rows 6, 7
    __m128i r01 = _mm256_castsi256_si128(rows01), r45 = _mm256_extracti128_si256(rows01, 1);
    __m128i r23 = _mm256_castsi256_si128(rows23), r67 = _mm256_extracti128_si256(rows23, 1);
    const __m128i *rows[4] = {&r01, &r23, &r45, &r67};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * i * stride), *rows[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (2 * i + 1) * stride), _mm_unpackhi_epi64(*rows[i], *rows[i]));
    }
}

// Whether every lane of v lies in -2^18 .. 2^18 - 1: then v << 13 does not
// overflow, and the all-zero shortcuts give what the full step gives.
PX_AVX2 inline bool shortcut_exact(__m256i v) {
    __m256i biased = _mm256_add_epi32(v, _mm256_set1_epi32(1 << 18));
    return _mm256_testz_si256(biased, _mm256_set1_epi32(~((1 << 19) - 1))) != 0;
}

} // namespace

PX_AVX2 void idct_accurate8_avx2(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride) {
    __m256i raw[8], d[8], o[8];
    for (int k = 0; k < 8; ++k) {
        raw[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coef + 8 * k));
        d[k] = _mm256_mullo_epi32(raw[k], _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dq + 8 * k)));
    }
    // Pass 1, columns in lanes; a column without AC coefficients gives d0 << 2
    // (the same as the full step unless d0 << 13 overflows).
    llm_step8(d, o);
    __m256i ws[8];
    for (int k = 0; k < 8; ++k)
        ws[k] = _mm256_srai_epi32(add(o[k], _mm256_set1_epi32(1024)), 11);
    if (!shortcut_exact(d[0])) {
        __m256i colZero = ac_zero_mask(raw);
        __m256i colDc = _mm256_slli_epi32(d[0], 2);
        for (int k = 0; k < 8; ++k)
            ws[k] = _mm256_blendv_epi8(ws[k], colDc, colZero);
    }
    // Pass 2, workspace rows in lanes.  A row without AC terms would give
    // (w0 + 16) >> 5; the full step gives ((w0 << 13) + 2^17) >> 18 in 32
    // bits, whose low 10 bits (all the range limit looks at) are the same
    // bits of w0 + 16, so no shortcut is needed here.
    transpose8(ws);
    llm_step8(ws, o);
    for (int k = 0; k < 8; ++k) // within -2^13 .. 2^13 after the shift
        o[k] = _mm256_srai_epi32(add(o[k], _mm256_set1_epi32(131072)), 18);
    store_columns(o, out, stride);
}

PX_AVX2 void idct_fast8_avx2(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride) {
    // The all-zero shortcuts of the fast transform give what the full step
    // gives, so none is needed here.
    __m256i d[8], o[8];
    for (int k = 0; k < 8; ++k)
        d[k] = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(coef + 8 * k)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dq + 8 * k)));
    aan_step8(d, o);
    transpose8(o);
    aan_step8(o, d);
    for (int k = 0; k < 8; ++k) // any 32-bit value: keep the low 10 bits, signed
        d[k] = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srai_epi32(d[k], 5), 22), 22);
    store_columns(d, out, stride);
}

#endif

} // namespace jpg
