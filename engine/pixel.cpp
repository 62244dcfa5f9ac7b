// Pixel-row helpers.  The expanders look each source byte up in a table of
// its expanded bytes and store them in one go.
#include "pixel.h"

#include <string.h>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Byte b expanded to 8 one-bit pixels, most significant bit in the first
// (lowest-addressed) byte of the little-endian word.
constexpr std::array<uint64_t, 256> make_expand1() {
    std::array<uint64_t, 256> t{};
    // Bit 7 - i goes to byte i. For example, 0x80 gives 0x01 (byte 0 is 1), and 0x01 gives
    // 0x0100000000000000 (byte 7 is 1).
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            t[b] |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
    return t;
}
constexpr std::array<uint32_t, 256> make_expand2() {
    std::array<uint32_t, 256> t{};
    // The top bit pair comes first. For example, 0xE4 (11 10 01 00) gives bytes 3, 2, 1, 0, which
    // is the word 0x00010203.
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 4; ++i)
            t[b] |= (uint32_t)((b >> (6 - 2 * i)) & 3) << (8 * i);
    return t;
}
constexpr std::array<uint16_t, 256> make_expand4() {
    std::array<uint16_t, 256> t{};
    // The high nibble goes to the low byte, so 0xA5 stores 0x0A then 0x05.
    for (int b = 0; b < 256; ++b)
        t[b] = (uint16_t)((b >> 4) | ((b & 15) << 8));
    return t;
}

// Built at compile time, so the scalar paths do no table setup at run time.
constexpr auto kExpand1 = make_expand1();
constexpr auto kExpand2 = make_expand2();
constexpr auto kExpand4 = make_expand4();

// The expanders memcpy table words straight into the row, so their byte order must match pixel
// order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tables assume little-endian stores");

#if defined(__x86_64__)

// SSE2 is part of x86-64; the byte shuffles need SSSE3, checked once.
bool have_ssse3() {
    // The function-local static is initialised once and thread-safely, so the CPU query runs only
    // on the first call.
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Swaps bytes 0 and 2 of every pixel in 48 bytes (16 pixels).  Pixels 5 and
// 10 straddle the 16-byte vectors, so their outer bytes cross over.
__attribute__((target("ssse3"))) void swap_rb_48(uint8_t *p) {
    __m128i v0 = _mm_loadu_si128((const __m128i *)p);
    __m128i v1 = _mm_loadu_si128((const __m128i *)(p + 16));
    __m128i v2 = _mm_loadu_si128((const __m128i *)(p + 32));
    // Within-vector swaps; straddling bytes left empty (0x80 selects zero).
    const __m128i m0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -128);
    const __m128i m1 = _mm_setr_epi8(0, -128, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -128, 15);
    const __m128i m2 = _mm_setr_epi8(-128, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    __m128i r0 = _mm_shuffle_epi8(v0, m0);
    __m128i r1 = _mm_shuffle_epi8(v1, m1);
    __m128i r2 = _mm_shuffle_epi8(v2, m2);
    // Pixel 5 = bytes 15, 16, 17: byte 15 <-> byte 17 (v1[1]).
    r0 = _mm_or_si128(r0, _mm_slli_si128(_mm_and_si128(_mm_srli_si128(v1, 1), _mm_cvtsi32_si128(0xFF)), 15));
    // v0's lane 15 (byte 15) moves to r1's lane 1, which is byte 17.
    r1 = _mm_or_si128(r1, _mm_slli_si128(_mm_srli_si128(v0, 15), 1));
    // Pixel 10 = bytes 30, 31, 32: byte 30 (v1[14]) <-> byte 32 (v2[0]).
    r1 = _mm_or_si128(r1, _mm_slli_si128(_mm_and_si128(v2, _mm_cvtsi32_si128(0xFF)), 14));
    // v1's lane 14 (byte 30) moves to r2's lane 0, which is byte 32.
    r2 = _mm_or_si128(r2, _mm_and_si128(_mm_srli_si128(v1, 14), _mm_cvtsi32_si128(0xFF)));
    _mm_storeu_si128((__m128i *)p, r0);
    _mm_storeu_si128((__m128i *)(p + 16), r1);
    _mm_storeu_si128((__m128i *)(p + 32), r2);
}

// The whole 16-pixel blocks of a row; returns the pixels done.  The loop
// lives here so that the block routine inlines (a call per block from code
// built without SSSE3 costs more than the block itself).
__attribute__((target("ssse3"))) uint32_t swap_rb_blocks(uint32_t count, uint8_t *p) {
    uint32_t i = 0;
    // Stops at the last whole block. For example, count 37 returns 32 and leaves 5 pixels for the
    // scalar loop.
    for (; i + 16 <= count; i += 16, p += 48)
        swap_rb_48(p);
    return i;
}

// 16 pixels from three planes of 16 bytes: out = p2[i], p1[i], p0[i].
__attribute__((target("ssse3"))) void planes3_to_24_16(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                                                        uint8_t *out) {
    __m128i a = _mm_loadu_si128((const __m128i *)p2); // first byte of each pixel
    __m128i b = _mm_loadu_si128((const __m128i *)p1);
    __m128i c = _mm_loadu_si128((const __m128i *)p0);
    // Pixel k fills output bytes 3k..3k+2. The first vector holds pixels 0-4 plus the first byte
    // of pixel 5; the second starts with pixel 5's last two bytes and ends with two bytes of pixel
    // 10; the third starts with pixel 10's last byte. An index of -128 zeroes its lane, so the
    // three shuffles OR together without overlap.
    const __m128i a0 = _mm_setr_epi8(0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128, 5);
    const __m128i b0 = _mm_setr_epi8(-128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128);
    const __m128i c0 = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    const __m128i a1 = _mm_setr_epi8(-128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10, -128);
    const __m128i b1 = _mm_setr_epi8(5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10);
    const __m128i c1 = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128);
    const __m128i a2 = _mm_setr_epi8(-128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128, -128);
    const __m128i b2 = _mm_setr_epi8(-128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128);
    const __m128i c2 = _mm_setr_epi8(10, -128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15);
    __m128i o0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0)), _mm_shuffle_epi8(c, c0));
    __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1)), _mm_shuffle_epi8(c, c1));
    __m128i o2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a2), _mm_shuffle_epi8(b, b2)), _mm_shuffle_epi8(c, c2));
    _mm_storeu_si128((__m128i *)out, o0);
    _mm_storeu_si128((__m128i *)(out + 16), o1);
    _mm_storeu_si128((__m128i *)(out + 32), o2);
}

