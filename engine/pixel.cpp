// Pixel-row helpers.  The expanders look each source byte up in a table of
// its expanded bytes and store them in one go.
#include "pixel.h"

#include <string.h>

#include <array>

namespace {

// Byte b expanded to 8 one-bit pixels, most significant bit in the first
// (lowest-addressed) byte of the little-endian word.
constexpr std::array<uint64_t, 256> make_expand1() {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            t[b] |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
    return t;
}
constexpr std::array<uint32_t, 256> make_expand2() {
    std::array<uint32_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 4; ++i)
            t[b] |= (uint32_t)((b >> (6 - 2 * i)) & 3) << (8 * i);
    return t;
}
constexpr std::array<uint16_t, 256> make_expand4() {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = (uint16_t)((b >> 4) | ((b & 15) << 8));
    return t;
}

constexpr auto kExpand1 = make_expand1();
constexpr auto kExpand2 = make_expand2();
constexpr auto kExpand4 = make_expand4();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tables assume little-endian stores");

} // namespace

void pix_SwapRB(uint32_t Count, uint8_t *pPixels) {
    uint8_t *p = pPixels;
    for (uint32_t i = 0; i < Count; ++i, p += 3) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

void pix_Planes3To24(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    const uint8_t *p0 = pSrc;
    const uint8_t *p1 = pSrc + Count;
    const uint8_t *p2 = pSrc + 2 * (size_t)Count;
    for (uint32_t i = 0; i < Count; ++i, pDst += 3) {
        pDst[0] = p2[i];
        pDst[1] = p1[i];
        pDst[2] = p0[i];
    }
}

void pix_BitPlanes(uint32_t Planes, uint32_t Width, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = (Width + 7) / 8;
    if (Planes > 8)
        Planes = 8;
    for (size_t i = 0; i < bytes; ++i) {
        uint64_t pixels = 0;
        for (uint32_t p = 0; p < Planes; ++p)
            pixels |= kExpand1[pSrc[p * bytes + i]] << p;
        memcpy(pDst + 8 * i, &pixels, 8);
    }
}

void pix_Expand1(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = ((size_t)Count + 7) / 8;
    for (size_t i = 0; i < bytes; ++i)
        memcpy(pDst + 8 * i, &kExpand1[pSrc[i]], 8);
}

void pix_Expand2(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = ((size_t)Count + 3) / 4;
    for (size_t i = 0; i < bytes; ++i)
        memcpy(pDst + 4 * i, &kExpand2[pSrc[i]], 4);
}

void pix_Expand4(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst) {
    size_t bytes = ((size_t)Count + 1) / 2;
    for (size_t i = 0; i < bytes; ++i)
        memcpy(pDst + 2 * i, &kExpand4[pSrc[i]], 2);
}

UnpackResult pix_UnPack(uint32_t Count, const uint8_t *pSrc, size_t SrcSize, uint8_t *pDst) {
    size_t in = 0;
    uint32_t out = 0;
    while (out < Count && in < SrcSize) {
        uint8_t c = pSrc[in++];
        uint32_t room = Count - out;
        if (c < 128) {
            size_t n = (size_t)c + 1;
            if (n > room)
                n = room;
            if (n > SrcSize - in)
                n = SrcSize - in;
            memcpy(pDst + out, pSrc + in, n);
            in += (size_t)c + 1 <= SrcSize - in ? (size_t)c + 1 : SrcSize - in;
            out += (uint32_t)n;
        } else {
            if (in >= SrcSize)
                break;
            uint32_t n = 257u - c;
            if (n > room)
                n = room;
            memset(pDst + out, pSrc[in++], n);
            out += n;
        }
    }
    return {in, out};
}
