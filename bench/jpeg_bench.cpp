// JPEG decoder stages: whole decodes from memory into a bitmap that stays
// mapped (so page faults of a fresh bitmap are not counted), the entropy
// decoder alone, and the inverse DCT and row kernels, scalar and AVX2.
//
// Input: the benchmark corpus photo made by scripts/bench when it is there
// (bench/corpus/photo-q90-*.jpg), otherwise ../shared/bench/photo.jpg.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "pxdecode.h"

namespace {

// This is the directory of this source file as compiled, from __FILE__ up to its last '/'. With no
// '/', rfind gives npos and the whole string is kept.
std::string here() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}

// The file is read in 64 KiB chunks. A missing or unreadable file gives an empty vector, which
// callers treat as absent input.
std::vector<uint8_t> load(const std::string &path) {
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// The corpus file comes first, e.g. kind "420" gives here()/corpus/photo-q90-420.jpg. The shared
// photo is the fallback, and it is the same file for every kind.
std::vector<uint8_t> input(const char *kind) {
    std::vector<uint8_t> d = load(here() + "/corpus/photo-q90-" + kind + ".jpg");
    if (d.empty())
        d = load(here() + "/../../shared/bench/photo.jpg");
    return d;
}

// One bitmap reused by every decode of a benchmark.
std::vector<uint8_t> g_bitmap;
// g_bitmap grows only when a larger size is asked for and never shrinks. After the first decode,
// every decode therefore gets the same already-touched memory. The size is components x LineWidth
// x Height + 3.
int32_t reuse_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **pp) {
    size_t size = (size_t)components * img->LineWidth * img->Height + 3;
    if (g_bitmap.size() < size)
        g_bitmap.assign(size, 0);
    *pp = g_bitmap.data();
    return 1;
}
// This must do nothing, because g_bitmap is reused by the next decode and is owned by the vector.
void keep_bitmap(uint32_t, uint8_t *) {}

