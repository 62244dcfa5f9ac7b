// JPEG entropy decoding and inverse DCTs: Huffman decoding round trips and
// crafted bit streams (stuffing, ZRL/EOB, corrupt runs and codes), restart
// processing, the inverse DCTs against a floating-point transform and the
// AVX2 kernels against the scalar ones.
#include <math.h>

#include <functional>
#include <random>

#include "jpeg/jpeg.h"
#include "support/jpeg_writer.h"
#include "support/test_support.h"

using namespace pxtest;
using jpegw::Block;
using jpegw::Frame;

namespace {

jpg::huff_lookup lookup_of(const jpegw::Huff &h, bool ac) {
    jpg::huff_table t{};
    memcpy(t.bits, h.bits, sizeof(t.bits));
    memcpy(t.huffval, h.vals.data(), h.vals.size());
    jpg::derive_huff_table(&t);
    jpg::huff_lookup out;
    jpg::build_lookup(&t, ac, &out);
    return out;
}

jpg::bit_reader reader_of(const Bytes &data) {
    jpg::bit_reader br{};
    br.p = br.segStart = data.data();
    br.end = data.data() + data.size();
    return br;
}

// Decodes `count` blocks, each into 64 coefficients followed by 16 guard
// values that must stay untouched.
struct Decoded {
    std::vector<Block> blocks;
    std::vector<bool> hasAc;
    bool guardsIntact = true;
};
Decoded decode_blocks(jpg::bit_reader &br, size_t count, const jpg::huff_lookup &dc, const jpg::huff_lookup &ac) {
    Decoded d;
    int last = 0;
    for (size_t i = 0; i < count; ++i) {
        int32_t buf[64 + 16];
        std::fill(buf, buf + 64, 0);
        std::fill(buf + 64, buf + 80, 0x5A5A5A5A);
        d.hasAc.push_back(jpg::decode_block(br, buf, dc, ac, &last));
        Block b;
        std::copy(buf, buf + 64, b.begin());
        d.blocks.push_back(b);
        for (int g = 64; g < 80; ++g)
            d.guardsIntact = d.guardsIntact && buf[g] == 0x5A5A5A5A;
    }
    return d;
}

Block block_with(std::initializer_list<std::pair<int, int>> zigzagValues) {
    Block b{};
    for (auto [k, v] : zigzagValues)
        b[jpegw::kZigzag[k]] = v;
    return b;
}

bool has_ac(const Block &b) {
    for (int i = 1; i < 64; ++i)
        if (b[i])
            return true;
    return false;
}

struct Result {
    int32_t ok;
    std::string text, fatal;
};
Result decode(Image &img, const Bytes &data, bool fastDct = false, bool fastUp = false) {
    g_log.reset();
    img.rec.JPEGFastDCT = fastDct;
    img.rec.JPEGFastUnsubsample = fastUp;
    std::string fatal;
    int32_t ok = decode_stream(img, "t.jpg", data, &fatal);
    return {ok, err_text(), fatal};
}

size_t count_stuffed(const Bytes &scan) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < scan.size(); ++i)
        n += scan[i] == 0xFF && scan[i + 1] == 0;
    return n;
}

} // namespace

// ---------------------------------------------------------------- Huffman decoding

TEST(JpegEntropy, RoundTripOfEdgeBlocks) {
    // Written by the reference encoder with the typical tables, read back.
    std::vector<Block> blocks = {
        block_with({{0, 50}}),                                // DC only
        block_with({{0, 50}}),                                // DC difference 0 keeps the DC
        block_with({{0, -7}, {1, 3}, {40, -2}}),              // run of 38: two ZRL, then EOB
        block_with({{0, 2047 - 7}, {63, 1}}),                 // last coefficient, no EOB
        block_with({{0, -7}, {1, 1023}, {2, -1023}}),         // largest categories (DC -2047)
        block_with({{0, 0}, {17, 5}}),                        // ZRL then a value
    };
    Block all{};
    for (int k = 0; k < 64; ++k)
        all[jpegw::kZigzag[k]] = (k % 2 ? 1 : -1) * (k + 1); // 63 AC values, no EOB
    blocks.push_back(all);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(1, 63), val(-300, 300), n(0, 30), dcv(-1000, 1000);
    for (int i = 0; i < 400; ++i) {
        Block b{};
        b[0] = dcv(rng);
        for (int k = n(rng); k > 0; --k)
            b[jpegw::kZigzag[pos(rng)]] = val(rng);
        blocks.push_back(b);
    }

    jpegw::BitWriter w;
    jpegw::Codes dc(jpegw::std_dc_luma()), ac(jpegw::std_ac_luma());
    int last = 0;
    for (const Block &b : blocks)
        jpegw::encode_block(w, b, last, dc, ac);
    w.pad();
    EXPECT_GE(count_stuffed(w.out), 5u) << "the data should cross stuffed bytes";

    jpg::bit_reader br = reader_of(w.out);
    Decoded d = decode_blocks(br, blocks.size(), lookup_of(jpegw::std_dc_luma(), false),
                              lookup_of(jpegw::std_ac_luma(), true));
    ASSERT_EQ(d.blocks.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(d.blocks[i], blocks[i]) << "block " << i;
        EXPECT_EQ(d.hasAc[i], has_ac(blocks[i])) << "block " << i;
    }
    EXPECT_TRUE(d.guardsIntact);
    EXPECT_EQ(jpg::reader_cursor(br), w.out.data() + w.out.size());
}

