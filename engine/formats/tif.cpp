// TIFF decoder (TIFF 6.0, first image directory only): both byte orders,
// uncompressed, LZW (with horizontal differencing) and PackBits strips,
// 1/2/4/8-bit grey and palette images, 8-bit RGB chunky and planar.
//
// Every strip is decoded into its own rows only: a strip never reads past
// the file or past its byte count, and never writes past the rows it holds.
// 8-bit chunky strips are decoded straight into the bitmap; packed and
// planar strips go through a one-strip buffer and are converted row by row.
#include <unistd.h>

#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

// Tags read from the directory.
enum : uint16_t {
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagImageDescription = 270,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagPlanarConfiguration = 284,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagYCbCrSubSampling = 530,
};

// Field types.
enum : uint16_t { kTypeByte = 1, kTypeShort = 3, kTypeLong = 4 };

enum : uint32_t {
    kCompressionNone = 1,
    kCompressionLZW = 5,
    kCompressionJPEG = 6,
    kCompressionPackBits = 32773,
};

enum : uint32_t {
    kPhotoWhiteIsZero = 0,
    kPhotoBlackIsZero = 1,
    kPhotoRGB = 2,
    kPhotoPalette = 3,
    kPhotoMask = 4,
    kPhotoSeparated = 5,
    kPhotoYCbCr = 6,
    kPhotoMissing = 0xFFFFFFFF,
};

constexpr size_t kEntryBytes = 12;

// Byte size of one value of a field type; 0 for types TIFF 6.0 does not know.
uint32_t type_size(uint16_t type) {
    static constexpr uint8_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? sizes[type] : 0;
}

// A growable table of 32-bit strip values (offsets or byte counts).
struct StripTable {
    ScratchBuffer buffer;
    uint32_t count = 0;
    const uint32_t *values() const { return reinterpret_cast<const uint32_t *>(buffer.data()); }
};

struct TifState {
    const uint8_t *base = nullptr; // the whole file
    size_t size = 0;
    size_t cursor = 0;             // offset of the next directory entry
    uint16_t byteOrder = 0;        // 0x4949 "II" or 0x4D4D "MM"
    uint32_t compression = kCompressionNone;
    uint32_t predictor = 1;
    uint32_t bitsPerSample = 1;
    uint32_t photometric = kPhotoMissing;
    uint32_t samplesPerPixel = 1;
    uint32_t planar = 1;
    bool haveColorMap = false;
    bool ycbcrSubsampled = true;   // TIFF's default subsampling is 2 x 2
    StripTable stripOffsets;
    int64_t rowsPerStrip = -1;     // -1: the whole image is one strip
    StripTable stripByteCounts;
    // Strip geometry, set by tif_ReadHdr once the directory is read.
    uint32_t stripRows = 0;        // rows of a full strip
    uint32_t stripsPerPlane = 0;
    uint32_t planes = 1;           // 3 for planar RGB, else 1
    uint64_t rowBytes = 0;         // bytes of one stored row of one strip
    uint64_t stripSize = 0;        // bytes of one full strip

    uint16_t u16(const uint8_t *p) const { return byteOrder == 0x4949 ? load_u16le(p) : load_u16be(p); }
    uint32_t u32(const uint8_t *p) const { return byteOrder == 0x4949 ? load_u32le(p) : load_u32be(p); }
};

// One directory entry, its value located.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const uint8_t *field;  // the 4-byte value field
    const uint8_t *value;  // the value: in the field when it fits, else at its offset; null when
                           // the value does not lie wholly inside the file or the type is unknown
};

Entry read_entry(const TifState &s, const uint8_t *p) {
    Entry e;
    e.tag = s.u16(p);
    e.type = s.u16(p + 2);
    e.count = s.u32(p + 4);
    e.field = p + 8;
    uint64_t bytes = (uint64_t)type_size(e.type) * e.count;
    if (type_size(e.type) == 0) {
        e.value = nullptr;
    } else if (bytes <= 4) {
        e.value = e.field;
    } else {
        uint64_t offset = s.u32(e.field);
        e.value = offset <= s.size && bytes <= s.size - offset ? s.base + offset : nullptr;
    }
    return e;
}

