// PCX decoder (ZSoft PC Paintbrush): 8-bit pictures of one plane with a
// 256-colour palette, 24-bit pictures of three 8-bit planes, and pictures of
// one to eight 1-bit planes (monochrome, EGA); raw or run-length coded.
//
// The pixel data are a sequence of scan lines, each holding every plane's
// line of the header's bytes-per-line.  That length need not match the width
// (writers pad lines to even lengths, or write odd ones), so each scan line
// is expanded into a scratch line and its planes are taken from there.
#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTrailingPaletteSize = 1 + 768; // the byte 12, then 256 R, G, B entries
constexpr uint8_t kTrailingPaletteMark = 12;

// Colours of pictures that carry no palette of their own.
constexpr uint8_t kDefaultPalette[16 * 3] = {
    0,   0,   0,   255, 255, 255, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170, 0,   170,
    170, 170, 0,   170, 170, 170, 85,  85,  85,  85,  85,  255, 85,  255, 85,  85,  255, 255,
    255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255,
};

struct PcxHeader {
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bitsPerPlane = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hRes = 0, vRes = 0;
    uint8_t palette16[48] = {}; // R, G, B of 16 entries
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
};

// Reads the fields of the first `n` header bytes (missing bytes read as 0).
PcxHeader parse_header(const uint8_t *data, size_t n) {
    uint8_t bytes[kHeaderSize] = {};
    if (n > 0)
        memcpy(bytes, data, MIN(n, kHeaderSize));
    PcxHeader h;
    h.version = bytes[1];
    h.encoding = bytes[2];
    h.bitsPerPlane = bytes[3];
    h.xMin = load_u16le(bytes + 4);
    h.yMin = load_u16le(bytes + 6);
    h.xMax = load_u16le(bytes + 8);
    h.yMax = load_u16le(bytes + 10);
    h.hRes = load_u16le(bytes + 12);
    h.vRes = load_u16le(bytes + 14);
    memcpy(h.palette16, bytes + 16, sizeof(h.palette16));
    h.planes = bytes[65];
    h.bytesPerLine = load_u16le(bytes + 66);
    return h;
}

// Extent of a window from its minimum and maximum; an inverted window is empty.
uint32_t window_extent(uint16_t lo, uint16_t hi) { return hi >= lo ? (uint32_t)(hi - lo) + 1 : 0; }

// The pixel data: raw bytes, or run-length coded ones whose runs may cross
// scan-line and plane boundaries (a run left over is carried to the next read).
struct PcxStream {
    const uint8_t *pos;
    const uint8_t *end;
    bool rle;
    uint32_t runLeft = 0;
    uint8_t runValue = 0;
};

// Run-length expansion of up to n bytes: a byte c >= 192 repeats the next
// byte c - 192 times (0 to 63), any other byte stands for itself.  Returns
// how many bytes it wrote; fewer than n when the data end.
size_t expand_rle(PcxStream &s, uint8_t *dst, size_t n) {
    size_t out = 0;
    if (s.runLeft) {
        size_t k = MIN((size_t)s.runLeft, n);
        memset(dst, s.runValue, k);
        out = k;
        s.runLeft -= (uint32_t)k;
    }
    const uint8_t *p = s.pos;
    const uint8_t *end = s.end;
    // Fast loop while a longest run (63) and an 8-byte store fit in the
    // destination and a whole code pair is in the source: every code writes
    // eight copies of its byte and then advances by its true count.
    while (out + 64 <= n && end - p >= 2) {
        uint32_t c = p[0];
        bool run = c >= 0xC0;
        uint32_t value = run ? p[1] : c;
        uint32_t count = run ? c - 0xC0 : 1;
        uint64_t eight = value * 0x0101010101010101ull;
        memcpy(dst + out, &eight, 8);
        if (count > 8)
            memset(dst + out + 8, (int)value, count - 8);
        out += count;
        p += 1 + (run ? 1 : 0);
    }
    while (out < n && p < end) {
        uint8_t c = *p++;
        if (c < 0xC0) {
            dst[out++] = c;
            continue;
        }
        if (p >= end)
            break; // a run code without its byte: the data end here
        uint32_t count = c - 0xC0u;
        uint8_t value = *p++;
        size_t k = MIN((size_t)count, n - out);
        memset(dst + out, value, k);
        out += k;
        s.runLeft = count - (uint32_t)k;
        s.runValue = value;
    }
    s.pos = p;
    return out;
}

// The next n bytes of the pixel data into dst; the bytes the data do not
// cover are set to 0.  Returns whether all n were there.
bool read_scan_line(PcxStream &s, uint8_t *dst, size_t n) {
    size_t got;
    if (s.rle) {
        got = expand_rle(s, dst, n);
    } else {
        got = MIN(n, (size_t)(s.end - s.pos));
        memcpy(dst, s.pos, got);
        s.pos += got;
    }
    if (got < n)
        memset(dst + got, 0, n - got);
    return got == n;
}

// 8 bits per plane, 1 plane (palette indices) or 3 planes (red, green, blue).
void decode_byte_planes(RI_IMAGE *img, PcxStream &s, uint32_t planes, uint32_t bytesPerLine, uint8_t *scan) {
    size_t lineBytes = (size_t)bytesPerLine * planes;
    uint32_t used = MIN(img->Width, bytesPerLine); // pixels a plane line holds
    for (uint32_t y = 0; y < img->Height; ++y) {
        bool whole = read_scan_line(s, scan, lineBytes);
        uint8_t *row = ri_Row(img, y);
        if (planes == 1)
            memcpy(row, scan, MIN((size_t)bytesPerLine, (size_t)img->LineWidth));
        else
            pix_Planes3To24Stride(used, bytesPerLine, scan, row); // red, green, blue planes
        if (!whole)
            break;
    }
}