__attribute__((target("ssse3"))) uint32_t planes3_to_24_blocks(uint32_t count, const uint8_t *p0, const uint8_t *p1,
                                                                const uint8_t *p2, uint8_t *out) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
        planes3_to_24_16(p0 + i, p1 + i, p2 + i, out + 3 * (size_t)i);
    return i;
}

// 16 bytes of 1-bit pixels to 128 lanes (SSE2): each byte is spread over
// 8 lanes, lane k set to `value` when bit 7 - k is 1, else to 0.
inline void spread_bits_16(const uint8_t *src, __m128i value, __m128i out[8]) {
    // In little-endian order byte 0 of each 8-byte group holds 0x80 and byte 7 holds 0x01, so lane
    // k tests bit 7 - k.
    const __m128i bits = _mm_set1_epi64x((long long)0x0102040810204080ull);
    __m128i v = _mm_loadu_si128((const __m128i *)src);
    // Three rounds of unpacking each byte with itself repeat it 8 times in order. out[j] therefore
    // covers source bytes 2j and 2j + 1, which are pixels 16j..16j+15.
    __m128i x2[2] = {_mm_unpacklo_epi8(v, v), _mm_unpackhi_epi8(v, v)};
    for (int h = 0; h < 2; ++h) {
        __m128i x4[2] = {_mm_unpacklo_epi16(x2[h], x2[h]), _mm_unpackhi_epi16(x2[h], x2[h])};
        for (int q = 0; q < 2; ++q) {
            __m128i x8[2] = {_mm_unpacklo_epi32(x4[q], x4[q]), _mm_unpackhi_epi32(x4[q], x4[q])};
            for (int e = 0; e < 2; ++e) {
                // AND then compare gives 0xFF exactly where the tested bit is set.
                __m128i set = _mm_cmpeq_epi8(_mm_and_si128(x8[e], bits), bits);
                out[4 * h + 2 * q + e] = _mm_and_si128(set, value);
            }
        }
    }
}

