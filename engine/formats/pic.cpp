// Pictor / PC Paint decoder.
//
// A little-endian header, an optional palette, then the picture as one
// continuous stream of pixels packed in run-length blocks.  The stream holds
// the rows from the bottom of the picture up, each plane of the whole picture
// after the other; pixels are packed most significant bits first and run on
// from one row (and plane) into the next without padding.
#include "formats.h"
#include "../engine.h"

namespace {

constexpr uint16_t kPicMagic = 0x1234;

struct PicHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPlane = 0; // bits of one pixel in one plane
    uint32_t planes = 0;
    uint32_t paletteType = 0;  // 0 when the header has no palette fields
    uint32_t paletteSize = 0;  // bytes of palette data
    size_t paletteOffset = 0;
    size_t blockCountOffset = 0;

    uint32_t bitsPerPixel() const { return bitsPerPlane * planes; }
};

// Reads the fixed part of the header.  The plane byte at offset 10 holds the
// bits per pixel of one plane in its low nibble and the plane count minus one
// in its high nibble.  Newer files mark the extended header with 0xFF at
// offset 11; it adds the video mode (12), the palette type (13) and the
// palette size (15), with the palette data at 17.  Pictures of 1, 4 and 8
// bits always have that layout; the first CGA files (2 bits, no 0xFF) have
// the block count right at offset 11.
bool pic_ReadHeader(ByteReader &in, PicHeader &hdr) {
    if (in.u16le() != kPicMagic)
        return false;
    hdr.width = in.u16le();
    hdr.height = in.u16le();
    in.skip(4); // screen position
    uint8_t planeByte = in.u8();
    if (in.overrun)
        return false;
    hdr.bitsPerPlane = planeByte & 15;
    hdr.planes = (uint32_t)(planeByte >> 4) + 1;
    uint32_t bpp = hdr.bitsPerPixel();
    if (in.peek() == 0xFF || bpp == 1 || bpp == 4 || bpp == 8) {
        in.skip(2); // marker and video mode
        hdr.paletteType = in.u16le();
        hdr.paletteSize = in.u16le();
        hdr.paletteOffset = 17;
        hdr.blockCountOffset = 17 + (size_t)hdr.paletteSize;
    } else {
        hdr.blockCountOffset = 11;
    }
    return true;
}

