// Sun raster decoder: uncompressed (standard type) pictures of 1, 8 and 24
// bits per pixel, with or without a colour map.  Rows are stored top first,
// each padded to a multiple of 16 bits; 24-bit pixels are stored blue,
// green, red, which is the bitmap's own order.
#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr uint32_t kMagic = 0x59A66A95;
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kStandardType = 1;
constexpr uint32_t kMaxColorMap = 768;

struct RasHeader {
    uint32_t magic, width, height, depth, length, type, mapType, mapLength;
};

RasHeader parse_header(const uint8_t *p) {
    return RasHeader{load_u32be(p),      load_u32be(p + 4),  load_u32be(p + 8),  load_u32be(p + 12),
                     load_u32be(p + 16), load_u32be(p + 20), load_u32be(p + 24), load_u32be(p + 28)};
}

bool acceptable(const RasHeader &h) {
    return h.magic == kMagic && (h.depth == 1 || h.depth == 8 || h.depth == 24) && h.type == kStandardType;
}

// The map holds all red values, then all green, then all blue; the palette
// wants R, G, B per entry.
void read_color_map(const uint8_t *map, uint32_t length, uint8_t *palette) {
    uint32_t third = length / 3;
    for (uint32_t i = 0; i < length; ++i)
        palette[i] = map[(i % 3) * third + i / 3];
}

// Copies `rowBytes` bytes of each row from file rows of `fileRow` bytes.
void copy_rows(RI_IMAGE *img, ByteReader &in, size_t rowBytes, size_t fileRow) {
    for (uint32_t y = 0; y < img->Height && !in.atEnd(); ++y) {
        size_t n = MIN(rowBytes, in.left());
        memcpy(ri_Row(img, y), in.pos, n);
        in.skip(fileRow);
    }
}

void expand_rows(RI_IMAGE *img, ByteReader &in) {
    size_t fileRow = img->LineWidth / 8;
    for (uint32_t y = 0; y < img->Height && !in.atEnd(); ++y) {
        size_t n = MIN(fileRow, in.left());
        pix_Expand1((uint32_t)(n * 8), in.bytes(n), ri_Row(img, y));
    }
}

} // namespace

int32_t decode_RAS(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_RAS";
    ByteReader in(pImage->pStream, pImage->pStream ? pImage->StreamSize : 0);
    uint8_t headerBytes[kHeaderSize] = {};
    in.copy(headerBytes, kHeaderSize);
    RasHeader h = parse_header(headerBytes);

    pImage->Width = h.width;
    pImage->Height = h.height;
    pImage->BitsPerPixel = h.depth;
    if (!acceptable(h))
        RETERR("Unknown/unsupported RAS type!");
    uint64_t lineWidth = h.depth == 1 ? ((uint64_t)h.width + 15) / 16 * 16 : h.width;
    if (lineWidth > UINT32_MAX)
        RETERR("Couldn't alloc bitmap memory");
    pImage->LineWidth = (uint32_t)lineWidth;

    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    if (h.mapLength > 0) {
        if (h.mapLength > kMaxColorMap)
            RETERR("Too large colormap");
        uint8_t map[kMaxColorMap] = {};
        in.copy(map, h.mapLength);
        read_color_map(map, h.mapLength, pImage->Palette);
        pImage->ColorSpace = CS_RGB;
    } else if (h.depth == 1) {
        // Monochrome rasters draw their 1 bits in black on white.
        memset(pImage->Palette, 255, 3);
        pImage->ColorSpace = CS_RGB;
    } else {
        pImage->ColorSpace = h.depth == 24 ? CS_RGB : CS_GRAY;
    }

    if (!ri_AllocBitmap(pImage, h.depth == 24 ? 3 : 1))
        RETERR("Couldn't alloc bitmap memory");
    if (h.depth == 1) {
        expand_rows(pImage, in);
    } else {
        size_t rowBytes = (size_t)h.width * (h.depth / 8);
        copy_rows(pImage, in, rowBytes, rowBytes + (rowBytes & 1));
    }
    return 1;
}

int32_t info_RAS(RI_FILEINFO *pInfo, int file) {
    uint8_t bytes[kHeaderSize];
    if (!ri_ReadExact(file, bytes, sizeof(bytes)))
        return 0;
    RasHeader h = parse_header(bytes);
    pInfo->Width = h.width;
    pInfo->Height = h.height;
    pInfo->BitsPerPixel = h.depth;
    return acceptable(h) ? 1 : 0;
}