struct CraftedCase {
    const char *what;
    jpegw::Huff dc, ac;
    std::function<Bytes()> data;
    Block expect;
    size_t cursor; // reader_cursor after the block, from the start
};

class JpegCrafted : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(JpegCrafted, DecodesWithinTheBlock) {
    const CraftedCase &c = GetParam();
    Bytes data = c.data();
    jpg::bit_reader br = reader_of(data);
    Decoded d = decode_blocks(br, 1, lookup_of(c.dc, false), lookup_of(c.ac, true));
    EXPECT_EQ(d.blocks[0], c.expect);
    EXPECT_TRUE(d.guardsIntact);
    EXPECT_EQ(jpg::reader_cursor(br) - data.data(), (ptrdiff_t)c.cursor);
}

static Bytes bits_of(std::initializer_list<std::pair<uint32_t, int>> fields) {
    jpegw::BitWriter w;
    for (auto [v, n] : fields)
        w.put(v, n);
    w.pad();
    return w.out;
}

static jpegw::Huff one_code() { return jpegw::make_huff({1}, {0}); } // '0' is symbol 0

INSTANTIATE_TEST_SUITE_P(
    Streams, JpegCrafted,
    ::testing::Values(
        // Category 12 whose value bits run through 0xFF 0x00: 0xFFA = 4090.
        CraftedCase{"stuffing inside a value", jpegw::flat8(), jpegw::flat8(),
                    [] { return Bytes{0x0C, 0xFF, 0x00, 0xA0, 0x00}; }, block_with({{0, 4090}}), 5},
        // Category 11 (code 111111110): the ninth code bit follows the
        // stuffed byte; then 1024 and EOB (1010).
        CraftedCase{"stuffing inside a code", jpegw::std_dc_luma(), jpegw::std_ac_luma(),
                    [] { return Bytes{0xFF, 0x00, 0x40, 0x0A}; }, block_with({{0, 1024}}), 4},
        // The byte after 0xFF is skipped whatever it is, not taken as a marker.
        CraftedCase{"byte after 0xFF skipped", jpegw::std_dc_luma(), jpegw::std_ac_luma(),
                    [] { return Bytes{0xFF, 0xD9, 0x40, 0x0A}; }, block_with({{0, 1024}}), 4},
        // r = 15, s = 1 four times: k = 16, 32, 48, then 64: the fourth value
        // falls past the block and is dropped.
        CraftedCase{"run past the end", jpegw::flat8(), jpegw::flat8(),
                    [] { return bits_of({{0, 8}, {0xF1, 8}, {1, 1}, {0xF1, 8}, {1, 1}, {0xF1, 8}, {1, 1}, {0xF1, 8}, {1, 1}}); },
                    block_with({{16, 1}, {32, 1}, {48, 1}}), 6},
        // DC category 17 is read as 16: 0x8000 = 32768, then EOB.
        CraftedCase{"DC category above 16", jpegw::flat8(), jpegw::flat8(),
                    [] { return Bytes{0x11, 0x80, 0x00, 0x00}; }, block_with({{0, 32768}}), 4},
        // No code of any length starts with 1: the search ends at length 17
        // for the DC and again for the AC symbol (34 bits), both symbol 0.
        CraftedCase{"code matching nothing", one_code(), one_code(),
                    [] { return Bytes{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}; }, Block{}, 5}),
    NameFromWhat());

