// JPEG decoding against independent decoders and formulas: the accurate
// inverse DCT equals libjpeg-turbo's integer transform byte for byte on
// files made by cjpeg (greyscale through djpeg, unconverted YCbCr through
// Pillow, RGB frames through djpeg); the fast transform stays within the
// bounds of libjpeg's float transform; subsampled frames are checked
// against the upsampling formulas applied to component planes that djpeg
// decodes on its own.
#include <math.h>

#include <random>

#include "jpeg/jpeg.h"
#include "support/jpeg_writer.h"
#include "support/test_support.h"

using namespace pxtest;
using jpegw::Frame;

namespace {

// A picture with smooth gradients, fine texture, edges and noise.  Harsh:
// the edges are a 0/255 pattern, so every frequency and both clamping ends
// occur; otherwise they are milder, like a photograph's.
Bytes synth(uint32_t w, uint32_t h, uint32_t channels, unsigned seed, bool harsh = true) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-18, 18);
    Bytes out((size_t)w * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                double v = 128 + 90 * sin(x / (5.0 + c) + y / 9.0) * cos(y / (4.0 + 2 * c));
                if ((x / 11 + y / 7 + c) % 3 == 0)
                    v = harsh ? ((x + 3 * y) % 2 ? 255 : 0) : (x % 11 < 5 ? 200 : 60);
                v += noise(rng);
                out[((size_t)y * w + x) * channels + c] = (uint8_t)std::max(0.0, std::min(255.0, v));
            }
    return out;
}

int32_t decode_jpeg_file(Image &img, const std::string &path, bool fastDct = false, bool fastUp = false) {
    img.rec.JPEGFastDCT = fastDct;
    img.rec.JPEGFastUnsubsample = fastUp;
    return decode_stream(img, "t.jpg", read_file(path));
}

// Writes the test picture and encodes it with cjpeg and the given options.
std::string cjpeg(const TempDir &dir, const std::string &name, uint32_t w, uint32_t h, bool grey,
                  const std::string &options, unsigned seed, bool harsh = true) {
    std::string src = dir.file(name + (grey ? ".pgm" : ".ppm"));
    write_pnm(src, w, h, grey ? 1 : 3, synth(w, h, grey ? 1 : 3, seed, harsh));
    std::string out = dir.file(name + ".jpg");
    EXPECT_EQ(run("cjpeg " + options + " " + shq(src) + " > " + shq(out) + " 2>/dev/null"), 0) << options;
    return out;
}

Pnm djpeg(const TempDir &dir, const std::string &jpg, const std::string &options) {
    std::string out = jpg + ".ref.pnm";
    EXPECT_EQ(run("djpeg " + options + " -pnm " + shq(jpg) + " > " + shq(out)), 0);
    Pnm p;
    EXPECT_TRUE(read_pnm(out, p)) << out;
    (void)dir;
    return p;
}

struct FileCase {
    uint32_t w, h;
    const char *options;
};

std::string case_name(const FileCase &c) {
    return test_name(std::to_string(c.w) + "x" + std::to_string(c.h) + "_" + c.options);
}

// Sizes (odd ones, one pixel, less than one MCU), qualities, restart
// intervals in rows and in blocks, optimised tables.
const FileCase kFiles[] = {
    {1, 1, "-quality 75"},
    {7, 5, "-quality 50"},
    {17, 17, "-quality 90"},
    {33, 19, "-quality 10 -optimize"},
    {64, 48, "-quality 100"},
    {101, 67, "-quality 75 -restart 1"},
    {50, 41, "-quality 85 -restart 3B"},
    {48, 48, "-quality 95 -optimize -restart 2B"},
    {13, 77, "-quality 30 -smooth 20"},
};

} // namespace

class JpegExactGrey : public ::testing::TestWithParam<FileCase> {};

TEST_P(JpegExactGrey, EqualsLibjpegIntegerTransform) {
    PX_REQUIRE_TOOL("cjpeg");
    PX_REQUIRE_TOOL("djpeg");
    const FileCase &c = GetParam();
    TempDir dir;
    std::string jpg = cjpeg(dir, "g", c.w, c.h, true, c.options, c.w * 7 + c.h);
    Pnm ref = djpeg(dir, jpg, "-dct int -grayscale");
    Image img;
    ASSERT_EQ(decode_jpeg_file(img, jpg), 1) << err_text();
    ASSERT_EQ(img.rec.Width, ref.width);
    ASSERT_EQ(img.rec.Height, ref.height);
    EXPECT_EQ(img.pixels(), ref.data);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegExactGrey, ::testing::ValuesIn(kFiles),
                         [](const auto &info) { return case_name(info.param); });

