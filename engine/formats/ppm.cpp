// PPM/PGM decoder: the portable grey map and pix map, text forms (P2 grey,
// P3 colour) and binary forms (P5, P6), any maximum sample value from 1 to
// 65535 (samples of two bytes, high byte first, above 255).  The type comes
// from the file's second byte, whatever the extension says.
//
// What the bitmap holds:
//   grey, maximum below 128: the sample itself as a palette index, with a
//     grey ramp of maximum + 1 entries (BitsPerPixel: the bits a sample needs);
//   grey, maximum 128 and above: the level scaled to 0..255 (v * 255 / max),
//     a grey image of 8 bits;
//   colour: each sample scaled to 0..255 the same way, blue-green-red pixels.
#include <errno.h>
#include <unistd.h>

#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr uint32_t kMaxSample = 65535;

// The netpbm formats separate numbers by any white space.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Text held in memory.
struct MemoryText {
    const uint8_t *pos;
    const uint8_t *end;
    int peek() const { return pos < end ? *pos : -1; }
    void next() {
        if (pos < end)
            ++pos;
    }
};

// Text read from a file a block at a time.
struct FileText {
    int fd = -1;
    uint8_t buffer[512] = {};
    size_t pos = 0;
    size_t len = 0;
    int peek() {
        if (pos == len) {
            ssize_t got;
            do
                got = read(fd, buffer, sizeof(buffer));
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                return -1;
            pos = 0;
            len = (size_t)got;
        }
        return buffer[pos];
    }
    void next() {
        if (peek() >= 0)
            ++pos;
    }
};

// Reads a decimal number: skips white space and comments ('#' up to and
// including the end of its line), reads digits (saturating at 2^32 - 1) and
// consumes the first non-digit after them.  False when no digit came.
template <typename Text>
bool read_number(Text &text, uint32_t &value) {
    int c;
    for (;;) {
        c = text.peek();
        if (is_space(c)) {
            text.next();
        } else if (c == '#') {
            do {
                text.next();
                c = text.peek();
            } while (c >= 0 && c != '\n' && c != '\r');
            text.next();
        } else {
            break;
        }
    }
    uint64_t v = 0;
    bool digits = false;
    while ((c = text.peek()) >= '0' && c <= '9') {
        v = MIN(v * 10 + (uint64_t)(c - '0'), (uint64_t)UINT32_MAX);
        digits = true;
        text.next();
    }
    text.next();
    value = (uint32_t)v;
    return digits;
}

// Bits a sample needs: the smallest b >= 1 with 2^b > maximum.
uint32_t sample_bits(uint32_t maximum) {
    uint32_t b = 1;
    while (b < 32 && ((uint64_t)1 << b) <= maximum)
        ++b;
    return b;
}

struct PpmType {
    bool known, colour, binary;
};

PpmType ppm_type(int digit) {
    switch (digit) {
    case '2': return {true, false, false};
    case '3': return {true, true, false};
    case '5': return {true, false, true};
    case '6': return {true, true, true};
    default: return {false, false, false};
    }
}

// Where sample j of a row goes: colour samples red, green, blue become blue,
// green, red.
inline size_t sample_slot(size_t j, bool colour) { return colour ? j + 2 - 2 * (j % 3) : j; }

struct SampleMap {
    const uint8_t *levels; // stored byte of each value 0..maximum
    uint32_t maximum;
    uint8_t operator()(uint32_t v) const { return levels[MIN(v, maximum)]; }
};

void decode_binary(RI_IMAGE *img, MemoryText &text, const SampleMap &map, bool colour) {
    size_t bytesPerSample = map.maximum > 255 ? 2 : 1;
    size_t rowSamples = (size_t)img->Width * (colour ? 3 : 1);
    const uint8_t *p = text.pos;
    size_t left = (size_t)(text.end - p);
    bool plain = map.maximum == 255;
    for (uint32_t y = 0; y < img->Height; ++y) {
        size_t n = MIN(rowSamples, left / bytesPerSample);
        uint8_t *row = ri_Row(img, y);
        if (plain && n == rowSamples && colour) {
            memcpy(row, p, rowSamples);
            pix_SwapRB(img->Width, row); // red-green-blue to blue-green-red
        } else if (plain && !colour) {
            memcpy(row, p, n);
        } else {
            for (size_t j = 0; j < n; ++j) {
                uint32_t v = bytesPerSample == 2 ? load_u16be(p + 2 * j) : p[j];
                row[sample_slot(j, colour)] = map(v);
            }
        }
        p += n * bytesPerSample;
        left -= n * bytesPerSample;
        if (n < rowSamples)
            break;
    }
}

void decode_text(RI_IMAGE *img, MemoryText &text, const SampleMap &map, bool colour) {
    size_t rowSamples = (size_t)img->Width * (colour ? 3 : 1);
    for (uint32_t y = 0; y < img->Height; ++y) {
        uint8_t *row = ri_Row(img, y);
        for (size_t j = 0; j < rowSamples; ++j) {
            uint32_t v;
            if (!read_number(text, v))
                return; // the samples end here
            row[sample_slot(j, colour)] = map(v);
        }
    }
}

} // namespace

int32_t decode_PPM(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_PPM";
    const uint8_t *data = pImage->pStream;
    size_t size = data ? pImage->StreamSize : 0;
    if (size < 1 || data[0] != 'P')
        RETERR("Not a PPM file!");
    PpmType type = ppm_type(size >= 2 ? data[1] : 0);
    if (!type.known)
        RETERR("Not a recognized PPM file!");

    MemoryText text{data + MIN(size, (size_t)2), data + size};
    uint32_t width, height, maximum;
    read_number(text, width);
    read_number(text, height);
    read_number(text, maximum);
    if (maximum == 0 || maximum > kMaxSample)
        RETERR("Invalid maximum sample value");
    uint32_t bits = sample_bits(maximum);

    ScratchBuffer levels;
    if (!levels.allocate((uint64_t)maximum + 1))
        RETERR(ERRMEM);
    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    bool indexed = !type.colour && bits < 8;
    for (uint32_t k = 0; k <= maximum; ++k)
        levels.data()[k] = indexed ? (uint8_t)k : (uint8_t)(k * 255u / maximum);
    if (indexed) {
        pImage->BitsPerPixel = bits;
        pImage->ColorSpace = CS_RGB;
        for (uint32_t k = 0; k < (1u << bits); ++k)
            memset(pImage->Palette + 3 * k, (int)(MIN(k, maximum) * 255 / maximum), 3);
    } else if (!type.colour) {
        pImage->BitsPerPixel = 8;
        pImage->ColorSpace = CS_GRAY;
    } else {
        pImage->BitsPerPixel = 24;
    }

    pImage->Width = pImage->LineWidth = width;
    pImage->Height = height;
    if (!ri_AllocBitmap(pImage, type.colour ? 3 : 1))
        RETERR("Couldn't alloc bitmap memory");

    SampleMap map{levels.data(), maximum};
    if (type.binary)
        decode_binary(pImage, text, map, type.colour);
    else
        decode_text(pImage, text, map, type.colour);
    return 1;
}

int32_t info_PPM(RI_FILEINFO *pInfo, int file) {
    FileText text;
    text.fd = file;
    if (text.peek() != 'P')
        return 0;
    text.next();
    PpmType type = ppm_type(text.peek());
    text.next();
    uint32_t maximum;
    read_number(text, pInfo->Width);
    read_number(text, pInfo->Height);
    read_number(text, maximum);
    pInfo->BitsPerPixel = sample_bits(maximum) * (type.colour ? 3 : 1);
    return type.known ? 1 : 0;
}
