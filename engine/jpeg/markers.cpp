// JPEG markers and frame set-up: SOI, the table and miscellaneous segments,
// the frame and scan headers, padded sizes; and the header reader info_JPG.
// All 16-bit fields are big-endian; every read goes through the state's
// bounded reader.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../formats/formats.h"
#include "jpeg.h"

namespace jpg {

namespace {

// Moves the cursor to the end of a segment of length L whose length field
// was just read.  A length below 2 leaves the cursor where it is: the two
// length bytes are then 0x00 0x00 or 0x00 0x01, which a marker search
// passes over anyway.
void skip_rest(jpeg_state *st, uint32_t length) {
    if (length > 2)
        st->in.skip(length - 2);
}

// Colour space implied by an Adobe transform and a component count; 0 when
// the combination says nothing.
uint32_t adobe_space(int transform, int components) {
    if (transform == 0 && components == 1)
        return JCS_GRAY;
    if (transform == 0 && components == 3)
        return JCS_RGB;
    if (transform == 0 && components == 4)
        return JCS_CMYK;
    if (transform == 1 && components == 3)
        return JCS_YCBCR;
    if (transform == 2 && components == 4)
        return JCS_YCCK;
    return JCS_UNKNOWN;
}

} // namespace

// Searches from pos for the next marker and returns its code, with pos left just past the code
// byte. With no marker before end it returns -1 and leaves pos at end. Example: bytes 12 FF FF 00
// FF D9 find FF, pass the fill FF, reject the stuffed 00, then return 0xD9 with pos after it.
int find_marker(const uint8_t *&pos, const uint8_t *end) {
    while (pos < end) {
        const uint8_t *ff = static_cast<const uint8_t *>(memchr(pos, 0xFF, (size_t)(end - pos)));
        if (!ff)
            break;
        pos = ff + 1;
        while (pos < end && *pos == 0xFF)
            ++pos; // fill bytes
        // A 0xFF as the last byte cannot be followed by a code, so it ends the search.
        if (pos >= end)
            break;
        int code = *pos++;
        if (code != 0)
            return code; // 0xFF 0x00 is a stuffed byte: search on
    }
    pos = end;
    return -1;
}

// Works on a copy of the reader's cursor and writes it back, so after a -1 the whole input counts
// as consumed.
int next_marker(jpeg_state *st) {
    const uint8_t *pos = st->in.pos;
    int code = find_marker(pos, st->in.end);
    st->in.pos = pos;
    return code;
}

// Checks SOI, sets the defaults that table segments may override, reads markers up to the frame
// header, then parses it and settles the colour space. Only 0xC0, 0xC1, 0xC5, 0xC9 and 0xCD frames
// are accepted; 0xC5 and 0xCD set the differential flag, 0xC9 and 0xCD the arithmetic flag.
int get_sof(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_sof";
    if (st->in.u16be() != 0xFFD8)
        RETERR("Not a JPEG file!");
    // Arithmetic conditioning defaults (DC bounds L=0, U=1; AC Kx=5) are set before read_markers,
    // so a DAC segment ahead of the frame replaces them.
    memset(st->arithDcL, 0, sizeof(st->arithDcL));
    memset(st->arithDcU, 1, sizeof(st->arithDcU));
    memset(st->arithAcK, 5, sizeof(st->arithAcK));
    st->restartInterval = 0;
    st->densityUnit = 0;
    st->xDensity = st->yDensity = 1;
    st->colorSpace = JCS_UNKNOWN;

    // Returns on the first SOF, SOI, EOI or SOS marker, with the tables before it already loaded;
    // SOI, EOI or SOS here then fails the range check below.
    int code = read_markers(st);
    if (code == kMarkerError)
        return 0;
    if (code < 0xC0 || code > 0xCF)
        RETERR("Unsupported SOF marker");
    switch (code) {
    case 0xC0:
    case 0xC1:
        break;
    case 0xC5:
        st->differential = true;
        break;
    case 0xC9:
        st->arithmetic = true;
        break;
    case 0xCD:
        st->arithmetic = st->differential = true;
        break;
    default:
        RETERR("Unsupported SOF marker"); // progressive, lossless, reserved
    }

    // The five fields are read before overrun is tested, so one check covers them all.
    uint32_t length = st->in.u16be();
    int precision = st->in.u8();
    uint32_t height = st->in.u16be();
    uint32_t width = st->in.u16be();
    int count = st->in.u8();
    if (st->in.overrun)
        RETERR(kShortStream);
    if (height == 0 || width == 0 || count == 0)
        RETERR("Empty JPEG image (DNL not supported)");
    if (precision != 8)
        RETERR("Unsupported JPEG data precision!");
    // Each component takes 3 bytes after the 8 fixed ones: 3 components need a length of 17.
    if (length != 8 + 3 * (uint32_t)count)
        RETERR("Bogus SOF length!");
    // This bound must hold before the loop below, which stores into st->comp[i] for every i below
    // count.
    if (count > kMaxComponents)
        RETERR("Too many color components!");
    st->precision = precision;
    st->height = height;
    st->width = width;
    st->numComponents = count;

    for (int i = 0; i < count; ++i) {
        jpeg_component *c = static_cast<jpeg_component *>(m_Alloc(sizeof(jpeg_component)));
        if (!c)
            RETERR(ERRMEM);
        memset(c, 0, sizeof(*c));
        st->comp[i] = c;
        c->index = i;
        c->id = st->in.u8();
        int sampling = st->in.u8();
        // High nibble is the horizontal factor, low nibble the vertical: 0x21 gives h=2, v=1.
        // Their range is checked only in initial_setup.
        c->h = sampling >> 4;
        c->v = sampling & 15;
        c->tq = st->in.u8();
    }
    if (st->in.overrun)
        RETERR(kShortStream);

    // An Adobe segment decides wherever it stood before the scan; one that
    // came before the frame header could not see the component count.
    if (st->adobeSeen) {
        uint32_t space = adobe_space(st->adobeTransform, count);
        if (space != JCS_UNKNOWN)
            st->colorSpace = space;
    }
    // Fallback when no segment gave a space: 3 components with ids 1,2,3 or any ids other than
    // R,G,B are YCbCr; 4 components are CMYK; any other count stays unknown.
    if (st->colorSpace == JCS_UNKNOWN) {
        if (count == 1) {
            st->colorSpace = JCS_GRAY;
        } else if (count == 3) {
            const int a = st->comp[0]->id, b = st->comp[1]->id, c = st->comp[2]->id;
            if (a == 1 && b == 2 && c == 3)
                st->colorSpace = JCS_YCBCR;
            else if (a == 'R' && b == 'G' && c == 'B')
                st->colorSpace = JCS_RGB;
            else
                st->colorSpace = JCS_YCBCR;
        } else if (count == 4) {
            st->colorSpace = JCS_CMYK;
        }
    }
    return 1;
}

// Handles table and miscellaneous segments in stream order. It returns the code of the first SOFn
// (except DHT 0xC4 and DAC 0xCC), SOI, EOI or SOS marker, with the cursor just after the code byte
// and before any length. End of data, a failing handler, or a marker outside these lists gives
// kMarkerError.
int read_markers(jpeg_state *st) {
    for (;;) {
        int code = next_marker(st);
        if (code < 0) {
            ri_RetErr("read_markers", kShortStream);
            return kMarkerError;
        }
        int ok = 1;
        switch (code) {
        case 0x01:
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
            continue; // TEM and RSTn carry no length
        case 0xC4:
            ok = get_dht(st);
            break;
        case 0xCC:
            ok = get_dac(st);
            break;
        case 0xDB:
            ok = get_dqt(st);
            break;
        case 0xDD:
            ok = get_dri(st);
            break;
        case 0xE0:
            ok = get_app0(st);
            break;
        case 0xEE:
            ok = get_app14(st);
            break;
        case 0xFE:
            ok = get_com(st);
            break;
        // DNL and the APPn segments other than APP0 and APP14 are passed over by their length.
        case 0xDC:
        case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xE8:
        case 0xE9: case 0xEA: case 0xEB: case 0xEC: case 0xED: case 0xEF:
            skip_rest(st, st->in.u16be());
            break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        case 0xD8: case 0xD9: case 0xDA:
            return code;
        default:
            ri_SetErrText("DHP, EXP, JPGn, or RESn found! (JPEG Part 3 extensions not yet supported)");
            return kMarkerError;
        }
        if (!ok)
            return kMarkerError;
    }
}

// After the tables, the next marker must be SOS; EOI there means the image ended before a scan.
int read_scan_header(jpeg_state *st) {
    static constexpr char ROUTINE[] = "read_scan_header";
    int code = read_markers(st);
    if (code == 0xDA)
        return get_sos(st);
    if (code == 0xD9)
        RETERR("Premature End Of Image!");
    if (code == kMarkerError)
        return 0;
    RETERR("Unexpected marker");
}

// Only one interleaved scan holding every frame component is accepted: with 3 components the
// length must be 6 + 2*3 = 12.
int get_sos(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_sos";
    uint32_t length = st->in.u16be();
    int count = st->in.u8();
    if (st->in.overrun)
        RETERR(kShortStream);
    if (count != st->numComponents)
        RETERR("Multiscan images not supported");
    if (length != 6 + 2 * (uint32_t)count || count < 1 || count > 4)
        RETERR("Bogus SOS length");
    for (int i = 0; i < count; ++i) {
        int selector = st->in.u8();
        int tables = st->in.u8();
        if (st->in.overrun)
            RETERR(kShortStream);
        jpeg_component *found = nullptr;
        // Components are matched by id; if two frame components share an id, the first one is
        // used.
        for (int k = 0; k < st->numComponents && !found; ++k)
            if (st->comp[k]->id == selector)
                found = st->comp[k];
        if (!found)
            RETERR("Invalid component number in SOS");
        st->scan[i] = found;
        // High nibble picks the DC table, low nibble the AC table: 0x10 gives td=1, ta=0; neither
        // is range-checked here.
        found->td = tables >> 4;
        found->ta = tables & 15;
    }
    st->numScan = count;
    st->in.skip(3); // spectral selection and successive approximation
    if (st->in.overrun)
        RETERR(kShortStream);
    return 1;
}

// One DHT segment may hold several tables; remaining counts the segment bytes left, and each table
// uses 1 index byte, 16 counts and count values. Counts summing to 12 take 29 bytes. The loop
// stops once remaining reaches zero or below.
int get_dht(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_dht";
    int32_t remaining = (int32_t)st->in.u16be() - 2;
    while (remaining > 0) {
        int index = st->in.u8();
        // bits[0] stays 0; bits[l] is the number of codes of length l.
        uint8_t bits[17] = {0};
        int count = 0;
        for (int l = 1; l <= 16; ++l) {
            bits[l] = st->in.u8();
            count += bits[l];
        }
        if (st->in.overrun)
            RETERR(kShortStream);
        if (count > 256)
            RETERR("Bogus DHT count!");
        uint8_t huffval[256] = {0};
        if (st->in.copy(huffval, (size_t)count) != (size_t)count)
            RETERR(kShortStream);
        remaining -= 17 + count;

        // Bit 0x10 selects the AC class; index bytes 0x04 to 0x0F, 0x14 to 0x1F, or 0x20 and above
        // fail the range check.
        bool ac = (index & 0x10) != 0;
        if (ac)
            index -= 16;
        if (index < 0 || index > 3)
            RETERR("Bogus DHT index");
        // The slot is allocated on first use and reused when a later DHT redefines the same table;
        // bits and huffval are overwritten whole.
        huff_table *&slot = ac ? st->acTable[index] : st->dcTable[index];
        if (!slot) {
            slot = static_cast<huff_table *>(m_Alloc(sizeof(huff_table)));
            if (!slot)
                RETERR(ERRMEM);
            memset(slot, 0, sizeof(*slot));
        }
        memcpy(slot->bits, bits, sizeof(bits));
        memcpy(slot->huffval, huffval, sizeof(huffval));
    }
    return 1;
}

// Each entry is 2 bytes. Indices 0 to 15 set DC bounds from one byte (0x21 gives L=1, U=2, and U
// below L is rejected); indices 16 to 31 set AC Kx, so 0x13 writes arithAcK[3].
int get_dac(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_dac";
    int32_t remaining = (int32_t)st->in.u16be() - 2;
    while (remaining > 0) {
        int index = st->in.u8();
        int value = st->in.u8();
        if (st->in.overrun)
            RETERR(kShortStream);
        remaining -= 2;
        if (index > 31)
            RETERR("Bogus DAC index");
        if (index >= 16) {
            st->arithAcK[index - 16] = (uint8_t)value;
        } else {
            st->arithDcL[index] = (uint8_t)(value & 15);
            st->arithDcU[index] = (uint8_t)(value >> 4);
            if (st->arithDcU[index] < st->arithDcL[index])
                RETERR("Bogus DAC value");
        }
    }
    return 1;
}

// A pq below 16 means 8-bit entries, 65 bytes per table; otherwise 16-bit entries, 129 bytes. The
// low nibble picks table 0 to 3. Entries are stored in stream order.
int get_dqt(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_dqt";
    int32_t remaining = (int32_t)st->in.u16be() - 2;
    while (remaining > 0) {
        int pq = st->in.u8();
        if (st->in.overrun)
            RETERR(kShortStream);
        int number = pq & 15;
        if (number > 3)
            RETERR("Bogus table number");
        uint32_t *&table = st->quant[number];
        // The table is allocated once per number and reused; it is not zeroed because all 64
        // entries are written.
        if (!table) {
            table = static_cast<uint32_t *>(m_Alloc(64 * sizeof(uint32_t)));
            if (!table)
                RETERR(ERRMEM);
        }
        for (int i = 0; i < 64; ++i)
            table[i] = pq < 16 ? st->in.u8() : st->in.u16be();
        if (st->in.overrun)
            RETERR(kShortStream);
        remaining -= pq < 16 ? 65 : 129;
    }
    return 1;
}

// DRI must have length 4; the value is the restart interval in MCUs, where 0 means no restart
// markers.
int get_dri(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_dri";
    uint32_t length = st->in.u16be();
    if (st->in.overrun)
        RETERR(kShortStream);
    if (length != 4)
        RETERR("Bogus length in DRI");
    st->restartInterval = st->in.u16be();
    if (st->in.overrun)
        RETERR(kShortStream);
    return 1;
}

// The JFIF payload is peeked in place: 5 identifier bytes, version at offset 5 (major must be 1),
// units at 7 and densities at 8 and 10. skip_rest then moves past the whole segment. The colour
// space changes only if numComponents is already 1 or 3.
int get_app0(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_app0";
    uint32_t length = st->in.u16be();
    if (st->in.overrun)
        RETERR(kShortStream);
    const uint8_t *payload = st->in.pos;
    if (length >= 2 + 14 && st->in.has(14) && memcmp(payload, "JFIF\0", 5) == 0) {
        if (payload[5] != 1)
            RETERR("Unsupported JFIF revision number");
        st->densityUnit = payload[7];
        st->xDensity = load_u16be(payload + 8);
        st->yDensity = load_u16be(payload + 10);
        if (st->numComponents == 1)
            st->colorSpace = JCS_GRAY;
        else if (st->numComponents == 3)
            st->colorSpace = JCS_YCBCR;
    }
    skip_rest(st, length);
    return 1;
}

// The Adobe payload is peeked in place, with the transform byte at offset 11. adobeSeen lets
// get_sof recompute the space once the real component count is known.
int get_app14(jpeg_state *st) {
    uint32_t length = st->in.u16be();
    const uint8_t *payload = st->in.pos;
    if (length >= 2 + 12 && st->in.has(12) && memcmp(payload, "Adobe", 5) == 0) {
        st->adobeSeen = true;
        st->adobeTransform = payload[11];
        uint32_t space = adobe_space(st->adobeTransform, st->numComponents);
        if (space != JCS_UNKNOWN)
            st->colorSpace = space;
    }
    skip_rest(st, length);
    return 1;
}

// A length of 2 or less leaves any earlier comment in place. Otherwise the text is copied into a
// heap string stored through commentSlot.
int get_com(jpeg_state *st) {
    static constexpr char ROUTINE[] = "get_com";
    uint32_t length = st->in.u16be();
    if (st->in.overrun)
        RETERR(kShortStream);
    if (length <= 2)
        return 1;
    const uint8_t *text = st->in.bytes(length - 2);
    if (!text)
        RETERR(kShortStream);
    char *comment = ri_HeapString(reinterpret_cast<const char *>(text), length - 2);
    if (!comment)
        RETERR(ERRMEM);
    if (*st->commentSlot)
        m_Free(*st->commentSlot); // a later comment replaces an earlier one
    *st->commentSlot = comment;
    return 1;
}

// Run after the frame header is read. Checks sampling factors (1 to 4), takes the largest, and
// pads the image to whole MCUs. Example: Y 2x2 with chroma 1x1 at 100x75 gives maxH = maxV = 2,
// padded 112x80; Y is 112x80 and chroma 56x40.
int initial_setup(jpeg_state *st) {
    static constexpr char ROUTINE[] = "initial_setup";
    st->maxH = st->maxV = 1;
    for (int i = 0; i < st->numComponents; ++i) {
        const jpeg_component *c = st->comp[i];
        if (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4)
            RETERR("Bogus sampling factors!");
        st->maxH = MAX(st->maxH, c->h);
        st->maxV = MAX(st->maxV, c->v);
    }
    if (st->numComponents == 1) {
        // A scan of one component is coded block by block in raster order
        // (ITU T.81 A.2.2); its sampling factors group nothing.
        st->comp[0]->h = st->comp[0]->v = 1;
        st->maxH = st->maxV = 1;
    }
    // Rounds a up to a multiple of b in 64 bits, so a + b - 1 cannot wrap.
    auto round_up = [](uint32_t a, uint32_t b) { return (uint32_t)(((uint64_t)a + b - 1) / b * b); };
    st->padWidth = round_up(st->width, 8u * st->maxH);
    st->padHeight = round_up(st->height, 8u * st->maxV);
    for (int i = 0; i < st->numComponents; ++i) {
        jpeg_component *c = st->comp[i];
        c->padWidth = st->padWidth / st->maxH * c->h;
        c->padHeight = st->padHeight / st->maxV * c->v;
    }
    return 1;
}

} // namespace jpg