// Value i of an entry whose value lies in the file (SHORT, LONG or BYTE).
uint32_t entry_number(const TifState &s, const Entry &e, uint32_t i) {
    switch (e.type) {
    case kTypeShort:
        return s.u16(e.value + 2 * (size_t)i);
    case kTypeByte:
        return e.value[i];
    default:
        return s.u32(e.value + 4 * (size_t)i);
    }
}

// The single value of a count-1 entry: SHORT is the first 16 bits of the
// field, BYTE its first byte, any other type the 32-bit field.
uint32_t entry_scalar(const TifState &s, const Entry &e) {
    if (e.type == kTypeShort)
        return s.u16(e.field);
    if (e.type == kTypeByte)
        return e.field[0];
    return s.u32(e.field);
}

// Reads a SHORT or LONG array of strip values into a table.
bool read_strip_table(const TifState &s, const Entry &e, StripTable &table) {
    table.count = 0;
    table.buffer.release();
    if (e.count == 0)
        return true;
    if (!table.buffer.allocate((uint64_t)e.count * 4))
        return false;
    uint32_t *out = reinterpret_cast<uint32_t *>(table.buffer.data());
    for (uint32_t i = 0; i < e.count; ++i)
        out[i] = entry_number(s, e, i);
    table.count = e.count;
    return true;
}

// Palette ramp of 2^bits grey entries for white-is-zero (inverted) or
// black-is-zero data; each level is the middle of its band of 256 / 2^bits,
// the first and last entries are pure black and white.
void grey_ramp(RI_IMAGE *img, uint32_t bits, bool inverted) {
    uint32_t last = (1u << bits) - 1;
    for (uint32_t j = 0; j <= last; ++j) {
        uint32_t level;
        if (j == 0)
            level = 0;
        else if (j == last)
            level = 255;
        else
            level = (j << (8 - bits)) + ((1u << (8 - bits)) >> 1);
        if (inverted)
            level = 255 - level;
        memset(img->Palette + 3 * j, (int)level, 3);
    }
}

} // namespace

// Handles the directory entry at the cursor and moves the cursor past it.
int32_t tif_ReadIFD(TifState *s, RI_IMAGE *img) {
    static constexpr char ROUTINE[] = "tif_ReadIFD";
    Entry e = read_entry(*s, s->base + s->cursor);
    s->cursor += kEntryBytes;

    switch (e.tag) {
    case kTagImageWidth:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        img->Width = entry_scalar(*s, e);
        break;
    case kTagImageLength:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        img->Height = entry_scalar(*s, e);
        break;
    case kTagBitsPerSample:
        if (e.type != kTypeShort || !e.value)
            RETERR("Bad TIFF Tag");
        if (e.count == 1) {
            s->bitsPerSample = entry_number(*s, e, 0);
        } else if (e.count == 3) {
            s->bitsPerSample = entry_number(*s, e, 0);
            if (entry_number(*s, e, 1) != s->bitsPerSample || entry_number(*s, e, 2) != s->bitsPerSample)
                RETERR("Can't handle different bits per pixel per color component");
        } else {
            RETERR("Unsupported bits per sample");
        }
        break;
    case kTagCompression:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        s->compression = entry_scalar(*s, e);
        switch (s->compression) {
        case kCompressionNone:
        case kCompressionLZW:
        case kCompressionJPEG:
        case kCompressionPackBits:
            break;
        case 2:
            RETERR("CCITT group 3 - 1D fax compression not supported");
        case 3:
            RETERR("CCITT group 3 fax compression not supported!");
        case 4:
            RETERR("CCITT group 4 fax compression not supported!");
        default:
            RETERR("Unknown compression scheme");
        }
        break;
    case kTagPhotometric:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        s->photometric = entry_scalar(*s, e);
        break;
    case kTagImageDescription:
        // The first description wins; the text is clipped at the end of the file.
        if (!img->pComment) {
            const uint8_t *text = e.field;
            size_t length = e.count;
            if (e.count > 4) {
                uint64_t offset = s->u32(e.field);
                length = offset < s->size ? (size_t)MIN((uint64_t)e.count, s->size - offset) : 0;
                text = s->base + (size_t)MIN(offset, (uint64_t)s->size);
            }
            img->pComment = ri_HeapString(reinterpret_cast<const char *>(text), length);
            if (!img->pComment)
                RETERR(ERRMEM);
        }
        break;
    case kTagStripOffsets:
    case kTagStripByteCounts: {
        if ((e.type != kTypeShort && e.type != kTypeLong) || !e.value)
            RETERR("Bad TIFF Tag");
        StripTable &table = e.tag == kTagStripOffsets ? s->stripOffsets : s->stripByteCounts;
        if (!read_strip_table(*s, e, table))
            RETERR(ERRMEM);
        break;
    }
    case kTagSamplesPerPixel:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        s->samplesPerPixel = entry_scalar(*s, e);
        break;
    case kTagRowsPerStrip:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        // A LONG of 2^32 - 1 (and anything from 2^31 up) means "one strip".
        s->rowsPerStrip = (int32_t)entry_scalar(*s, e);
        break;
    case kTagPlanarConfiguration:
        if (e.count != 1)
            RETERR("Bad TIFF Tag");
        s->planar = entry_scalar(*s, e);
        break;
    case kTagPredictor:
        s->predictor = entry_scalar(*s, e);
        if (s->predictor > 2)
            report_Message("Warning! Unknown predictor!", "Attention!");
        break;
    case kTagColorMap: {
        if (e.type != kTypeShort || !e.value)
            RETERR("Bad TIFF Tag");
        // Red, green and blue thirds of 16-bit values; the high byte counts.
        uint32_t third = e.count / 3;
        uint32_t n = MIN(third, 256u);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                img->Palette[3 * i + c] = (uint8_t)(entry_number(*s, e, c * third + i) >> 8);
        s->haveColorMap = true;
        break;
    }
    case kTagYCbCrSubSampling:
        if (e.type == kTypeShort && e.count == 2)
            s->ycbcrSubsampled = !(entry_number(*s, e, 0) == 1 && entry_number(*s, e, 1) == 1);
        break;
    default:
        break; // not needed
    }
    return 1;
}