inline void expand1_16(const uint8_t *src, uint8_t *dst) {
    __m128i lanes[8];
    spread_bits_16(src, _mm_set1_epi8(1), lanes);
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128((__m128i *)(dst + 16 * k), lanes[k]);
}

// 128 pixels of up to 8 bit planes, `stride` bytes apart (SSE2).
inline void bit_planes_16(uint32_t planes, size_t stride, const uint8_t *src, uint8_t *dst) {
    __m128i acc[8], lanes[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = _mm_setzero_si128();
    for (uint32_t p = 0; p < planes; ++p) {
        // Plane p contributes the value 1 << p. Planes is clamped to 8, so the largest value, 128,
        // still fits a byte.
        spread_bits_16(src + p * stride, _mm_set1_epi8((char)(1 << p)), lanes);
        for (int k = 0; k < 8; ++k)
            acc[k] = _mm_or_si128(acc[k], lanes[k]);
    }
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128((__m128i *)(dst + 16 * k), acc[k]);
}

// 16 bytes of 2-bit pixels to 64 bytes (SSE2).
inline void expand2_16(const uint8_t *src, uint8_t *dst) {
    const __m128i three = _mm_set1_epi8(3);
    __m128i v = _mm_loadu_si128((const __m128i *)src);
    // Shifting a 16-bit lane pulls the high byte's bits into the low byte. Masking with 3 drops
    // them, leaving bits 6-7 of each byte's own value.
    __m128i a = _mm_and_si128(_mm_srli_epi16(v, 6), three);
    __m128i b = _mm_and_si128(_mm_srli_epi16(v, 4), three);
    __m128i c = _mm_and_si128(_mm_srli_epi16(v, 2), three);
    __m128i d = _mm_and_si128(v, three);
    // Interleaving a with b, then c with d, then the pairs, puts each source byte's four fields in
    // order a, b, c, d. This is the first pixel first, as in kExpand2.
    __m128i ab0 = _mm_unpacklo_epi8(a, b), ab1 = _mm_unpackhi_epi8(a, b);
    __m128i cd0 = _mm_unpacklo_epi8(c, d), cd1 = _mm_unpackhi_epi8(c, d);
    _mm_storeu_si128((__m128i *)dst, _mm_unpacklo_epi16(ab0, cd0));
    _mm_storeu_si128((__m128i *)(dst + 16), _mm_unpackhi_epi16(ab0, cd0));
    _mm_storeu_si128((__m128i *)(dst + 32), _mm_unpacklo_epi16(ab1, cd1));
    _mm_storeu_si128((__m128i *)(dst + 48), _mm_unpackhi_epi16(ab1, cd1));
}

// 16 bytes of 4-bit pixels to 32 bytes (SSE2).
inline void expand4_16(const uint8_t *src, uint8_t *dst) {
    const __m128i low = _mm_set1_epi8(15);
    __m128i v = _mm_loadu_si128((const __m128i *)src);
    // Masking with 15 removes the bits that the 16-bit shift moved in from the neighbouring byte.
    __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
    __m128i lo = _mm_and_si128(v, low);
    // hi comes before lo, so the high nibble is the first pixel, matching kExpand4.
    _mm_storeu_si128((__m128i *)dst, _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128((__m128i *)(dst + 16), _mm_unpackhi_epi8(hi, lo));
}

#endif

} // namespace

void pix_SwapRB(uint32_t Count, uint8_t *pPixels) {
    uint8_t *p = pPixels;
    uint32_t i = 0;
#if defined(__x86_64__)
    // Only the shuffles need SSSE3. The expanders and bit planes use SSE2, which every x86-64 CPU
    // has, so they run without a check.
    if (have_ssse3()) {
        i = swap_rb_blocks(Count, p);
        // Three bytes per pixel already swapped; the scalar loop handles the remainder, or every
        // pixel when SSSE3 is missing.
        p += 3 * (size_t)i;
    }
#endif
    for (; i < Count; ++i, p += 3) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

void pix_Planes3To24(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    // A stride of Count places the three planes back to back.
    pix_Planes3To24Stride(Count, Count, pSrc, pDst);
}

void pix_Planes3To24Stride(uint32_t Count, size_t Stride, const uint8_t *pSrc, uint8_t *pDst) {
    const uint8_t *p0 = pSrc;
    const uint8_t *p1 = pSrc + Stride;
    const uint8_t *p2 = pSrc + 2 * Stride;
    uint32_t i = 0;
#if defined(__x86_64__)
    if (have_ssse3())
        i = planes3_to_24_blocks(Count, p0, p1, p2, pDst);
#endif
    // d starts at the first pixel that the blocks did not write.
    for (uint8_t *d = pDst + 3 * (size_t)i; i < Count; ++i, d += 3) {
        d[0] = p2[i];
        d[1] = p1[i];
        d[2] = p0[i];
    }
}

void pix_BitPlanes(uint32_t Planes, uint32_t Width, const uint8_t *pSrc, uint8_t *pDst) {
    // Bytes per plane. For example, Width 20 gives 3 bytes, and 24 output bytes are written.
    size_t bytes = (Width + 7) / 8;
    if (Planes > 8)
        Planes = 8;
    size_t i = 0;
#if defined(__x86_64__)
    // Each step takes 16 bytes of every plane, which is 128 pixels.
    for (; i + 16 <= bytes; i += 16)
        bit_planes_16(Planes, bytes, pSrc + i, pDst + 8 * i);
#endif
    for (; i < bytes; ++i) {
        uint64_t pixels = 0;
        for (uint32_t p = 0; p < Planes; ++p)
            pixels |= kExpand1[pSrc[p * bytes + i]] << p;
        // The whole last byte is always written, including the pixels past Width.
        memcpy(pDst + 8 * i, &pixels, 8);
    }
}

void pix_Expand1(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    // For example, Count 10 reads 2 bytes and writes 16.
    size_t bytes = ((size_t)Count + 7) / 8;
    size_t i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= bytes; i += 16)
        expand1_16(pSrc + i, pDst + 8 * i);
#endif
    for (; i < bytes; ++i)
        memcpy(pDst + 8 * i, &kExpand1[pSrc[i]], 8);
}

void pix_Expand2(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = ((size_t)Count + 3) / 4;
    size_t i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= bytes; i += 16)
        expand2_16(pSrc + i, pDst + 4 * i);
#endif
    for (; i < bytes; ++i)
        memcpy(pDst + 4 * i, &kExpand2[pSrc[i]], 4);
}