namespace {

bool have_pillow() { return run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

// The YCbCr samples of a JPEG as libjpeg decodes them without colour
// conversion (Pillow's draft mode "YCbCr" at full size).
Bytes pillow_ycbcr(const TempDir &dir, const std::string &jpg) {
    std::string script = dir.file("ycc.py"), out = jpg + ".ycc";
    write_text(script, "import sys\n"
                       "from PIL import Image\n"
                       "im = Image.open(sys.argv[1])\n"
                       "im.draft('YCbCr', im.size)\n"
                       "assert im.mode == 'YCbCr' and im.size == Image.open(sys.argv[1]).size\n"
                       "open(sys.argv[2], 'wb').write(im.tobytes())\n");
    EXPECT_EQ(run("/usr/bin/python3 " + shq(script) + " " + shq(jpg) + " " + shq(out)), 0);
    return read_file(out);
}

} // namespace

class JpegExactColour : public ::testing::TestWithParam<FileCase> {};

TEST_P(JpegExactColour, UnsubsampledYCbCrEqualsLibjpeg) {
    PX_REQUIRE_TOOL("cjpeg");
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed for /usr/bin/python3";
    const FileCase &c = GetParam();
    TempDir dir;
    std::string jpg = cjpeg(dir, "c", c.w, c.h, false, std::string(c.options) + " -sample 1x1", c.w + 3 * c.h);
    Bytes ref = pillow_ycbcr(dir, jpg);
    Image img;
    ASSERT_EQ(decode_jpeg_file(img, jpg), 1) << err_text();
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_YCBCR);
    EXPECT_EQ(img.pixels(), ref);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegExactColour, ::testing::ValuesIn(kFiles),
                         [](const auto &info) { return case_name(info.param); });

TEST(JpegExactColour, RgbFrameEqualsLibjpegWithBlueFirst) {
    PX_REQUIRE_TOOL("cjpeg");
    PX_REQUIRE_TOOL("djpeg");
    TempDir dir;
    for (const char *options : {"-rgb -sample 1x1 -quality 90", "-rgb -sample 1x1 -quality 60 -restart 1"}) {
        std::string jpg = cjpeg(dir, "rgb", 45, 31, false, options, 17);
        Pnm ref = djpeg(dir, jpg, "-dct int");
        Image img;
        ASSERT_EQ(decode_jpeg_file(img, jpg), 1) << err_text();
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        Bytes got = img.pixels();
        for (size_t i = 0; i + 2 < got.size(); i += 3)
            std::swap(got[i], got[i + 2]);
        EXPECT_EQ(got, ref.data) << options;
    }
}

TEST(JpegExactColour, LumaOfSubsampledFilesEqualsLibjpeg) {
    PX_REQUIRE_TOOL("cjpeg");
    PX_REQUIRE_TOOL("djpeg");
    TempDir dir;
    for (const char *sampling : {"2x2", "2x1", "1x2", "3x1", "4x2", "1x4"}) {
        std::string jpg = cjpeg(dir, "s", 61, 43, false, std::string("-quality 80 -restart 1 -sample ") + sampling, 23);
        Pnm ref = djpeg(dir, jpg, "-dct int -grayscale");
        for (bool fastUp : {false, true}) {
            Image img;
            ASSERT_EQ(decode_jpeg_file(img, jpg, false, fastUp), 1) << err_text();
            Bytes px = img.pixels(), luma;
            for (size_t i = 0; i < px.size(); i += 3)
                luma.push_back(px[i]);
            EXPECT_EQ(luma, ref.data) << sampling;
        }
    }
}