namespace {

// Byte-wise reader of an open file for info_JPG, with its own buffer.
struct FileBytes {
    // The descriptor is not closed here. pos assumes reading started at file offset 0, because
    // forward seeks to pos as an absolute offset.
    int fd = -1;
    uint8_t buf[4096];
    size_t len = 0, at = 0;
    uint64_t pos = 0; // file offset of the next byte

    // Refills the buffer when it is empty; end of file or a read error gives false.
    bool byte(uint8_t &b) {
        if (at == len) {
            ssize_t got = read(fd, buf, sizeof(buf));
            if (got <= 0)
                return false;
            len = (size_t)got;
            at = 0;
        }
        b = buf[at++];
        ++pos;
        return true;
    }
    bool u16(uint32_t &v) {
        uint8_t a, b;
        if (!byte(a) || !byte(b))
            return false;
        // Big-endian: bytes 0x01 0x2C give 300.
        v = (uint32_t)(a << 8 | b);
        return true;
    }
    // Skips within the buffer when it can; otherwise it drops the buffer and seeks. Example: 100
    // bytes buffered and n=500 move pos by 500 and seek there.
    bool forward(uint64_t n) {
        if (n <= len - at) {
            at += (size_t)n;
            pos += n;
            return true;
        }
        pos += n;
        len = at = 0;
        return lseek(fd, (off_t)pos, SEEK_SET) == (off_t)pos;
    }
};

// DHT (0xC4) is left out, so its segments are skipped. All other SOFn codes, including 0xC8 and
// 0xCC, and SOI, EOI and SOS stop the search.
bool is_frame_or_stop(int code) {
    return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xCF) || (code >= 0xD8 && code <= 0xDA);
}

} // namespace