void pix_Expand4(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = ((size_t)Count + 1) / 2;
    size_t i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= bytes; i += 16)
        expand4_16(pSrc + i, pDst + 2 * i);
#endif
    for (; i < bytes; ++i)
        memcpy(pDst + 2 * i, &kExpand4[pSrc[i]], 2);
}

UnpackResult pix_UnPack(uint32_t Count, const uint8_t *pSrc, size_t SrcSize, uint8_t *pDst) {
    size_t in = 0;
    uint32_t out = 0;
    // Ends when Count bytes are written or the source runs out, whichever comes first.
    while (out < Count && in < SrcSize) {
        uint8_t c = pSrc[in++];
        uint32_t room = Count - out;
        if (c < 128) {
            // A literal run is clipped both to the room left in the output and to the bytes left
            // in the source.
            size_t n = (size_t)c + 1;
            if (n > room)
                n = room;
            if (n > SrcSize - in)
                n = SrcSize - in;
            memcpy(pDst + out, pSrc + in, n);
            in += (size_t)c + 1 <= SrcSize - in ? (size_t)c + 1 : SrcSize - in;
            out += (uint32_t)n;
        } else {
            // A repeat control with no data byte after it ends decoding, and the control still
            // counts as consumed.
            if (in >= SrcSize)
                break;
            // For example, c = 0xFE repeats the byte 3 times, and c = 0x80 repeats it 129 times.
            uint32_t n = 257u - c;
            if (n > room)
                n = room;
            // The data byte is consumed even when the run is clipped to the room left.
            memset(pDst + out, pSrc[in++], n);
            out += n;
        }
    }
    // consumed tells the caller where the next row's packed data starts.
    return {in, out};
}