TEST(JpegExactGrey, FastTransformStaysWithinBoundsOfFloat) {
    // The fast multipliers are truncated, not rounded, so the error grows
    // with fine quantisation of strong high frequencies (a 0/255 pattern at
    // quality 95 is off by 20 levels and more); on photograph-like content
    // up to quality 90 it keeps within the 6 levels of a single coefficient.
    PX_REQUIRE_TOOL("cjpeg");
    PX_REQUIRE_TOOL("djpeg");
    TempDir dir;
    for (int quality : {30, 50, 75, 90}) {
        std::string jpg = cjpeg(dir, "f", 96, 80, true, "-quality " + std::to_string(quality), 31, false);
        Pnm ref = djpeg(dir, jpg, "-dct float");
        Image img;
        ASSERT_EQ(decode_jpeg_file(img, jpg, true), 1);
        Bytes px = img.pixels();
        ASSERT_EQ(px.size(), ref.data.size());
        int worst = 0;
        long total = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            int d = abs(px[i] - ref.data[i]);
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LE(worst, 6) << "quality " << quality;
        EXPECT_LT((double)total / (double)px.size(), 1.5) << "quality " << quality;
    }
}

// ---------------------------------------------------------------- upsampling

namespace {

struct Plane {
    uint32_t w = 0, h = 0;
    Bytes s;
    uint8_t at(uint32_t x, uint32_t y) const { return s[(size_t)y * w + x]; }
};

// The upsampling rules applied literally and in place to a bitmap of
// padded width W whose component samples stand at pixel (a k, b j).
struct PartUpsampler {
    Bytes bm;
    uint32_t W, H;
    uint8_t &px(uint32_t x, uint32_t y, int c) { return bm[((size_t)y * W + x) * 3 + c]; }

    void smooth_h2(int c, int b) {
        uint32_t K = W / 2;
        for (uint32_t y = 0; y < H; y += b) {
            std::vector<int> s(K);
            for (uint32_t k = 0; k < K; ++k)
                s[k] = px(2 * k, y, c);
            px(0, y, c) = (uint8_t)s[0];
            px(1, y, c) = (uint8_t)((3 * s[0] + s[1] + 1) >> 2);
            for (uint32_t k = 1; k + 1 < K; ++k) {
                px(2 * k, y, c) = (uint8_t)((3 * s[k] + s[k - 1] + 2) >> 2);
                px(2 * k + 1, y, c) = (uint8_t)((3 * s[k] + s[k + 1] + 1) >> 2);
            }
            px(2 * K - 2, y, c) = (uint8_t)((3 * s[K - 1] + s[K - 2] + 2) >> 2);
            px(2 * K - 1, y, c) = (uint8_t)s[K - 1];
        }
    }
    void smooth_v2(int c) {
        uint32_t J = H / 2;
        for (uint32_t x = 0; x < W; ++x) {
            std::vector<int> s(J);
            for (uint32_t j = 0; j < J; ++j)
                s[j] = px(x, 2 * j, c);
            px(x, 0, c) = (uint8_t)s[0];
            px(x, 1, c) = (uint8_t)((3 * s[0] + s[1] + 2) >> 2);
            for (uint32_t j = 1; j + 1 < J; ++j) {
                px(x, 2 * j, c) = (uint8_t)((s[j - 1] + 3 * s[j] + 1) >> 2);
                px(x, 2 * j + 1, c) = (uint8_t)((3 * s[j] + s[j + 1] + 2) >> 2);
            }
            px(x, 2 * J - 2, c) = (uint8_t)((s[J - 2] + 3 * s[J - 1] + 1) >> 2);
            px(x, 2 * J - 1, c) = (uint8_t)s[J - 1];
        }
    }
    void replicate_h(int c, int a, int b) {
        for (uint32_t y = 0; y < H; y += b)
            for (uint32_t k = 0; k < W / a; ++k)
                for (int i = 1; i < a; ++i)
                    px(a * k + i, y, c) = px(a * k, y, c);
    }
    void replicate_v(int c, int b) {
        for (uint32_t y = 0; y < H; y += b)
            for (int i = 1; i < b; ++i)
                for (uint32_t x = 0; x < W; ++x)
                    px(x, y + i, c) = px(x, y, c);
    }
    void component(int c, int a, int b, bool fast) {
        if (a == 1 && b == 1)
            return;
        if (a == 2 && b == 2) {
            if (fast) {
                replicate_h(c, 2, 2);
                replicate_v(c, 2);
            } else {
                smooth_h2(c, 2);
                smooth_v2(c);
            }
            return;
        }
        if (a == 2)
            fast ? replicate_h(c, 2, b) : smooth_h2(c, b);
        else if (a > 2)
            replicate_h(c, a, b);
        if (b == 2)
            fast ? replicate_v(c, 2) : smooth_v2(c);
        else if (b > 2)
            replicate_v(c, b);
    }
};

// A frame with Y of factors (yh, yv) and chroma (ch, cv) filled with
// random blocks; the quantisation tables are coarse enough for clamping.
Frame sampled_frame(uint32_t w, uint32_t h, int yh, int yv, int ch, int cv, unsigned seed) {
    Frame f;
    f.width = w;
    f.height = h;
    jpegw::Component y, cb, cr;
    y.h = (uint8_t)yh;
    y.v = (uint8_t)yv;
    cb.id = 2;
    cr.id = 3;
    cb.h = cr.h = (uint8_t)ch;
    cb.v = cr.v = (uint8_t)cv;
    cb.tq = cr.tq = 1;
    cb.td = cb.ta = cr.td = cr.ta = 1;
    f.comps = {y, cb, cr};
    f.quant = {{0, jpegw::flat_table(6)}, {1, jpegw::flat_table(9)}};
    f.layout();
    std::mt19937 rng(seed);
    for (auto &c : f.comps)
        jpegw::fill_random(c, rng, 8, 60);
    return f;
}

} // namespace