// Reads only headers: SOI first, then segments are skipped up to a stopping marker, then a SOF0 or
// SOF1 header gives the size and bits per pixel. Returns 1 only for 8-bit precision with 1 or 3
// components (8 or 24 bits).
int32_t info_JPG(RI_FILEINFO *pInfo, int file) {
    struct stat st;
    if (fstat(file, &st) != 0)
        return 0;
    const uint32_t limit = (uint32_t)st.st_size - 4; // as unsigned, like the file size
    FileBytes f;
    f.fd = file;
    uint8_t a, b;
    if (!f.byte(a) || !f.byte(b) || a != 0xFF || b != 0xD8)
        return 0;
    int code;
    for (;;) {
        // Marker search: to 0xFF, over fill bytes, past stuffed 0xFF 0x00.
        uint8_t c = 0;
        // Same search as find_marker: find 0xFF, pass fill bytes, and start again after a stuffed
        // 0x00.
        do {
            do {
                if (!f.byte(c))
                    return 0;
            } while (c != 0xFF);
            do {
                if (!f.byte(c))
                    return 0;
            } while (c == 0xFF);
        } while (c == 0);
        code = c;
        uint32_t length;
        // The two bytes after the code are read as a length for every marker. For a frame marker
        // this leaves the reader at the precision byte.
        if (!f.u16(length))
            return 0;
        if (is_frame_or_stop(code))
            break;
        if (length > 2 && !f.forward(length - 2))
            return 0;
        // Stops once fewer than 4 bytes remain. The last code is then not a frame code, so the
        // check below returns 0.
        if (f.pos >= limit)
            break;
    }
    if (code != 0xC0 && code != 0xC1)
        return 0;
    uint8_t precision, count;
    uint32_t height, width;
    if (!f.byte(precision))
        return 0;
    // Precision is stored before it is checked, so a frame that is not 8-bit returns 0 with its
    // precision in BitsPerPixel.
    pInfo->BitsPerPixel = precision;
    if (precision != 8)
        return 0;
    if (!f.u16(height) || !f.u16(width) || !f.byte(count))
        return 0;
    pInfo->Height = height;
    pInfo->Width = width;
    // One component gives 8 and three give 24. Four give 32 and return 0, though Height and Width
    // are already filled.
    pInfo->BitsPerPixel = count * 8u;
    return pInfo->BitsPerPixel == 8 || pInfo->BitsPerPixel == 24;
}
