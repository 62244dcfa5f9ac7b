// JPEG entropy decoding: Huffman tables, the bit reader over the in-memory
// stream, DC prediction, coefficient placement and restart markers.
//
// The codes are found exactly as by a bit-by-bit search over the
// canonical-code limits (mincode/maxcode/valptr of ITU T.81 Annex F), but
// through a look-up of the first kLookBits bits; AC coefficients whose
// code and value bits fit in kLookBits bits come out of one look-up.
#include <string.h>

#include "jpeg.h"

namespace jpg {

const uint8_t kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

void derive_huff_table(huff_table *t) {
    // Code sizes in code order, ended by 0 (at most 256 codes, see get_dht).
    uint8_t sizes[257];
    int n = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < t->bits[l]; ++i)
            sizes[n++] = (uint8_t)l;
    sizes[n] = 0;

    // Canonical codes: consecutive within a size, shifted left per size.
    int32_t codes[256];
    int32_t code = 0;
    int size = sizes[0];
    for (int k = 0; sizes[k] != 0;) {
        while (sizes[k] == size)
            codes[k++] = code++;
        code <<= 1;
        ++size;
    }

    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (t->bits[l]) {
            t->valptr[l] = (uint8_t)p;
            t->mincode[l] = codes[p];
            p += t->bits[l];
            t->maxcode[l] = codes[p - 1];
        } else {
            t->maxcode[l] = -1;
        }
    }
    t->maxcode[17] = 0xFFFFF;
}

namespace {

// The symbol search over the code limits for the first `avail` bits of
// `code` (most significant first).  Returns the code length, 0 when no
// length up to `avail` matches.
int search_code(const huff_table *t, uint32_t code, int avail, int *symbol) {
    for (int l = 1; l <= avail; ++l) {
        int32_t c = (int32_t)(code >> (avail - l));
        if (c <= t->maxcode[l]) {
            *symbol = t->huffval[(t->valptr[l] + c - t->mincode[l]) & 255];
            return l;
        }
    }
    return 0;
}

// Value of s extra bits as in ITU T.81 F.2.2.1 (EXTEND).
inline int32_t extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? (int32_t)v - (int32_t)(1u << s) + 1 : (int32_t)v;
}

} // namespace

void build_lookup(const huff_table *t, bool ac, huff_lookup *out) {
    memcpy(out->mincode, t->mincode, sizeof(t->mincode));
    memcpy(out->maxcode, t->maxcode, sizeof(t->maxcode));
    memcpy(out->valptr, t->valptr, sizeof(t->valptr));
    memcpy(out->huffval, t->huffval, sizeof(t->huffval));
    for (uint32_t bits = 0; bits < (1u << kLookBits); ++bits) {
        int symbol = 0;
        int len = search_code(t, bits, kLookBits, &symbol);
        out->look[bits] = (uint16_t)(len ? (len << 8 | symbol) : 0);
        out->acFast[bits] = 0;
        if (!len)
            continue;
        if (!ac) {
            // DC: the symbol is the category; the difference, when code and
            // value bits fit.
            int cat = symbol;
            if (cat == 0) {
                out->acFast[bits] = len;
            } else if (len + cat <= kLookBits) {
                uint32_t v = (bits >> (kLookBits - len - cat)) & ((1u << cat) - 1);
                out->acFast[bits] = (int32_t)((uint32_t)extend(v, cat) << 16 | (uint32_t)(len + cat));
            }
            continue;
        }
        int r = symbol >> 4, s = symbol & 15;
        if (s == 0) {
            // ZRL: 15 zeros and a zero stored at the 16th place; EOB (any
            // other run): a run that leaves the block.
            out->acFast[bits] = (int32_t)((uint32_t)(r == 15 ? 15 : 64) << 8 | (uint32_t)len);
        } else if (len + s <= kLookBits) {
            uint32_t v = (bits >> (kLookBits - len - s)) & ((1u << s) - 1);
            out->acFast[bits] = (int32_t)((uint32_t)extend(v, s) << 16 | (uint32_t)r << 8 | (uint32_t)(len + s));
        }
    }
}