// The sixteen colours of the CGA/EGA default palette.
constexpr uint8_t kCgaColours[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The four colours of the CGA 320x200 modes: modes 4 (palettes 1 and 2) and
// 5, in low and high intensity, as CGA colour numbers.
constexpr uint8_t kCgaModePalettes[6][4] = {
    {0, 3, 5, 7}, {0, 2, 4, 6}, {0, 3, 4, 7}, {0, 11, 13, 15}, {0, 10, 12, 14}, {0, 11, 12, 15},
};

void set_entry(uint8_t *entry, uint8_t r, uint8_t g, uint8_t b) {
    entry[0] = r;
    entry[1] = g;
    entry[2] = b;
}

void set_cga_entry(uint8_t *entry, uint32_t colour) {
    const uint8_t *c = kCgaColours[colour > 15 ? 15 : colour];
    set_entry(entry, c[0], c[1], c[2]);
}

// EGA colour byte: bits 0-2 blue, green, red at two thirds, bits 3-5 the
// same at one third of full intensity.
void set_ega_entry(uint8_t *entry, uint32_t colour) {
    if (colour > 63)
        colour = 63;
    auto level = [colour](int high, int low) {
        return (uint8_t)(((colour >> high) & 1) * 0xAA + ((colour >> low) & 1) * 0x55);
    };
    set_entry(entry, level(2, 5), level(1, 4), level(0, 3));
}

// 6-bit VGA level to 8 bits, the top bits repeated below so that 63 is 255.
uint8_t vga_level(uint8_t v) {
    v &= 63;
    return (uint8_t)((v << 2) | (v >> 4));
}

// Builds the palette from the palette type: 1 a CGA mode palette number,
// 2 CGA colour numbers (PCjr/Tandy), 3 EGA colour bytes, 4 and 5 VGA
// 6-bit R, G, B triples.  Without a usable palette the picture gets the
// default of its depth: black and white, the CGA mode 4 colours, or the
// sixteen CGA colours.
void pic_SetPalette(const PicHeader &hdr, ByteReader in, RI_IMAGE *img) {
    memset(img->Palette, 0, sizeof(img->Palette));
    size_t size = hdr.paletteSize;
    const uint8_t *data = nullptr;
    if (size > 0 && in.seek(hdr.paletteOffset)) {
        size = MIN(size, in.left());
        data = in.bytes(size);
    }
    if (!data)
        size = 0;
    uint8_t *pal = img->Palette;
    switch (hdr.paletteType) {
    case 1:
        if (size > 1 && data[0] < 6) {
            for (int i = 0; i < 4; ++i)
                set_cga_entry(pal + 3 * i, kCgaModePalettes[data[0]][i]);
            return;
        }
        break;
    case 2:
        if (size > 0) {
            for (size_t i = 0; i < MIN(size, (size_t)16); ++i)
                set_cga_entry(pal + 3 * i, data[i]);
            return;
        }
        break;
    case 3:
        if (size > 0) {
            for (size_t i = 0; i < MIN(size, (size_t)16); ++i)
                set_ega_entry(pal + 3 * i, data[i]);
            return;
        }
        break;
    case 4:
    case 5:
        if (size >= 3) {
            size_t bytes = MIN(size / 3, (size_t)256) * 3;
            for (size_t i = 0; i < bytes; ++i)
                pal[i] = vga_level(data[i]);
            return;
        }
        break;
    default:
        break;
    }
    uint32_t bpp = hdr.bitsPerPixel();
    if (bpp == 1) {
        set_entry(pal + 3, 255, 255, 255);
    } else if (bpp == 2) {
        for (int i = 0; i < 4; ++i)
            set_cga_entry(pal + 3 * i, kCgaModePalettes[0][i]);
    } else {
        for (int i = 0; i < 16; ++i)
            set_cga_entry(pal + 3 * i, (uint32_t)i);
    }
}

// Destination of the unpacked stream: a buffer of the picture's packed size.
// Bytes beyond it are dropped.
struct StreamSink {
    uint8_t *data;
    size_t size;
    size_t filled = 0;

    void put(uint8_t value, size_t count) {
        size_t n = MIN(count, size - filled);
        memset(data + filled, value, n);
        filled += n;
    }
    bool full() const { return filled >= size; }
};

// One block's run-length data: a byte other than the marker stands for
// itself; the marker is followed by a count and a value, or by 0, a 16-bit
// count and the value.  A run cut off by the end of the block is dropped.
void pic_UnpackBlock(const uint8_t *src, size_t size, uint8_t marker, StreamSink &out) {
    ByteReader in(src, size);
    while (!in.atEnd() && !out.full()) {
        uint8_t b = in.u8();
        if (b != marker) {
            out.put(b, 1);
            continue;
        }
        uint32_t count = in.u8();
        if (count == 0)
            count = in.u16le();
        uint8_t value = in.u8();
        if (in.overrun)
            break;
        out.put(value, count);
    }
}

// Unpacks the blocks that follow the block count; stops at the end of the
// file.  Each block: its size including this 5-byte header, its unpacked
// size (not needed), the marker byte, then its data.
void pic_UnpackBlocks(ByteReader &in, uint32_t blocks, StreamSink &out) {
    for (uint32_t n = 0; n < blocks && in.has(5) && !out.full(); ++n) {
        size_t start = in.offset();
        uint32_t blockSize = in.u16le();
        in.skip(2);
        uint8_t marker = in.u8();
        size_t dataSize = blockSize > 5 ? MIN((size_t)blockSize - 5, in.left()) : 0;
        pic_UnpackBlock(in.pos, dataSize, marker, out);
        in.seek(start + 5 + dataSize);
    }
}

// Lays the unpacked stream (`bytes` of it, however much the file held) into
// the bitmap: plane after plane, each the whole picture from the bottom row
// up.  Plane p supplies bits p x bits-per-plane and up of each pixel.
void pic_PlaceStream(const PicHeader &hdr, const uint8_t *stream, size_t bytes, RI_IMAGE *img) {
    const uint32_t w = hdr.width, h = hdr.height, bits = hdr.bitsPerPlane;
    if (bits == 8) {
        for (uint32_t r = 0; r < h && (uint64_t)r * w < bytes; ++r) {
            size_t n = MIN((size_t)w, bytes - (size_t)r * w);
            memcpy(ri_Row(img, h - 1 - r), stream + (size_t)r * w, n);
        }
        return;
    }
    const uint64_t totalBits = (uint64_t)bytes * 8;
    const uint8_t mask = (uint8_t)((1u << bits) - 1);
    uint64_t bitPos = 0;
    for (uint32_t p = 0; p < hdr.planes; ++p) {
        const uint32_t shift = p * bits;
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t *row = ri_Row(img, h - 1 - r);
            for (uint32_t x = 0; x < w; ++x, bitPos += bits) {
                if (bitPos + bits > totalBits)
                    return;
                uint32_t used = (uint32_t)(bitPos & 7) + bits;
                uint8_t v = (uint8_t)((stream[bitPos >> 3] >> (8 - used)) & mask);
                row[x] = p == 0 ? v : (uint8_t)(row[x] | (v << shift));
            }
        }
    }
}

