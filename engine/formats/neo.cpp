// NEOchrome decoder: Atari ST pictures, a 128-byte header with a 16-entry
// hardware palette, then groups of 16 pixels of one big-endian word per
// plane, running through the whole picture without row alignment.
#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr size_t kHeaderSize = 128;

struct NeoHeader {
    uint32_t width;
    uint32_t height;
    uint32_t planes;
};

// Geometry from the header.  Real files and netpbm's writer leave the plane
// count, width and height at 0: then the screen resolution word at offset 2
// gives them.  False for a header that names none of the three ST modes.
bool read_geometry(const uint8_t *head, NeoHeader &hdr) {
    hdr.planes = load_u16be(head + 52);
    hdr.width = load_u16be(head + 58);
    hdr.height = load_u16be(head + 60);
    if (hdr.planes >= 1 && hdr.planes <= 4 && hdr.width != 0 && hdr.height != 0)
        return true;
    static const NeoHeader kModes[3] = {{320, 200, 4}, {640, 200, 2}, {640, 400, 1}};
    uint16_t resolution = load_u16be(head + 2);
    if (resolution > 2)
        return false;
    hdr = kModes[resolution];
    return true;
}

// A 4-bit palette field holds its least significant bit on top (the STE's
// extra bit); 0x7 gives 224, 0xF 240, 0x8 16.
uint8_t palette_level(uint32_t field) { return (uint8_t)((((field * 2) & 15) | (field >> 3)) * 16); }

void read_palette(const uint8_t *head, uint32_t planes, RI_IMAGE *img) {
    for (uint32_t i = 0; i < (1u << planes); ++i) {
        uint16_t word = load_u16be(head + 4 + 2 * i);
        img->Palette[3 * i + 0] = palette_level((word >> 8) & 15);
        img->Palette[3 * i + 1] = palette_level((word >> 4) & 15);
        img->Palette[3 * i + 2] = palette_level(word & 15);
    }
}

} // namespace

int32_t decode_NEO(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_NEO";
    if (pImage->StreamSize < kHeaderSize)
        RETERR("File too short for a NEOchrome header");
    const uint8_t *head = pImage->pStream;
    NeoHeader hdr;
    if (!read_geometry(head, hdr))
        RETERR("Unknown NEOchrome screen resolution");
    pImage->Width = pImage->LineWidth = hdr.width;
    pImage->Height = hdr.height;
    pImage->BitsPerPixel = hdr.planes;
    read_palette(head, hdr.planes, pImage);
    if (!ri_AllocBitmap(pImage, 1))
        RETERR("Couldn't alloc bitmap memory");

    report_Title(pImage, "Converting");
    const uint64_t pixels = (uint64_t)hdr.width * hdr.height;
    const size_t groupBytes = 2 * hdr.planes;
    const uint8_t *src = pImage->pStream + kHeaderSize;
    const uint64_t groupsStored = (pImage->StreamSize - kHeaderSize) / groupBytes;
    const uint64_t groups = MIN((pixels + 15) / 16, groupsStored);
    uint8_t *dst = pImage->pBitmap;
    for (uint64_t g = 0; g < groups; ++g, src += groupBytes) {
        uint64_t at = g * 16;
        if (pixels - at >= 16) {
            pix_BitPlanes(hdr.planes, 16, src, dst + at);
        } else { // the last group reaches past the picture
            uint8_t last[16];
            pix_BitPlanes(hdr.planes, 16, src, last);
            memcpy(dst + at, last, (size_t)(pixels - at));
        }
    }
    return 1;
}

int32_t info_NEO(RI_FILEINFO *pInfo, int file) {
    uint8_t head[kHeaderSize];
    NeoHeader hdr;
    if (!ri_ReadExact(file, head, sizeof(head)) || !read_geometry(head, hdr))
        return 0;
    pInfo->Width = hdr.width;
    pInfo->Height = hdr.height;
    pInfo->BitsPerPixel = hdr.planes;
    return 1;
}