TEST(JpegEntropy, OversubscribedTableFollowsTheCodeLimits) {
    // Three codes of length 1 (0, 1, "2"): every first bit ends at length 1,
    // so the third symbol can never be decoded.
    jpegw::Huff h = jpegw::make_huff({3}, {5, 6, 7});
    jpg::huff_lookup dc = lookup_of(h, false);
    Bytes data{0x80, 0x00, 0x00};
    jpg::bit_reader br = reader_of(data);
    Decoded d = decode_blocks(br, 1, dc, lookup_of(jpegw::make_huff({1}, {0}), true));
    // '1' gives symbol 6: six value bits 000000 = -63.
    EXPECT_EQ(d.blocks[0][0], -63);
}

TEST(JpegEntropy, EndOfStreamSuppliesZeroBits) {
    // The stream ends after a 0xFF (whose skipped byte is missing too): the
    // code 111111110 takes a zero bit from past the end, category 11 with
    // zero bits is -2047; then with the typical DC table '00' is category 0
    // and with a one-code AC table '0' is EOB, so the DC stays.
    Bytes data{0xFF};
    jpg::bit_reader br = reader_of(data);
    Decoded d = decode_blocks(br, 50, lookup_of(jpegw::std_dc_luma(), false), lookup_of(one_code(), true));
    for (const Block &b : d.blocks)
        EXPECT_EQ(b, block_with({{0, -2047}}));
    EXPECT_EQ(jpg::reader_cursor(br), data.data() + data.size());
}

// ---------------------------------------------------------------- restarts

namespace {

Frame random_frame(uint32_t w, uint32_t h, int yh, int yv, unsigned seed, uint16_t restart = 0) {
    Frame f;
    f.width = w;
    f.height = h;
    f.restart = restart;
    jpegw::Component y, cb, cr;
    y.h = (uint8_t)yh;
    y.v = (uint8_t)yv;
    cb.id = 2;
    cr.id = 3;
    cb.tq = cr.tq = 1;
    cb.td = cb.ta = cr.td = cr.ta = 1;
    f.comps = {y, cb, cr};
    f.quant = {{0, jpegw::flat_table(4)}, {1, jpegw::flat_table(6)}};
    f.layout();
    std::mt19937 rng(seed);
    for (auto &c : f.comps)
        jpegw::fill_random(c, rng);
    return f;
}

} // namespace

TEST(JpegRestart, IntervalsGiveTheSamePixelsAsNone) {
    Frame plain = random_frame(72, 40, 2, 2, 3);
    Image ref;
    ASSERT_EQ(decode(ref, plain.bytes()).ok, 1);
    // 5 x 3 = 15 MCUs: interval 1 runs through RST0..RST7 and wraps.
    for (uint16_t interval : {1, 2, 3, 7, 14, 15, 40}) {
        Frame f = plain;
        f.restart = interval;
        Image img;
        Result r = decode(img, f.bytes());
        ASSERT_EQ(r.ok, 1) << interval << ": " << r.fatal << r.text;
        EXPECT_EQ(img.pixels(), ref.pixels()) << "interval " << interval;
    }
}

TEST(JpegRestart, MarkerAtAByteBoundaryAndWrongMarker) {
    // Flat 8-bit tables and empty blocks: every block is two whole bytes, so
    // every restart marker follows a byte boundary directly.
    Frame f;
    f.width = 32;
    f.height = 32;
    f.restart = 1;
    f.comps = {jpegw::Component{}};
    f.dc[0] = f.ac[0] = jpegw::flat8();
    f.layout();
    Bytes good = f.bytes();
    Image img;
    Result r = decode(img, good);
    ASSERT_EQ(r.ok, 1) << r.fatal;
    EXPECT_EQ(img.pixels(), Bytes(32 * 32, 128));

    Bytes bad = good;
    size_t firstRst = 0;
    for (size_t i = good.size() - 3; i > 0; --i)
        if (good[i] == 0xFF && good[i + 1] == 0xD0)
            firstRst = i; // the earliest RST0
    ASSERT_GT(firstRst, 0u);
    bad[firstRst + 1] = 0xD1;
    Image img2;
    r = decode(img2, bad);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.fatal, "EXIT: Incorrect RST marker");
}