// Reads the header and the first directory; sets the record's geometry,
// depth, colour space and palette and the state's strip layout.
int32_t tif_ReadHdr(TifState *s, RI_IMAGE *img) {
    static constexpr char ROUTINE[] = "tif_ReadHdr";
    if (s->size < 8)
        RETERR("Not a TIFF file!");
    s->byteOrder = load_u16be(s->base);
    if (s->byteOrder != 0x4949 && s->byteOrder != 0x4D4D)
        RETERR("Not a TIFF file!");
    if (s->u16(s->base + 2) != 42)
        RETERR("Unknown TIFF version!");

    // A directory that lies outside the file reads as an empty one; one that
    // runs past the end is read as far as whole entries go.
    uint64_t dir = s->u32(s->base + 4);
    if (dir + 2 <= s->size) {
        uint32_t entries = s->u16(s->base + dir);
        s->cursor = (size_t)dir + 2;
        entries = (uint32_t)MIN((uint64_t)entries, (s->size - s->cursor) / kEntryBytes);
        for (uint32_t i = 0; i < entries; ++i)
            if (!tif_ReadIFD(s, img))
                return 0;
    }

    if (s->photometric == kPhotoMissing) {
        if (s->samplesPerPixel == 3)
            s->photometric = kPhotoRGB;
        else if (s->haveColorMap)
            s->photometric = kPhotoPalette;
        else
            s->photometric = kPhotoWhiteIsZero; // the old bilevel default
    }
    img->BitsPerPixel = s->bitsPerSample * s->samplesPerPixel;

    if (s->stripOffsets.count == 0)
        RETERR("No image found in this file!");

    // Strip layout: planar RGB holds a strip per plane for each band of rows.
    if (s->rowsPerStrip <= 0 || s->rowsPerStrip > (int64_t)img->Height)
        s->stripRows = img->Height;
    else
        s->stripRows = (uint32_t)s->rowsPerStrip;
    s->stripsPerPlane = s->stripRows ? (uint32_t)(((uint64_t)img->Height + s->stripRows - 1) / s->stripRows) : 0;
    s->planes = s->planar == 2 && s->samplesPerPixel == 3 ? 3 : 1;
    uint64_t rowBits = (uint64_t)img->Width * s->bitsPerSample * (s->planes == 3 ? 1 : s->samplesPerPixel);
    s->rowBytes = (rowBits + 7) >> 3;
    s->stripSize = s->rowBytes * s->stripRows;

    uint32_t bits = s->bitsPerSample;
    switch (s->photometric) {
    case kPhotoWhiteIsZero:
        if (bits >= 1 && bits <= 8)
            grey_ramp(img, bits, true);
        img->ColorSpace = CS_RGB;
        break;
    case kPhotoBlackIsZero:
    case kPhotoMask:
        if (bits == 8) {
            img->ColorSpace = CS_GRAY;
        } else {
            if (bits >= 1 && bits < 8)
                grey_ramp(img, bits, false);
            img->ColorSpace = CS_RGB;
        }
        break;
    case kPhotoRGB:
    case kPhotoPalette:
        img->ColorSpace = CS_RGB;
        break;
    case kPhotoSeparated:
        img->ColorSpace = CS_CMYK;
        break;
    case kPhotoYCbCr:
        img->ColorSpace = CS_YCBCR;
        break;
    default:
        break;
    }
    // Three samples that are neither RGB nor YCbCr are shown as RGB: a grey
    // or separated colour space does not fit 3-byte pixels.
    if (s->samplesPerPixel == 3 && img->ColorSpace != CS_YCBCR)
        img->ColorSpace = CS_RGB;
    return 1;
}