// 1 bit per plane: plane 0 gives the lowest bit of each pixel.
void decode_bit_planes(RI_IMAGE *img, PcxStream &s, uint32_t planes, uint32_t bytesPerLine, uint8_t *scan) {
    size_t lineBytes = (size_t)bytesPerLine * planes;
    for (uint32_t y = 0; y < img->Height; ++y) {
        report_Row(img, y, img->Height);
        bool whole = read_scan_line(s, scan, lineBytes);
        pix_BitPlanes(planes, bytesPerLine * 8u, scan, ri_Row(img, y));
        if (!whole)
            break;
    }
}

} // namespace

int32_t decode_PCX(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_PCX";
    static const uint8_t kNoData[1] = {};
    const uint8_t *data = pImage->pStream ? pImage->pStream : kNoData;
    size_t size = pImage->pStream ? pImage->StreamSize : 0;
    PcxHeader h = parse_header(data, size);

    pImage->Width = window_extent(h.xMin, h.xMax);
    pImage->Height = window_extent(h.yMin, h.yMax);
    if (pImage->Width + pImage->Height <= 1) {
        pImage->Width = h.hRes;
        pImage->Height = h.vRes;
    }
    pImage->BitsPerPixel = (uint32_t)h.bitsPerPlane * h.planes;

    // Version 0 stores the plane count in the bits-per-pixel field.
    uint32_t bitsPerPlane = h.bitsPerPlane;
    uint32_t planes = h.planes;
    if (h.version == 0) {
        planes = h.bitsPerPlane;
        bitsPerPlane = 1;
        pImage->BitsPerPixel = planes;
    }

    // Palette: monochrome pictures are black and white; pictures of 2 to 4
    // bit planes take the header's 16 colours (versions 2 and 5 on); other
    // pictures a trailing 256-colour palette (version 5 on) or the header's
    // colours (version 2).  Otherwise the default 16 colours.
    memset(pImage->Palette, 0, sizeof(pImage->Palette));
    size_t dataEnd = size;
    bool monochrome = bitsPerPlane == 1 && planes == 1;
    bool sixteenColours = bitsPerPlane == 1 && planes >= 2 && planes <= 4;
    if (h.version >= 5 && !monochrome && !sixteenColours && size >= kHeaderSize + kTrailingPaletteSize &&
        data[size - kTrailingPaletteSize] == kTrailingPaletteMark) {
        memcpy(pImage->Palette, data + size - 768, 768);
        dataEnd = size - kTrailingPaletteSize;
    } else if (!monochrome && (h.version == 2 || (h.version >= 5 && sixteenColours))) {
        memcpy(pImage->Palette, h.palette16, sizeof(h.palette16));
    } else {
        memcpy(pImage->Palette, kDefaultPalette, sizeof(kDefaultPalette));
    }

    if (h.encoding > 1)
        RETERR("Unknown compression scheme");
    PcxStream stream{data + MIN(size, kHeaderSize), data + dataEnd, h.encoding == 1};

    uint32_t bytesPerLine = h.bytesPerLine;
    if (bitsPerPlane == 8) {
        if (planes == 1)
            pImage->LineWidth = pImage->Width + (pImage->Width & 1); // even
        else if (planes == 3)
            pImage->LineWidth = pImage->Width;
        else
            RETERR("Unsupported planar number");
    } else if (bitsPerPlane == 1) {
        if (planes < 1 || planes > 8)
            RETERR("Unsupported planar number");
        uint64_t padded = ((uint64_t)pImage->Width + 7) / 8 * 8;
        pImage->LineWidth = (uint32_t)MIN(MAX((uint64_t)bytesPerLine * 8, padded), (uint64_t)UINT32_MAX);
    } else {
        RETERR("Unsupported image format");
    }

    if (bytesPerLine == 0)
        RETERR("Unsupported image format"); // no line holds a pixel

    ScratchBuffer scan;
    if (!scan.allocate((uint64_t)bytesPerLine * planes))
        RETERR(ERRMEM);
    if (!ri_AllocBitmap(pImage, bitsPerPlane == 8 ? planes : 1))
        RETERR("Couldn't alloc bitmap memory");

    if (stream.rle)
        report_Title(pImage, "Decoding");
    // Expansion and conversion run together, one scan line at a time.
    if (bitsPerPlane == 8) {
        if (planes == 3)
            report_Title(pImage, "Converting");
        decode_byte_planes(pImage, stream, planes, bytesPerLine, scan.data());
    } else {
        report_Title(pImage, "Converting");
        decode_bit_planes(pImage, stream, planes, bytesPerLine, scan.data());
    }
    return 1;
}

int32_t info_PCX(RI_FILEINFO *pInfo, int file) {
    uint8_t bytes[68];
    if (!ri_ReadExact(file, bytes, sizeof(bytes)))
        return 0;
    PcxHeader h = parse_header(bytes, sizeof(bytes));
    if (h.encoding > 1)
        return 0;
    pInfo->Width = window_extent(h.xMin, h.xMax);
    pInfo->Height = window_extent(h.yMin, h.yMax);
    if ((pInfo->Width | pInfo->Height) <= 1) {
        pInfo->Width = h.hRes;
        pInfo->Height = h.vRes;
    }
    pInfo->BitsPerPixel = (uint32_t)h.planes * h.bitsPerPlane;
    return 1;
}
