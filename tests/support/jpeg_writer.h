// A small baseline JPEG writer for the JPEG tests: marker segments, Huffman
// tables (the typical tables of ITU T.81 Annex K, or a flat table of 8-bit
// codes), and a Huffman encoder of given quantised coefficients with byte
// stuffing and restart markers.  The coefficients come from the test, so
// files with known blocks, any sampling factors and crafted entropy data can
// be made without an encoder's own choices.
#pragma once

#include <stdint.h>

#include <array>
#include <random>
#include <vector>

namespace jpegw {

using Bytes = std::vector<uint8_t>;
using Block = std::array<int, 64>; // natural (row-major) order
using Table64 = std::array<uint16_t, 64>; // zig-zag order, as in DQT

inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
}; // natural position of zig-zag index k

inline void put8(Bytes &b, unsigned v) { b.push_back((uint8_t)v); }
inline void put16(Bytes &b, unsigned v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
inline void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
inline void marker(Bytes &b, uint8_t code) {
    b.push_back(0xFF);
    b.push_back(code);
}
// Marker, length (payload + 2) and payload.
inline void segment(Bytes &b, uint8_t code, const Bytes &payload) {
    marker(b, code);
    put16(b, (unsigned)payload.size() + 2);
    append(b, payload);
}

struct Huff {
    uint8_t bits[17] = {0}; // [l]: codes of length l
    std::vector<uint8_t> vals;
};

inline Huff make_huff(std::initializer_list<int> counts, std::initializer_list<int> vals) {
    Huff h;
    int l = 1;
    for (int c : counts)
        h.bits[l++] = (uint8_t)c;
    for (int v : vals)
        h.vals.push_back((uint8_t)v);
    return h;
}

inline Huff std_dc_luma() {
    return make_huff({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}
inline Huff std_dc_chroma() {
    return make_huff({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}
inline Huff std_ac_luma() {
    return make_huff(
        {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
        {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
         0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
         0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
         0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
         0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
         0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
         0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
         0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
         0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
}
// Symbols 0..254 have the 8-bit code equal to themselves (one byte per
// symbol, which makes crafted entropy data easy to write by hand); symbol
// 255 has the 9-bit code 0x1FE.
inline Huff flat8() {
    Huff h;
    h.bits[8] = 255;
    h.bits[9] = 1;
    for (int s = 0; s < 256; ++s)
        h.vals.push_back((uint8_t)s);
    return h;
}

inline Bytes dht_payload(int cls, int number, const Huff &h) {
    Bytes p;
    put8(p, (unsigned)(cls << 4 | number));
    for (int l = 1; l <= 16; ++l)
        put8(p, h.bits[l]);
    append(p, h.vals);
    return p;
}

inline Bytes dqt_payload(int number, const Table64 &zz, bool wide = false) {
    Bytes p;
    put8(p, (unsigned)((wide ? 16 : 0) | number));
    for (uint16_t v : zz) {
        if (wide)
            put16(p, v);
        else
            put8(p, v);
    }
    return p;
}

inline Table64 flat_table(uint16_t v) {
    Table64 t;
    t.fill(v);
    return t;
}

// Canonical codes of a table: code and length per symbol.
struct Codes {
    uint16_t code[256] = {0};
    uint8_t len[256] = {0};
    explicit Codes(const Huff &h) {
        unsigned c = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < h.bits[l]; ++i, ++k) {
                code[h.vals[k]] = (uint16_t)c++;
                len[h.vals[k]] = (uint8_t)l;
            }
            c <<= 1;
        }
    }
};

// MSB-first bit writer with 0xFF 0x00 stuffing.
struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t bits, int len) {
        for (int i = len - 1; i >= 0; --i) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++n == 8) {
                out.push_back((uint8_t)acc);
                if (acc == 0xFF)
                    out.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    void pad() { // with 1-bits to a byte boundary
        while (n != 0)
            put(1, 1);
    }
};

inline int category(int v) {
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}
inline uint32_t value_bits(int v, int s) { return (uint32_t)(v < 0 ? v + (1 << s) - 1 : v) & ((1u << s) - 1); }

inline void encode_block(BitWriter &w, const Block &b, int &lastDc, const Codes &dc, const Codes &ac) {
    int diff = b[0] - lastDc;
    lastDc = b[0];
    int s = category(diff);
    w.put(dc.code[s], dc.len[s]);
    w.put(value_bits(diff, s), s);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int v = b[kZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            w.put(ac.code[0xF0], ac.len[0xF0]);
            run -= 16;
        }
        int sz = category(v);
        int sym = run << 4 | sz;
        w.put(ac.code[sym], ac.len[sym]);
        w.put(value_bits(v, sz), sz);
        run = 0;
    }
    if (run > 0)
        w.put(ac.code[0x00], ac.len[0x00]);
}

struct Component {
    uint8_t id = 1, h = 1, v = 1, tq = 0, td = 0, ta = 0;
    uint32_t bw = 0, bh = 0;   // block grid (filled by Frame::layout)
    std::vector<Block> blocks; // bw x bh, raster order
};

struct Frame {
    uint32_t width = 8, height = 8;
    uint8_t sof = 0xC0;
    uint16_t restart = 0;
    std::vector<Component> comps;
    std::vector<std::pair<int, Table64>> quant = {{0, flat_table(1)}};
    Huff dc[2] = {std_dc_luma(), std_dc_chroma()};
    Huff ac[2] = {std_ac_luma(), std_ac_luma()};
    bool jfif = false;
    Bytes extraHeader; // segments written before the frame header

    int maxH() const {
        int m = 1;
        for (auto &c : comps)
            m = std::max(m, (int)c.h);
        return comps.size() == 1 ? 1 : m;
    }
    int maxV() const {
        int m = 1;
        for (auto &c : comps)
            m = std::max(m, (int)c.v);
        return comps.size() == 1 ? 1 : m;
    }
    uint32_t mcusPerRow() const { return (width + 8 * maxH() - 1) / (8 * maxH()); }
    uint32_t mcuRows() const { return (height + 8 * maxV() - 1) / (8 * maxV()); }
    // Sizes the block grids (blocks left zero).
    void layout() {
        for (auto &c : comps) {
            int h = comps.size() == 1 ? 1 : c.h, v = comps.size() == 1 ? 1 : c.v;
            c.bw = mcusPerRow() * h;
            c.bh = mcuRows() * v;
            c.blocks.assign((size_t)c.bw * c.bh, Block{});
        }
    }

    Bytes header() const {
        Bytes b;
        marker(b, 0xD8);
        if (jfif)
            segment(b, 0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        append(b, extraHeader);
        for (auto &q : quant) {
            bool wide = false;
            for (uint16_t v : q.second)
                wide = wide || v > 255;
            segment(b, 0xDB, dqt_payload(q.first, q.second, wide));
        }
        Bytes sofp;
        put8(sofp, 8);
        put16(sofp, height);
        put16(sofp, width);
        put8(sofp, (unsigned)comps.size());
        for (auto &c : comps) {
            put8(sofp, c.id);
            put8(sofp, (unsigned)(c.h << 4 | c.v));
            put8(sofp, c.tq);
        }
        segment(b, sof, sofp);
        for (int t = 0; t < 2; ++t) {
            segment(b, 0xC4, dht_payload(0, t, dc[t]));
            segment(b, 0xC4, dht_payload(1, t, ac[t]));
        }
        if (restart) {
            Bytes r;
            put16(r, restart);
            segment(b, 0xDD, r);
        }
        Bytes sos;
        put8(sos, (unsigned)comps.size());
        for (auto &c : comps) {
            put8(sos, c.id);
            put8(sos, (unsigned)(c.td << 4 | c.ta));
        }
        put8(sos, 0);
        put8(sos, 63);
        put8(sos, 0);
        segment(b, 0xDA, sos);
        return b;
    }

    Bytes scan() const {
        Codes dcc[2] = {Codes(dc[0]), Codes(dc[1])}, acc[2] = {Codes(ac[0]), Codes(ac[1])};
        BitWriter w;
        std::vector<int> last(comps.size(), 0);
        uint32_t mcus = mcusPerRow() * mcuRows(), done = 0;
        int rst = 0;
        for (uint32_t my = 0; my < mcuRows(); ++my)
            for (uint32_t mx = 0; mx < mcusPerRow(); ++mx) {
                if (restart && done > 0 && done % restart == 0) {
                    w.pad();
                    w.out.push_back(0xFF);
                    w.out.push_back((uint8_t)(0xD0 + rst));
                    rst = (rst + 1) & 7;
                    std::fill(last.begin(), last.end(), 0);
                }
                for (size_t ci = 0; ci < comps.size(); ++ci) {
                    const Component &c = comps[ci];
                    int h = comps.size() == 1 ? 1 : c.h, v = comps.size() == 1 ? 1 : c.v;
                    for (int by = 0; by < v; ++by)
                        for (int bx = 0; bx < h; ++bx) {
                            size_t idx = (size_t)(my * v + by) * c.bw + mx * h + bx;
                            encode_block(w, c.blocks[idx], last[ci], dcc[c.td & 1], acc[c.ta & 1]);
                        }
                }
                ++done;
            }
        (void)mcus;
        w.pad();
        return w.out;
    }

    Bytes bytes() const {
        Bytes b = header();
        append(b, scan());
        marker(b, 0xD9);
        return b;
    }
};

// Blocks of plausible image content: a DC random walk around mid-grey and
// a few low-frequency AC terms (values within the typical tables' reach).
inline void fill_random(Component &c, std::mt19937 &rng, int acTerms = 6, int acRange = 40) {
    std::uniform_int_distribution<int> step(-12, 12), pos(1, 20), val(-acRange, acRange), count(0, acTerms);
    int dc = 0;
    for (auto &b : c.blocks) {
        b.fill(0);
        dc = std::max(-120, std::min(120, dc + step(rng)));
        b[0] = dc;
        for (int n = count(rng); n > 0; --n)
            b[kZigzag[pos(rng)]] = val(rng);
    }
}

// A one-component frame holding a component's block grid as a greyscale
// image of bw x 8 by bh x 8 pixels, with the same quantisation table.
inline Frame grey_of(const Frame &f, const Component &c) {
    Frame g;
    g.width = c.bw * 8;
    g.height = c.bh * 8;
    g.quant = f.quant;
    Component one = c;
    one.id = 1;
    one.h = one.v = 1;
    one.td = one.ta = 0;
    g.comps = {one};
    return g;
}

} // namespace jpegw