TEST(JpegRestart, MarkerAfterAPartlyUsedByte) {
    // The cursor of a restart stands one byte past a partly used byte.
    Frame f = random_frame(48, 16, 1, 1, 11, 2);
    Image img;
    Result r = decode(img, f.bytes());
    ASSERT_EQ(r.ok, 1) << r.fatal;
    f.restart = 0;
    Image ref;
    ASSERT_EQ(decode(ref, f.bytes()).ok, 1);
    EXPECT_EQ(img.pixels(), ref.pixels());
}

TEST(JpegRestart, UndefinedHuffmanTableIsFatal) {
    for (int slot : {2, 5}) {
        Frame f = random_frame(16, 16, 1, 1, 1);
        f.comps[2].ta = (uint8_t)slot; // no AC table 2; 5 is no table number
        Bytes b = f.header();
        b.insert(b.end(), 32, 0);
        Image img;
        Result r = decode(img, b);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.fatal, "EXIT: Use of undefined Huffman table!") << slot;
    }
}

// ---------------------------------------------------------------- inverse DCT

namespace {

// Dequantisation multipliers that DCTSetup makes from one quantisation table.
std::array<int32_t, 64> multipliers(const jpegw::Table64 &q, bool fast) {
    jpg::jpeg_state st;
    jpg::jpeg_component c{};
    st.numScan = 1;
    jpg::jpeg_component *comp = static_cast<jpg::jpeg_component *>(m_Alloc(sizeof(jpg::jpeg_component)));
    *comp = c;
    st.comp[0] = st.scan[0] = comp;
    st.quant[0] = static_cast<uint32_t *>(m_Alloc(64 * sizeof(uint32_t)));
    for (int k = 0; k < 64; ++k)
        st.quant[0][k] = q[k];
    st.fastDct = fast;
    EXPECT_EQ(jpg::DCTSetup(&st), 1);
    std::array<int32_t, 64> m;
    std::copy(comp->dequant, comp->dequant + 64, m.begin());
    return m;
}

using IdctFn = void (*)(ptrdiff_t, ptrdiff_t, const int32_t *, const int32_t *, uint8_t *);

std::array<uint8_t, 64> run_idct(IdctFn fn, const std::array<int32_t, 64> &dq, const Block &b) {
    std::array<uint8_t, 64> out{};
    int32_t coef[64];
    std::copy(b.begin(), b.end(), coef);
    fn(1, 8, dq.data(), coef, out.data());
    return out;
}

// Floating-point inverse DCT of dequantised coefficients (natural order).
std::array<double, 64> float_idct(const std::array<double, 64> &F) {
    std::array<double, 64> out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                    s += cu * cv * F[v * 8 + u] * cos((2 * x + 1) * u * M_PI / 16) * cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = s / 4;
        }
    return out;
}
// Halves round up, as the integer transform's final shift does.
int to_sample(double v) { return std::max(0, std::min(255, (int)floor(v + 0.5 + 1e-9) + 128)); }

} // namespace

TEST(JpegIdct, AanScaleTableIsTheFormula) {
    const int16_t *t = jpg::aan_scale_table();
    auto f = [](int k) { return k == 0 ? 1.0 : M_SQRT2 * cos(k * M_PI / 16); };
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(t[u * 8 + v], (int16_t)lround(16384 * f(u) * f(v))) << u << "," << v;
}

TEST(JpegIdct, DcOnlyBlocksAndWrapAround) {
    struct Case {
        int dc;
        uint8_t sample;
    };
    const Case cases[] = {{80, 138}, {0, 128}, {-8, 127}, {2000, 255}, {-2000, 0}, {-5000, 255}, {5000, 0}};
    for (bool fast : {false, true}) {
        auto dq = multipliers(jpegw::flat_table(1), fast);
        for (const Case &c : cases) {
            Block b{};
            b[0] = c.dc;
            auto out = run_idct(fast ? jpg::idct_fast : jpg::idct_accurate, dq, b);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(out[i], c.sample) << "fast " << fast << " dc " << c.dc;
            EXPECT_EQ(jpg::dc_only_sample(fast, c.dc, dq[0]), c.sample) << "fast " << fast << " dc " << c.dc;
        }
    }
}

