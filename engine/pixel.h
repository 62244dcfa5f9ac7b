// Pixel-row helpers: packed and planar rows to one byte per pixel, RGB/BGR
// swapping, plane interleaving and PackBits-style unpacking.  Allocation-free
// and linear; the caller sizes the rows (see each routine).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Exchanges the first and third byte of each of Count 3-byte pixels.
void pix_SwapRB(uint32_t Count, uint8_t *pPixels);

// Three planes of Count bytes (pSrc, pSrc + Count, pSrc + 2 Count) to Count
// pixels of plane 2, plane 1, plane 0 (RGB planes give BGR pixels).
void pix_Planes3To24(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst);
// The same with the planes Stride bytes apart (Stride >= Count).
void pix_Planes3To24Stride(uint32_t Count, size_t Stride, const uint8_t *pSrc, uint8_t *pDst);

// Planes (at most 8) bit planes of (Width + 7) / 8 bytes each, one after the
// other, to one byte per pixel; plane 0 gives the least significant bit.
// Writes Width rounded up to a multiple of 8 bytes.
void pix_BitPlanes(uint32_t Planes, uint32_t Width, const uint8_t *pSrc, uint8_t *pDst);

// 1-, 2- and 4-bit pixels, most significant first, to one byte per pixel.
// They read (Count + 7) / 8, (Count + 3) / 4 and (Count + 1) / 2 bytes and
// write Count rounded up to a multiple of 8, 4 and 2 bytes.
void pix_Expand1(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst);
void pix_Expand2(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst);
void pix_Expand4(uint32_t Count, const uint8_t *pSrc, uint8_t *pDst);

struct UnpackResult {
    size_t consumed; // source bytes used
    uint32_t written; // destination bytes written (at most Count)
};

// PackBits-style run-length decoding of Count bytes: control c < 128 copies
// c + 1 literal bytes, c >= 128 repeats the next byte 257 - c times.  Reads
// at most SrcSize bytes and writes at most Count bytes (the last run is
// clipped); stops early when the source ends.
UnpackResult pix_UnPack(uint32_t Count, const uint8_t *pSrc, size_t SrcSize, uint8_t *pDst);