void BM_Decode(benchmark::State &state, const char *kind, bool fastDct, bool fastUp) {
    std::vector<uint8_t> data = input(kind);
    if (data.empty()) {
        state.SkipWithError("no input photo");
        return;
    }
    // These buffers are static so that PXINITDLL can keep writing error name and text into them.
    // The text is what SkipWithError shows when a decode fails.
    static char name[40], text[80];
    PXINITDLL(nullptr, name, text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    uint64_t pixels = 0;
    for (auto _ : state) {
        // A zeroed record is built each iteration. Only the input bytes and the bitmap memory
        // carry over.
        RI_IMAGE img{};
        snprintf(img.FileName, sizeof(img.FileName), "photo.jpg");
        img.pStream = data.data();
        img.StreamSize = (uint32_t)data.size();
        img.BitmapAllocProc = reuse_bitmap;
        img.BitmapFreeProc = keep_bitmap;
        img.JPEGFastDCT = fastDct;
        img.JPEGFastUnsubsample = fastUp;
        if (!RI_DECODESTREAM(&img)) {
            state.SkipWithError(text);
            return;
        }
        // Keeps the size of the last decode. The counter below multiplies it by iterations, e.g.
        // 6000 x 4000 = 24e6 pixels per decode.
        pixels = (uint64_t)img.Width * img.Height;
        benchmark::DoNotOptimize(img.pBitmap);
    }
    // kIsRate divides the total by elapsed time, and with the 1e6 scale this gives megapixels per
    // second.
    state.counters["Mpixel/s"] = benchmark::Counter((double)pixels * (double)state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
// The capture arguments are the corpus kind, fastDct and fastUp. Only q90_420_fast turns both fast
// paths on.
BENCHMARK_CAPTURE(BM_Decode, q90_420, "420", false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, q90_420_fast, "420", true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, q90_444, "444", false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, q90_grey, "grey", false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, q90_420_rst, "420-rst", false, false)->Unit(benchmark::kMillisecond);

// The entropy decoder alone: every MCU of the 4:2:0 photo.
void BM_Entropy(benchmark::State &state) {
    std::vector<uint8_t> data = input("420");
    if (data.empty()) {
        state.SkipWithError("no input photo");
        return;
    }
    for (auto _ : state) {
        // The decoder state is set up by hand in the same order as a decode: frame header, scan
        // header, then setup. Any failure skips the benchmark.
        jpg::jpeg_state st;
        RI_IMAGE img{};
        st.in = ByteReader(data.data(), data.size());
        st.image = &img;
        st.commentSlot = &img.pComment;
        if (!jpg::get_sof(&st) || !jpg::read_scan_header(&st) || !jpg::initial_setup(&st)) {
            state.SkipWithError("header");
            return;
        }
        // Builds one membership entry per block of an MCU, naming its component. With components
        // of 2x2, 1x1 and 1x1, this gives 6 entries: 0, 0, 0, 0, 1, 2.
        st.blocksPerMCU = 0;
        for (int i = 0; i < st.numScan; ++i)
            for (int b = 0; b < st.scan[i]->h * st.scan[i]->v; ++b)
                st.mcuMembership[st.blocksPerMCU++] = i;
        // These are ceiling divisions over the MCU size, e.g. width 6000 with maxH 2 gives (6000 +
        // 15) / 16 = 375 MCUs per row.
        st.mcusPerRow = (st.width + 8 * st.maxH - 1) / (8 * st.maxH);
        st.mcuRows = (st.height + 8 * st.maxV - 1) / (8 * st.maxV);
        // Room for eight huff_lookup tables is taken from the engine heap before start_scan.
        st.lookups = static_cast<jpg::huff_lookup *>(m_Alloc(8 * sizeof(jpg::huff_lookup)));
        jpg::start_scan(&st);
        // Holds the coefficients of one MCU, 64 per block, overwritten by each decode_mcu call.
        alignas(32) int32_t blocks[64 * jpg::kMaxBlocksPerMCU];
        for (uint64_t m = 0; m < (uint64_t)st.mcusPerRow * st.mcuRows; ++m)
            jpg::decode_mcu(&st, blocks);
        benchmark::DoNotOptimize(blocks[0]);
        // A comment read from the header is freed so each iteration starts clean.
        if (img.pComment)
            m_Free(img.pComment);
    }
}
BENCHMARK(BM_Entropy)->Unit(benchmark::kMillisecond);

std::vector<int32_t> random_blocks(size_t count) {
    // The fixed seed 3 gives identical blocks on every run. Each block gets 1..16 writes of values
    // -60..60, all at positions 0..19. Repeated positions overwrite, so some blocks end up with
    // fewer non-zero values.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> val(-60, 60), pos(0, 63), n(1, 16);
    std::vector<int32_t> b(count * 64, 0);
    for (size_t i = 0; i < count; ++i)
        for (int k = n(rng); k > 0; --k)
            b[i * 64 + (size_t)pos(rng) % 20] = val(rng);
    return b;
}

void BM_Idct(benchmark::State &state, bool avx2, bool fast) {
    // avx2_kernels() can give null, which is why the null check below skips the AVX2 cases.
    const jpg::jpeg_kernels *k = avx2 ? jpg::avx2_kernels() : &jpg::scalar_kernels();
    if (!k) {
        state.SkipWithError("no AVX2");
        return;
    }
    constexpr size_t kBlocks = 1024;
    std::vector<int32_t> blocks = random_blocks(kBlocks);
    // A flat dequantisation table: every coefficient is scaled by 3.
    std::vector<int32_t> dq(64, 3);
    std::vector<uint8_t> out(kBlocks * 64);
    auto fn = fast ? k->idct_fast8 : k->idct_accurate8;
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; ++i)
            fn(dq.data(), blocks.data() + 64 * i, out.data() + 64 * i, 8);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are blocks: 1024 inverse DCTs per iteration.
    state.SetItemsProcessed((int64_t)(state.iterations() * kBlocks));
}
BENCHMARK_CAPTURE(BM_Idct, accurate_scalar, false, false);
BENCHMARK_CAPTURE(BM_Idct, accurate_avx2, true, false);
BENCHMARK_CAPTURE(BM_Idct, fast_scalar, false, true);
BENCHMARK_CAPTURE(BM_Idct, fast_avx2, true, true);

// One 6000-pixel row: horizontal and vertical smoothing, interleaving.
void BM_Rows(benchmark::State &state, bool avx2) {
    const jpg::jpeg_kernels *k = avx2 ? jpg::avx2_kernels() : &jpg::scalar_kernels();
    if (!k) {
        state.SkipWithError("no AVX2");
        return;
    }
    constexpr uint32_t W = 6000;
    // Each row has 64 bytes of padding past W and a constant value per buffer. h2_smooth reads W/2
    // samples starting 16 bytes into a.
    std::vector<uint8_t> a(W + 64, 90), b(W + 64, 160), c(W + 64, 30), out(3 * W + 64);
    for (auto _ : state) {
        k->h2_smooth(a.data() + 16, W / 2, b.data());
        k->v2_smooth(a.data(), b.data(), c.data(), W, 1);
        k->interleave3(a.data(), b.data(), c.data(), out.data(), W);
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes counted are the 3 x W = 18,000 interleaved output bytes.
    state.SetBytesProcessed((int64_t)(state.iterations() * 3 * W));
}
BENCHMARK_CAPTURE(BM_Rows, scalar, false);
BENCHMARK_CAPTURE(BM_Rows, avx2, true);

} // namespace