TEST(JpegIdct, AccurateMatchesFloatForEverySingleCoefficient) {
    // Exact wherever the float value is not within 0.01 of a rounding
    // boundary; the 13-bit constants decide the few near-halves (4.506
    // becomes 4 at some positions of coefficient 10, as libjpeg's integer
    // transform gives too), and those stay within one level.
    auto dq = multipliers(jpegw::flat_table(1), false);
    int nearHalves = 0;
    for (int n = 0; n < 64; ++n) {
        Block b{};
        b[n] = 100;
        std::array<double, 64> F{};
        F[n] = 100;
        auto ref = float_idct(F);
        auto out = run_idct(jpg::idct_accurate, dq, b);
        for (int i = 0; i < 64; ++i) {
            double frac = ref[i] - floor(ref[i]);
            if (fabs(frac - 0.5) < 0.01) {
                ++nearHalves;
                ASSERT_LE(abs(out[i] - to_sample(ref[i])), 1) << "coefficient " << n << " sample " << i;
            } else {
                ASSERT_EQ(out[i], to_sample(ref[i])) << "coefficient " << n << " sample " << i;
            }
        }
    }
    EXPECT_LT(nearHalves, 64 * 64 / 8); // most samples are checked exactly
}

TEST(JpegIdct, FastStaysWithinSixLevelsOfFloat) {
    auto dq = multipliers(jpegw::flat_table(16), true);
    for (int n = 0; n < 64; ++n) {
        Block b{};
        b[n] = 8;
        std::array<double, 64> F{};
        F[n] = 8 * 16;
        auto ref = float_idct(F);
        auto out = run_idct(jpg::idct_fast, dq, b);
        for (int i = 0; i < 64; ++i)
            ASSERT_LE(abs(out[i] - to_sample(ref[i])), 6) << "coefficient " << n << " sample " << i;
    }
}

TEST(JpegIdct, FastMultiplierOfOneAtSevenSevenIsZero) {
    auto dq = multipliers(jpegw::flat_table(1), true);
    EXPECT_EQ(dq[63], 0); // 1 x 1247 >> 12
    EXPECT_EQ(dq[0], 4);  // two fractional bits
    auto acc = multipliers(jpegw::flat_table(1), false);
    EXPECT_EQ(acc[63], 1);
}

TEST(JpegIdct, MultipliersAreInNaturalOrder) {
    jpegw::Table64 q;
    for (int k = 0; k < 64; ++k)
        q[k] = (uint16_t)(k + 1); // zig-zag index + 1
    auto dq = multipliers(q, false);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(dq[jpegw::kZigzag[k]], k + 1);
}

// ---------------------------------------------------------------- SIMD against scalar

namespace {

// Blocks that exercise the zero-column and zero-row shortcuts, typical
// values and values that overflow 32 bits in the transforms.
std::vector<Block> probe_blocks(std::mt19937 &rng, int count) {
    std::vector<Block> out;
    std::uniform_int_distribution<int> kind(0, 6), small(-64, 64), big(-40000, 40000), pos(0, 63), cnt(1, 12);
    std::uniform_int_distribution<uint32_t> any;
    for (int i = 0; i < count; ++i) {
        Block b{};
        switch (kind(rng)) {
        case 0: // DC and the first row only: zero columns below it
            b[0] = small(rng) * 16;
            for (int c = 1; c < 8; ++c)
                b[c] = small(rng);
            break;
        case 1: // first column only: zero rows
            for (int r = 0; r < 8; ++r)
                b[r * 8] = small(rng) * 4;
            break;
        case 2:
            for (int n = cnt(rng); n > 0; --n)
                b[pos(rng)] = small(rng);
            break;
        case 3:
            for (int n = cnt(rng); n > 0; --n)
                b[pos(rng)] = big(rng);
            break;
        case 4: // anything at all
            for (int &v : b)
                v = (int)any(rng);
            break;
        case 5: // a large DC alone: zero rows whose DC overflows when shifted by 13
            b[0] = big(rng) * 64;
            break;
        default:
            for (int &v : b)
                v = small(rng) / 8;
        }
        out.push_back(b);
    }
    return out;
}

} // namespace