struct SamplingCase {
    int yh, yv, ch, cv;
    uint32_t w, h;
};

class JpegUpsampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(JpegUpsampling, FollowsTheFormulasOnLibjpegPlanes) {
    PX_REQUIRE_TOOL("djpeg");
    const SamplingCase &sc = GetParam();
    Frame f = sampled_frame(sc.w, sc.h, sc.yh, sc.yv, sc.ch, sc.cv, sc.w * 31 + sc.yh);
    TempDir dir;
    // Each component's samples, decoded by djpeg from a greyscale file with
    // the same blocks.
    Plane planes[3];
    for (int c = 0; c < 3; ++c) {
        std::string path = dir.file("plane" + std::to_string(c) + ".jpg");
        write_file(path, jpegw::grey_of(f, f.comps[c]).bytes());
        Pnm p = djpeg(dir, path, "-dct int");
        planes[c] = Plane{p.width, p.height, p.data};
    }
    const int maxH = std::max(sc.yh, sc.ch), maxV = std::max(sc.yv, sc.cv);
    const uint32_t W = f.mcusPerRow() * 8 * maxH, H = f.mcuRows() * 8 * maxV;
    Bytes data = f.bytes();
    for (bool fast : {false, true}) {
        PartUpsampler ref{Bytes((size_t)W * H * 3, 0), W, H};
        for (int c = 0; c < 3; ++c) {
            int a = maxH / (c ? sc.ch : sc.yh), b = maxV / (c ? sc.cv : sc.yv);
            ASSERT_EQ(planes[c].w * a, W);
            ASSERT_EQ(planes[c].h * b, H);
            for (uint32_t j = 0; j < planes[c].h; ++j)
                for (uint32_t k = 0; k < planes[c].w; ++k)
                    ref.px(a * k, b * j, c) = planes[c].at(k, j);
            ref.component(c, a, b, fast);
        }
        Image img;
        img.rec.JPEGFastUnsubsample = fast;
        ASSERT_EQ(decode_stream(img, "t.jpg", data), 1) << err_text();
        ASSERT_EQ(img.rec.LineWidth, W);
        // The whole padded bitmap, padding rows and columns included.
        EXPECT_EQ(Bytes(img.rec.pBitmap, img.rec.pBitmap + ref.bm.size()), ref.bm) << (fast ? "fast" : "smooth");
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, JpegUpsampling,
                         ::testing::Values(SamplingCase{2, 2, 1, 1, 37, 29},  // 4:2:0
                                           SamplingCase{2, 1, 1, 1, 41, 17},  // 4:2:2
                                           SamplingCase{1, 2, 1, 1, 23, 35},  // 4:4:0
                                           SamplingCase{3, 1, 1, 1, 50, 9},   // 3x1
                                           SamplingCase{2, 2, 2, 1, 33, 33},  // chroma 2x1: vertical only
                                           SamplingCase{4, 1, 1, 1, 70, 8},   // 4:1:1
                                           SamplingCase{1, 4, 1, 1, 8, 70},   // replication down
                                           SamplingCase{4, 2, 1, 1, 64, 20},  // a = 4 with b = 2
                                           SamplingCase{4, 1, 2, 1, 40, 12},  // a = 2 from maxH = 4
                                           SamplingCase{2, 4, 1, 1, 17, 40}), // a = 2, b = 4
                         [](const auto &info) {
                             const SamplingCase &c = info.param;
                             char name[32];
                             snprintf(name, sizeof(name), "Y%dx%d_C%dx%d", c.yh, c.yv, c.ch, c.cv);
                             return std::string(name);
                         });

TEST(JpegUpsampling, RowKernelsOnTheDocumentedRows) {
    std::vector<const jpg::jpeg_kernels *> kernels = {&jpg::scalar_kernels()};
    if (jpg::avx2_kernels())
        kernels.push_back(jpg::avx2_kernels());
    for (const jpg::jpeg_kernels *k : kernels) {
        // Samples 10, 20, ..., 80 with the edge samples repeated outside.
        uint8_t s[8 + 32] = {10};
        for (int i = 0; i < 8; ++i)
            s[1 + i] = (uint8_t)(10 * (i + 1));
        s[9] = 80;
        uint8_t out[16 + 32];
        k->h2_smooth(s + 1, 8, out);
        EXPECT_EQ(Bytes(out, out + 16), Bytes({10, 12, 18, 22, 28, 32, 38, 42, 48, 52, 58, 62, 68, 72, 78, 80}))
            << k->name;
        k->h2_fast(s + 1, 8, out);
        EXPECT_EQ(Bytes(out, out + 4), Bytes({10, 10, 20, 20})) << k->name;
        // Vertically the even row rounds with 1, the odd row with 2.
        uint8_t a[32], c[32];
        memset(a, 1, sizeof(a));
        memset(c, 2, sizeof(c));
        k->v2_smooth(a, c, out, 16, 1); // (1 + 6 + 1) >> 2 = 2
        EXPECT_EQ(out[0], 2) << k->name;
        memset(a, 0, sizeof(a));
        memset(c, 1, sizeof(c));
        k->v2_smooth(a, c, out, 16, 1); // (0 + 3 + 1) >> 2 = 1
        EXPECT_EQ(out[5], 1) << k->name;
        memset(c, 2, sizeof(c));
        k->v2_smooth(a, c, out, 16, 2); // (0 + 6 + 2) >> 2 = 2; with 1 it is 1
        EXPECT_EQ(out[15], 2) << k->name;
    }
}

TEST(JpegUpsampling, EachOptionSwitchesOnlyItsOwnStage) {
    Frame f = sampled_frame(48, 32, 2, 2, 1, 1, 99);
    Bytes data = f.bytes();
    Bytes px[2][2]; // [fast DCT][fast upsampling]
    for (int dct = 0; dct < 2; ++dct)
        for (int up = 0; up < 2; ++up) {
            Image img;
            img.rec.JPEGFastDCT = dct;
            img.rec.JPEGFastUnsubsample = up;
            ASSERT_EQ(decode_stream(img, "t.jpg", data), 1);
            px[dct][up] = img.pixels();
        }
    auto plane = [](const Bytes &p, int c, bool samplesOnly) {
        Bytes out;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 48; ++x)
                if (!samplesOnly || (x % 2 == 0 && y % 2 == 0))
                    out.push_back(p[(y * 48 + x) * 3 + c]);
        return out;
    };
    for (int dct = 0; dct < 2; ++dct) {
        // Luma does not depend on the upsampling option; chroma does.
        EXPECT_EQ(plane(px[dct][0], 0, false), plane(px[dct][1], 0, false));
        EXPECT_NE(plane(px[dct][0], 1, false), plane(px[dct][1], 1, false));
    }
    // The transform option changes luma and the chroma samples (which fast
    // upsampling keeps at their places).
    EXPECT_NE(plane(px[0][0], 0, false), plane(px[1][0], 0, false));
    EXPECT_NE(plane(px[0][1], 1, true), plane(px[1][1], 1, true));
}