namespace {

// LZW string table: each code's string is a run of bytes already written to
// the strip's output, so a code is decoded by one copy from earlier output.
struct LzwWork {
    uint32_t offset[4096]; // where the code's string starts in the output
    uint32_t length[4096];
};

// MSB-first bit reader over one strip.
struct LzwBits {
    const uint8_t *in;
    const uint8_t *end;
    uint64_t bits = 0; // the next `count` bits, most significant first
    uint32_t count = 0;

    // Tops the buffer up to at least 56 bits, or to what the strip has left.
    void refill() {
        if (end - in >= 8) {
            uint64_t word;
            memcpy(&word, in, 8);
            bits |= __builtin_bswap64(word) >> count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && in < end) {
                bits |= (uint64_t)*in++ << (56 - count);
                count += 8;
            }
        }
    }
};

// Copies `length` bytes forward from src to dst (src before dst).  A string
// may end with the byte the copy itself writes first (the LZW case of a code
// that is being defined): a forward copy gets it right, eight bytes at a time
// as long as dst lies at least eight bytes after src.  The eight-byte steps
// may write up to 7 bytes past the string; the caller leaves room for them.
inline void copy_string(uint8_t *dst, const uint8_t *src, size_t length, bool wide) {
    if (wide) {
        uint8_t *stop = dst + length;
        do {
            memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < stop);
    } else {
        for (size_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

} // namespace

// Decodes one LZW strip (TIFF 6.0 section 13: codes most significant bit
// first, the code width grows one code early) into at most dstSize bytes.
// Stops at the end-of-information code, at the end of the source, when the
// output is full, or at a code that is not in the table yet.  A strip
// without clear codes keeps its table at 4096 entries.  Returns the number
// of bytes written; nothing past them is changed except to zero.
size_t tif_DecodeLZW(LzwWork *work, const uint8_t *src, size_t srcSize, uint8_t *dst, size_t dstSize) {
    LzwBits reader{src, src + srcSize};
    uint32_t width = 9;
    uint32_t next = 258;
    size_t previousPos = 0;
    size_t previousLength = 0; // 0: no previous string (at the start, after a clear)
    size_t pos = 0;

    while (pos < dstSize) {
        if (reader.count < width) {
            reader.refill();
            if (reader.count < width)
                break; // the strip ends without an end-of-information code
        }
        uint32_t code = (uint32_t)(reader.bits >> (64 - width));
        reader.bits <<= width;
        reader.count -= width;

        size_t length;
        if (code < 256) {
            dst[pos] = (uint8_t)code;
            length = 1;
        } else {
            const uint8_t *from;
            if (code >= 258 && code < next) {
                from = dst + work->offset[code];
                length = work->length[code];
            } else if (code == next && previousLength != 0) {
                // The previous string plus its own first byte.
                from = dst + previousPos;
                length = previousLength + 1;
            } else if (code == 256) { // clear
                width = 9;
                next = 258;
                previousLength = 0;
                continue;
            } else {
                break; // end of information, or a code the table does not hold
            }
            size_t room = dstSize - pos;
            bool wide = length + 8 <= room && (size_t)(dst + pos - from) >= 8;
            copy_string(dst + pos, from, MIN(length, room), wide);
        }

        if (previousLength != 0 && next < 4096) {
            // New entry: the previous string and the first byte of this one,
            // which follow each other in the output.
            work->offset[next] = (uint32_t)previousPos;
            work->length[next] = (uint32_t)previousLength + 1;
            if (++next == (1u << width) - 1 && width < 12)
                ++width;
        }
        previousPos = pos;
        previousLength = length;
        pos += length;
    }
    pos = MIN(pos, dstSize);
    // Clear what the last eight-byte copy wrote past the end of the output.
    memset(dst + pos, 0, MIN((size_t)7, dstSize - pos));
    return pos;
}

// Undoes horizontal differencing in place over `rows` rows of `lineWidth`
// pixels: every sample becomes the running sum of its channel along the row.
// Samples of fewer than 8 bits wrap at their own width.
void tif_Depredict(uint32_t samples, uint32_t rows, uint32_t lineWidth, uint8_t *bitmap, uint32_t bitsPerSample) {
    uint8_t mask = bitsPerSample < 8 ? (uint8_t)((1u << bitsPerSample) - 1) : 0xFF;
    for (uint32_t y = 0; y < rows; ++y) {
        if (samples == 3) {
            uint8_t *p = bitmap + (size_t)y * lineWidth * 3;
            uint8_t a = 0, b = 0, c = 0;
            for (uint32_t x = 0; x < lineWidth; ++x, p += 3) {
                p[0] = a = (uint8_t)(a + p[0]);
                p[1] = b = (uint8_t)(b + p[1]);
                p[2] = c = (uint8_t)(c + p[2]);
            }
        } else {
            uint8_t *p = bitmap + (size_t)y * lineWidth;
            uint8_t sum = 0;
            for (uint32_t x = 0; x < lineWidth; ++x)
                p[x] = sum = (uint8_t)((sum + p[x]) & mask);
        }
    }
}

namespace {

// Where one strip goes: its plane and its band of rows.
struct StripPlace {
    uint32_t plane;
    uint32_t firstRow;
    uint32_t rows;
};

bool strip_place(const TifState &s, const RI_IMAGE *img, uint32_t strip, StripPlace &place) {
    if (s.stripsPerPlane == 0)
        return false;
    place.plane = strip / s.stripsPerPlane;
    if (place.plane >= s.planes)
        return false; // more strips than the image has
    uint64_t first = (uint64_t)(strip % s.stripsPerPlane) * s.stripRows;
    place.firstRow = (uint32_t)first;
    place.rows = (uint32_t)MIN((uint64_t)s.stripRows, img->Height - first);
    return true;
}

// The bytes of one strip inside the file: from its offset, its byte count
// long (the rest of the file when the count is missing), clipped at the end.
size_t strip_bytes(const TifState &s, uint32_t strip, const uint8_t **data) {
    uint64_t offset = s.stripOffsets.values()[strip];
    if (offset >= s.size)
        return 0;
    uint64_t count = s.size - offset;
    if (strip < s.stripByteCounts.count)
        count = MIN(count, (uint64_t)s.stripByteCounts.values()[strip]);
    *data = s.base + offset;
    return (size_t)count;
}

// Whether strips are decoded straight into the bitmap: 8-bit samples stored
// pixel by pixel have the bitmap's own row layout.
bool decodes_in_place(const TifState &s) { return s.bitsPerSample == 8 && s.planes == 1; }

// Whether stored red-green-blue pixels are turned into the bitmap's
// blue-green-red (YCbCr keeps its stored Y, Cb, Cr order).
bool swaps_red_blue(const TifState &s) { return s.samplesPerPixel == 3 && s.photometric != kPhotoYCbCr; }

// Converts one stored row of a strip into bitmap row y.
void put_row(const TifState &s, RI_IMAGE *img, uint32_t plane, uint32_t y, const uint8_t *src) {
    uint8_t *dst = ri_Row(img, y);
    if (s.planes == 3) {
        uint32_t channel = swaps_red_blue(s) ? 2 - plane : plane;
        for (uint32_t x = 0; x < img->Width; ++x)
            dst[3 * (size_t)x + channel] = src[x];
        return;
    }
    switch (s.bitsPerSample) {
    case 1:
        pix_Expand1(img->Width, src, dst);
        break;
    case 2:
        pix_Expand2(img->Width, src, dst);
        break;
    case 4:
        pix_Expand4(img->Width, src, dst);
        break;
    default:
        memcpy(dst, src, (size_t)img->Width * img->Components);
        break;
    }
}

// Decompresses one strip into dst (capacity bytes); returns the bytes made.
size_t decompress_strip(const TifState &s, LzwWork *lzw, const uint8_t *src, size_t srcSize, uint8_t *dst,
                        size_t capacity) {
    switch (s.compression) {
    case kCompressionLZW:
        return tif_DecodeLZW(lzw, src, srcSize, dst, capacity);
    case kCompressionPackBits:
        return pix_UnPack((uint32_t)capacity, src, srcSize, dst).written;
    default: {
        size_t n = MIN(srcSize, capacity);
        memcpy(dst, src, n);
        return n;
    }
    }
}

} // namespace

// Decodes every strip into the record's bitmap, converting rows to one byte
// per pixel or to blue-green-red and undoing the LZW predictor as it goes.
int32_t tif_DecodeData(TifState *s, RI_IMAGE *img) {
    static constexpr char ROUTINE[] = "tif_DecodeData";
    const bool inPlace = decodes_in_place(*s);
    const bool depredict = s->compression == kCompressionLZW && s->predictor == 2;

    ScratchBuffer lzwArea, stripArea;
    LzwWork *lzw = nullptr;
    if (s->compression == kCompressionLZW) {
        if (!lzwArea.allocate(sizeof(LzwWork)))
            RETERR(ERRMEM);
        lzw = reinterpret_cast<LzwWork *>(lzwArea.data());
    }
    if (!inPlace && s->compression != kCompressionJPEG && !stripArea.allocate(s->stripSize))
        RETERR(ERRMEM);

    uint32_t strips = s->stripOffsets.count;
    for (uint32_t i = 0; i < strips; ++i) {
        StripPlace place;
        if (!strip_place(*s, img, i, place))
            break;
        if (s->compression == kCompressionJPEG) {
            report_Message("JPEG-in-a-TIFF not supported", "Attention!");
        } else {
            const uint8_t *src = nullptr;
            size_t srcSize = strip_bytes(*s, i, &src);
            size_t capacity = (size_t)(s->rowBytes * place.rows);
            if (inPlace) {
                uint8_t *dst = ri_Row(img, place.firstRow);
                size_t made = srcSize ? decompress_strip(*s, lzw, src, srcSize, dst, capacity) : 0;
                if (swaps_red_blue(*s))
                    pix_SwapRB((uint32_t)(made / 3), dst);
            } else {
                uint8_t *buffer = stripArea.data();
                size_t made = srcSize ? decompress_strip(*s, lzw, src, srcSize, buffer, capacity) : 0;
                // Rows the strip does not fill convert as zero, as allocated.
                memset(buffer + made, 0, capacity - made);
                for (uint32_t r = 0; r < place.rows; ++r)
                    put_row(*s, img, place.plane, place.firstRow + r, buffer + r * s->rowBytes);
            }
            if (depredict && s->planes == 1)
                tif_Depredict(img->Components, place.rows, img->LineWidth, ri_Row(img, place.firstRow),
                              s->bitsPerSample);
        }
        if (i % 8 == 7)
            report_Percent(img, (uint32_t)((uint64_t)i * 100 / strips));
    }
    if (depredict && s->planes == 3)
        tif_Depredict(3, img->Height, img->LineWidth, img->pBitmap, s->bitsPerSample);
    return 1;
}

int32_t decode_TIF(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_TIF";
    // The description is released again when the decode fails.
    struct CommentGuard {
        RI_IMAGE *img;
        bool keep = false;
        ~CommentGuard() {
            if (!keep && img->pComment) {
                m_Free(img->pComment);
                img->pComment = nullptr;
            }
        }
    } guard{pImage};

    TifState s;
    s.base = pImage->pStream;
    s.size = pImage->pStream ? pImage->StreamSize : 0;
    pImage->Width = pImage->Height = 0;
    if (!tif_ReadHdr(&s, pImage))
        return 0;

    if (s.samplesPerPixel != 1 && s.samplesPerPixel != 3)
        RETERR("Only 1 or 3 samples per pixel supported");
    if (s.bitsPerSample > 8)
        RETERR("Samples of more than 8 bits not supported");
    if (s.planar != 1 && s.planar != 2)
        RETERR("Unsupported planar type");
    if (s.samplesPerPixel == 3 ? s.bitsPerSample != 8
                               : (s.bitsPerSample != 1 && s.bitsPerSample != 2 && s.bitsPerSample != 4 &&
                                  s.bitsPerSample != 8))
        RETERR("Unsupported bits/pixel");
    if (s.photometric == kPhotoYCbCr && s.ycbcrSubsampled && s.compression != kCompressionJPEG)
        RETERR("Subsampled YCbCr not supported");

    uint64_t lineWidth = s.bitsPerSample >= 8 ? pImage->Width : ((uint64_t)pImage->Width + 7) & ~(uint64_t)7;
    if (lineWidth > UINT32_MAX)
        RETERR("Couldn't alloc bitmap memory");
    pImage->LineWidth = (uint32_t)lineWidth;
    if (!ri_AllocBitmap(pImage, s.samplesPerPixel))
        RETERR("Couldn't alloc bitmap memory");

    // Conversion and de-prediction run strip by strip inside the one pass
    // over the strips, so their steps are announced before it.
    if (!(s.compression == kCompressionNone && decodes_in_place(s)))
        report_Title(pImage, "Decompressing");
    if (s.samplesPerPixel == 3)
        report_Title(pImage, "Converting");
    if (s.compression == kCompressionLZW && s.predictor == 2)
        report_Title(pImage, "De-predicting");
    if (!tif_DecodeData(&s, pImage))
        return 0;
    guard.keep = true;
    return 1;
}

int32_t info_TIF(RI_FILEINFO *pInfo, int file) {
    uint8_t header[8];
    if (!ri_ReadExactAt(file, 0, header, sizeof(header)))
        return 0;
    TifState s;
    s.byteOrder = load_u16be(header);
    if ((s.byteOrder != 0x4949 && s.byteOrder != 0x4D4D) || s.u16(header + 2) != 42)
        return 0;
    uint64_t dir = s.u32(header + 4);
    uint8_t countBytes[2];
    if (!ri_ReadExactAt(file, dir, countBytes, 2))
        return 0;

    uint32_t bitsPerSample = 1, samples = 1;
    uint32_t entries = s.u16(countBytes);
    int32_t result = 1;
    pInfo->Width = pInfo->Height = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t raw[kEntryBytes];
        if (!ri_ReadExactAt(file, dir + 2 + (uint64_t)i * kEntryBytes, raw, sizeof(raw)))
            break; // a directory cut short: what was read counts
        uint16_t tag = s.u16(raw);
        uint16_t type = s.u16(raw + 2);
        uint32_t count = s.u32(raw + 4);
        uint32_t value = type == kTypeShort ? s.u16(raw + 8) : s.u32(raw + 8);
        switch (tag) {
        case kTagImageWidth:
            pInfo->Width = value;
            break;
        case kTagImageLength:
            pInfo->Height = value;
            break;
        case kTagBitsPerSample:
            if (count >= 3) {
                uint8_t three[6];
                if (!ri_ReadExactAt(file, s.u32(raw + 8), three, sizeof(three)))
                    return 0;
                bitsPerSample = s.u16(three);
            } else {
                bitsPerSample = value;
            }
            break;
        case kTagCompression:
            if (value != kCompressionNone && value != kCompressionLZW && value != kCompressionPackBits)
                result = 0;
            break;
        case kTagSamplesPerPixel:
            samples = value;
            if (samples != 1 && samples != 3)
                result = 0;
            break;
        default:
            break;
        }
    }
    pInfo->BitsPerPixel = bitsPerSample * samples;
    return result;
}