TEST(JpegSimd, InverseDctsMatchScalar) {
    const jpg::jpeg_kernels *avx2 = jpg::avx2_kernels();
    if (!avx2)
        GTEST_SKIP() << "this CPU has no AVX2";
    const jpg::jpeg_kernels &scalar = jpg::scalar_kernels();
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> q(1, 255);
    std::uniform_int_distribution<uint32_t> any;
    for (int round = 0; round < 40; ++round) {
        jpegw::Table64 table;
        for (auto &v : table)
            v = (uint16_t)(round % 4 == 3 ? (any(rng) & 0xFFFF) : q(rng));
        for (bool fast : {false, true}) {
            auto dq = multipliers(table, fast);
            for (const Block &b : probe_blocks(rng, 60)) {
                int32_t coef[64];
                std::copy(b.begin(), b.end(), coef);
                uint8_t want[8 * 11], got[8 * 11]; // stride 11: rows apart
                memset(want, 0xEE, sizeof(want));
                memset(got, 0xEE, sizeof(got));
                (fast ? scalar.idct_fast8 : scalar.idct_accurate8)(dq.data(), coef, want, 11);
                (fast ? avx2->idct_fast8 : avx2->idct_accurate8)(dq.data(), coef, got, 11);
                ASSERT_EQ(memcmp(want, got, sizeof(want)), 0) << "fast " << fast << " round " << round;
            }
        }
    }
}

TEST(JpegSimd, RowKernelsMatchScalar) {
    const jpg::jpeg_kernels *avx2 = jpg::avx2_kernels();
    if (!avx2)
        GTEST_SKIP() << "this CPU has no AVX2";
    const jpg::jpeg_kernels &scalar = jpg::scalar_kernels();
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t n : {8u, 16u, 24u, 40u, 64u, 200u, 1000u}) {
        std::vector<uint8_t> a(n + 64), b(n + 64), c(n + 64);
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = (uint8_t)byte(rng);
            b[i] = (uint8_t)byte(rng);
            c[i] = (uint8_t)byte(rng);
        }
        const uint8_t *s = a.data() + 16; // s[-1] readable
        std::vector<uint8_t> want(2 * n + 64), got(2 * n + 64);
        scalar.h2_smooth(s, n, want.data());
        avx2->h2_smooth(s, n, got.data());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2 * n, got.begin())) << "h2_smooth " << n;
        scalar.h2_fast(s, n, want.data());
        avx2->h2_fast(s, n, got.data());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2 * n, got.begin())) << "h2_fast " << n;
        for (int round : {1, 2}) {
            scalar.v2_smooth(a.data(), b.data(), want.data(), n, round);
            avx2->v2_smooth(a.data(), b.data(), got.data(), n, round);
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, got.begin())) << "v2_smooth " << n;
        }
        for (uint32_t m : {n, n + 5}) { // interleave writes exactly 3 m bytes
            std::vector<uint8_t> w(3 * m + 8, 0xEE), g(3 * m + 8, 0xEE);
            scalar.interleave3(a.data(), b.data(), c.data(), w.data(), m);
            avx2->interleave3(a.data(), b.data(), c.data(), g.data(), m);
            EXPECT_EQ(w, g) << "interleave3 " << m;
            EXPECT_EQ(g[3 * m], 0xEE);
        }
    }
}

TEST(JpegSimd, WholeFilesDecodeTheSameWithEitherKernels) {
    const jpg::jpeg_kernels *avx2 = jpg::avx2_kernels();
    if (!avx2)
        GTEST_SKIP() << "this CPU has no AVX2";
    struct Sampling {
        int h, v;
    };
    for (Sampling s : {Sampling{1, 1}, Sampling{2, 2}, Sampling{2, 1}, Sampling{1, 2}, Sampling{3, 1}, Sampling{4, 2}}) {
        Frame f = random_frame(53, 37, s.h, s.v, 5);
        Bytes data = f.bytes();
        for (int mode = 0; mode < 4; ++mode) {
            Image a, b;
            jpg::use_kernels(&jpg::scalar_kernels());
            Result ra = decode(a, data, mode & 1, mode & 2);
            jpg::use_kernels(avx2);
            Result rb = decode(b, data, mode & 1, mode & 2);
            jpg::use_kernels(nullptr);
            ASSERT_EQ(ra.ok, 1);
            ASSERT_EQ(rb.ok, 1);
            size_t bytes = (size_t)a.rec.LineWidth * ((a.rec.Height + 8 * s.v - 1) / (8 * s.v) * 8 * s.v) * 3;
            EXPECT_EQ(memcmp(a.rec.pBitmap, b.rec.pBitmap, bytes), 0) << s.h << "x" << s.v << " mode " << mode;
        }
    }
}