namespace {

// True when one of the eight bytes of w is 0xFF.
inline bool has_ff(uint64_t w) {
    uint64_t x = ~w;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Loads bytes one at a time until at least 57 bits are buffered; past the
// end of the stream the bytes are zero.  The reader goes by value so that
// the callers' copy never has its address taken and stays in registers.
[[gnu::noinline]] bit_reader refill_slow(bit_reader br) {
    while (br.nbits <= 56) {
        uint32_t b = 0;
        if (br.p < br.end) {
            b = *br.p++;
            if (b == 0xFF && br.p < br.end)
                ++br.p; // the byte after 0xFF is skipped whatever it is
        }
        br.buf |= (uint64_t)b << (56 - br.nbits);
        br.nbits += 8;
        ++br.loaded;
    }
    return br;
}

// Tops the buffer up to at least 56 bits.  Eight bytes without 0xFF are
// taken in one load; the bits of a partly taken last byte are the same
// bits the next load brings, so they may stay below nbits.
inline void refill(bit_reader &br) {
    if (br.end - br.p >= 8) {
        uint64_t w;
        memcpy(&w, br.p, 8);
        w = __builtin_bswap64(w);
        if (!has_ff(w)) {
            br.buf |= w >> br.nbits;
            int k = (63 - br.nbits) >> 3;
            br.p += k;
            br.loaded += (uint64_t)k;
            br.nbits += 8 * k;
            return;
        }
    }
    br = refill_slow(br);
}

inline uint32_t peek(const bit_reader &br, int n) { return (uint32_t)(br.buf >> (64 - n)); }
inline void skip_bits(bit_reader &br, int n) {
    br.buf <<= n;
    br.nbits -= n;
}

// One Huffman symbol; the buffer holds at least 17 bits.  A code that
// matches no length up to 16 ends the search at length 17 (the sentinel)
// and gives symbol 0.
inline int decode_symbol(bit_reader &br, const huff_lookup &h) {
    uint32_t e = h.look[peek(br, kLookBits)];
    if (e) {
        skip_bits(br, (int)(e >> 8));
        return (int)(e & 0xFF);
    }
    for (int l = kLookBits + 1; l <= 16; ++l) {
        int32_t code = (int32_t)peek(br, l);
        if (code <= h.maxcode[l]) {
            skip_bits(br, l);
            return h.huffval[(h.valptr[l] + code - h.mincode[l]) & 255];
        }
    }
    skip_bits(br, 17);
    return 0;
}

// s (1..16) extra bits, extended; the buffer holds at least s bits.
inline int32_t receive_extend(bit_reader &br, int s) {
    uint32_t v = peek(br, s);
    skip_bits(br, s);
    return extend(v, s);
}

// decode_block on a reader that the caller keeps in locals.
[[gnu::always_inline]] inline bool decode_block_local(bit_reader &br, int32_t *block, const huff_lookup &dc,
                                                      const huff_lookup &ac, int *lastDc) {
    // DC: at most a 16-bit code and 16 value bits.  A category above 16 is
    // taken as 16.
    if (br.nbits < 33)
        refill(br);
    int32_t diff = 0;
    int s;
    if (int32_t f = dc.acFast[peek(br, kLookBits)]) {
        skip_bits(br, f & 0xFF);
        diff = f >> 16;
    } else if ((s = decode_symbol(br, dc)) != 0) {
        if (s > 16)
            s = 16;
        diff = receive_extend(br, s);
    }
    int32_t dcValue = (int32_t)((uint32_t)*lastDc + (uint32_t)diff);
    *lastDc = dcValue;
    block[0] = dcValue;

    int32_t acOr = 0; // non-zero once an AC value is stored
    for (int k = 1; k < 64;) {
        if (br.nbits < 32)
            refill(br);
        int32_t f = ac.acFast[peek(br, kLookBits)];
        if (f) {
            k += (f >> 8) & 0xFF;
            skip_bits(br, f & 0xFF);
            if (k > 63)
                break; // EOB, or a run past the end of the block (its value is dropped)
            int32_t v = f >> 16;
            block[kNatural[k]] = v;
            acOr |= v;
            ++k;
            continue;
        }
        int symbol = decode_symbol(br, ac);
        int r = symbol >> 4;
        int s = symbol & 15;
        if (s == 0) {
            if (r != 15)
                break; // EOB
            k += 16;   // ZRL
            continue;
        }
        k += r;
        int32_t v = receive_extend(br, s);
        if (k > 63)
            break;
        block[kNatural[k]] = v;
        acOr |= v;
        ++k;
    }
    return acOr != 0;
}

} // namespace

bool decode_block(bit_reader &reader, int32_t *block, const huff_lookup &dc, const huff_lookup &ac, int *lastDc) {
    bit_reader br = reader;
    bool hasAc = decode_block_local(br, block, dc, ac, lastDc);
    reader = br;
    return hasAc;
}

namespace {

// Position after n data bytes from `from`: a byte 0xFF takes the byte after
// it along.  Stops at `end`.
const uint8_t *walk_data_bytes(const uint8_t *from, const uint8_t *end, uint64_t n) {
    const uint8_t *q = from;
    while (n > 0 && q < end) {
        size_t span = (size_t)MIN((uint64_t)(end - q), n);
        const uint8_t *ff = static_cast<const uint8_t *>(memchr(q, 0xFF, span));
        if (!ff)
            return q + span;
        n -= (uint64_t)(ff - q) + 1;
        q = ff + 1;
        if (q < end)
            ++q; // the skipped byte
    }
    return q;
}

} // namespace

const uint8_t *reader_cursor(const bit_reader &br) {
    uint64_t whole = (uint64_t)br.nbits / 8;
    bool partial = br.nbits % 8 != 0;
    uint64_t used = br.loaded - whole; // the partly used byte included
    if (!partial)
        return walk_data_bytes(br.segStart, br.end, used);
    // The partly used byte is dropped by moving one byte on, without the
    // skip that finishing it would have made.
    const uint8_t *q = walk_data_bytes(br.segStart, br.end, used - 1);
    return q < br.end ? q + 1 : q;
}

namespace {

void reset_reader(bit_reader &br, const uint8_t *at) {
    br.buf = 0;
    br.nbits = 0;
    br.p = at;
    br.segStart = at;
    br.loaded = 0;
}

} // namespace

void process_restart(jpeg_state *st) {
    const uint8_t *pos = reader_cursor(st->bits);
    int code = find_marker(pos, st->bits.end);
    // A stream that ends before the marker goes on with zero bits: the rest
    // of the image decodes from what is there.
    if (code >= 0 && code != 0xD0 + st->nextRestart)
        ri_FatalExit("EXIT: Incorrect RST marker");
    reset_reader(st->bits, pos);
    for (int i = 0; i < kMaxComponents; ++i)
        st->lastDc[i] = 0;
    st->restartsToGo = st->restartInterval;
    st->nextRestart = (st->nextRestart + 1) & 7;
}

void start_scan(jpeg_state *st) {
    reset_reader(st->bits, st->in.pos);
    st->bits.end = st->in.end;
    bool derived[8] = {false};
    for (int i = 0; i < st->numScan; ++i) {
        const jpeg_component *c = st->scan[i];
        // Table numbers above 3 name no table.
        huff_table *dc = c->td <= 3 ? st->dcTable[c->td] : nullptr;
        huff_table *ac = c->ta <= 3 ? st->acTable[c->ta] : nullptr;
        if (!dc || !ac)
            ri_FatalExit("EXIT: Use of undefined Huffman table!");
        if (!derived[c->td]) {
            derive_huff_table(dc);
            build_lookup(dc, false, &st->lookups[c->td]);
            derived[c->td] = true;
        }
        if (!derived[4 + c->ta]) {
            derive_huff_table(ac);
            build_lookup(ac, true, &st->lookups[4 + c->ta]);
            derived[4 + c->ta] = true;
        }
        st->dcLook[i] = &st->lookups[c->td];
        st->acLook[i] = &st->lookups[4 + c->ta];
        st->lastDc[i] = 0;
    }
    st->restartsToGo = st->restartInterval;
    st->nextRestart = 0;
}

void decode_mcu(jpeg_state *st, int32_t *blocks) {
    if (st->restartInterval) {
        if (st->restartsToGo == 0)
            process_restart(st);
        --st->restartsToGo;
    }
    memset(blocks, 0, sizeof(int32_t) * 64 * (size_t)st->blocksPerMCU);
    bit_reader br = st->bits; // kept in locals for the whole MCU
    for (int b = 0; b < st->blocksPerMCU; ++b) {
        int c = st->mcuMembership[b];
        st->blockHasAc[b] = decode_block_local(br, blocks + 64 * b, *st->dcLook[c], *st->acLook[c], &st->lastDc[c]);
    }
    st->bits = br;
}

void finish_scan(jpeg_state *st) { st->in.pos = reader_cursor(st->bits); }

} // namespace jpg