// Stored row length: rounded up so that a row of the source's packed
// pixels fills whole bytes (8 pixels for 1 bit, 4 for 2, 2 for up to 4).
uint32_t pic_LineWidth(const PicHeader &hdr) {
    uint32_t bpp = hdr.bitsPerPixel();
    uint32_t multiple = bpp == 1 ? 8 : bpp == 2 ? 4 : bpp <= 4 ? 2 : 1;
    return (uint32_t)(((uint64_t)hdr.width + multiple - 1) / multiple * multiple);
}

bool pic_Supported(const PicHeader &hdr) {
    uint32_t bits = hdr.bitsPerPlane;
    return (bits == 1 || bits == 2 || bits == 4 || bits == 8) && hdr.bitsPerPixel() <= 8;
}

} // namespace

int32_t decode_PIC(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_PIC";
    ByteReader in(pImage->pStream, pImage->pStream ? pImage->StreamSize : 0);
    PicHeader hdr;
    if (!pic_ReadHeader(in, hdr))
        RETERR("Not a Pictor/PC Paint file!");
    if (!pic_Supported(hdr))
        RETERR("Unsupported Pictor/PC Paint pixel format");

    pImage->Width = hdr.width;
    pImage->Height = hdr.height;
    pImage->BitsPerPixel = hdr.bitsPerPixel();
    pImage->LineWidth = pic_LineWidth(hdr);
    pic_SetPalette(hdr, in, pImage);

    report_Title(pImage, "Decoding RLE");
    if (!ri_AllocBitmap(pImage, 1))
        RETERR("Couldn't alloc bitmap memory");

    // The packed picture: every plane's Width x Height pixels, bit after bit.
    uint64_t packedBytes = ((uint64_t)hdr.width * hdr.height * hdr.bitsPerPixel() + 7) / 8;
    in.seek(hdr.blockCountOffset);
    uint32_t blocks = in.u16le();
    ScratchBuffer unpacked;
    const uint8_t *stream;
    size_t streamBytes;
    if (blocks == 0) {
        // No blocks: the rest of the file is the stream, not packed.
        stream = in.pos;
        streamBytes = (size_t)MIN((uint64_t)in.left(), packedBytes);
    } else {
        if (!unpacked.allocate(packedBytes))
            RETERR(ERRMEM);
        StreamSink sink{unpacked.data(), unpacked.size()};
        pic_UnpackBlocks(in, blocks, sink);
        stream = unpacked.data();
        streamBytes = sink.filled;
    }

    if (hdr.bitsPerPixel() != 8)
        report_Title(pImage, "Converting");
    pic_PlaceStream(hdr, stream, streamBytes, pImage);
    return 1;
}

int32_t info_PIC(RI_FILEINFO *pInfo, int file) {
    uint8_t buf[11];
    if (!ri_ReadExact(file, buf, sizeof(buf)))
        return 0;
    ByteReader in(buf, sizeof(buf));
    PicHeader hdr;
    if (!pic_ReadHeader(in, hdr))
        return 0;
    pInfo->Width = hdr.width;
    pInfo->Height = hdr.height;
    pInfo->BitsPerPixel = hdr.bitsPerPixel();
    return 1;
}
