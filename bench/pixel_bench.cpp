// Throughput of the pixel-row helpers next to memcpy of the same output size.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "pixel.h"

namespace {

// With kRows this gives 6000 x 64 = 384,000 pixels per iteration.
constexpr size_t kPixels = 6000; // one row of the benchmark photo
constexpr size_t kRows = 64;

// Byte i is i x 131 + 7 modulo 256, so neighbouring bytes differ and no row is constant.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

void BM_Memcpy(benchmark::State &state) {
    // Arg 1 or 3 copies 384,000 or 1,152,000 bytes, matching the output of the 8-bit and 24-bit
    // helpers.
    size_t bytes = kPixels * kRows * (size_t)state.range(0);
    auto src = pattern(bytes);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(3);

template <void (*Expand)(uint32_t, const uint8_t *, uint8_t *), int Bits>
void BM_Expand(benchmark::State &state) {
    // The source packs Bits bits per pixel, e.g. 750 bytes per row for Bits 1. The output is one
    // byte per pixel plus 8 spare bytes.
    auto src = pattern(kPixels * kRows * Bits / 8);
    std::vector<uint8_t> dst(kPixels * kRows + 8);
    for (auto _ : state) {
        for (size_t r = 0; r < kRows; ++r)
            Expand((uint32_t)kPixels, src.data() + r * kPixels * Bits / 8, dst.data() + r * kPixels);
        benchmark::DoNotOptimize(dst.data());
    }
    // Bytes written, one per pixel, so the result lines up with BM_Memcpy Arg(1).
    state.SetBytesProcessed((int64_t)(state.iterations() * kPixels * kRows)); // bytes written
}
BENCHMARK(BM_Expand<pix_Expand1, 1>)->Name("BM_Expand1");
BENCHMARK(BM_Expand<pix_Expand2, 2>)->Name("BM_Expand2");
BENCHMARK(BM_Expand<pix_Expand4, 4>)->Name("BM_Expand4");

void BM_BitPlanes(benchmark::State &state) {
    uint32_t planes = (uint32_t)state.range(0);
    // Each row holds kPixels / 8 bytes per plane: 3000 bytes for 4 planes and 6000 for 8.
    auto src = pattern(kPixels / 8 * planes * kRows);
    std::vector<uint8_t> dst(kPixels * kRows + 8);
    for (auto _ : state) {
        for (size_t r = 0; r < kRows; ++r)
            pix_BitPlanes(planes, kPixels, src.data() + r * kPixels / 8 * planes, dst.data() + r * kPixels);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kPixels * kRows));
}
BENCHMARK(BM_BitPlanes)->Arg(4)->Arg(8);

void BM_SwapRB(benchmark::State &state) {
    auto buf = pattern(kPixels * kRows * 3);
    for (auto _ : state) {
        // The swap runs in place over all rows as one span. Each iteration undoes the previous
        // one, so the work is the same every time.
        pix_SwapRB((uint32_t)(kPixels * kRows), buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kPixels * kRows * 3));
}
BENCHMARK(BM_SwapRB);

void BM_Planes3To24(benchmark::State &state) {
    // Only one row of planes exists, and it is converted into the same output kRows times.
    auto src = pattern(kPixels * 3);
    std::vector<uint8_t> dst(kPixels * 3 + 3);
    for (auto _ : state) {
        for (size_t r = 0; r < kRows; ++r)
            pix_Planes3To24((uint32_t)kPixels, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kPixels * kRows * 3));
}
BENCHMARK(BM_Planes3To24);

void BM_UnPack(benchmark::State &state) {
    // Alternating runs of 16 and literals of 16: a typical PackBits mix.
    std::vector<uint8_t> src;
    while (src.size() < kPixels * kRows) {
        // As a signed byte, 0xF1 is -15, which repeats the next byte 16 times. The count 15 is
        // followed by 16 literal bytes. Each group is 19 source bytes that give 32 output bytes.
        src.push_back(0xF1);
        src.push_back(0x55);
        src.push_back(15);
        for (int i = 0; i < 16; ++i)
            src.push_back((uint8_t)i);
    }
    std::vector<uint8_t> dst(kPixels * kRows);
    for (auto _ : state) {
        UnpackResult r = pix_UnPack((uint32_t)dst.size(), src.data(), src.size(), dst.data());
        benchmark::DoNotOptimize(r);
    }
    // Bytes counted are the output size, kPixels x kRows.
    state.SetBytesProcessed((int64_t)(state.iterations() * dst.size()));
}
BENCHMARK(BM_UnPack);

} // namespace
