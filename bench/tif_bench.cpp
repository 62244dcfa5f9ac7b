// TIFF decode time of the benchmark photograph (6000x3216) held in memory:
// LZW with horizontal differencing, PackBits and uncompressed strips, without
// the file reading and output that the peer comparison also times.  The files
// are the ones `scripts/bench TIFF` makes in bench/corpus/.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine.h"

namespace {

int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **ppBitmap) {
    *ppBitmap = static_cast<uint8_t *>(calloc(1, (size_t)components * img->LineWidth * img->Height + 3));
    return *ppBitmap != nullptr;
}
void free_bitmap(uint32_t, uint8_t *bitmap) { free(bitmap); }

std::vector<uint8_t> corpus_file(const char *name) {
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of('/') + 1) + "corpus/" + name;
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void BM_TiffDecode(benchmark::State &state, const char *name) {
    std::vector<uint8_t> file = corpus_file(name);
    if (file.empty()) {
        state.SkipWithError("bench/corpus has no such file: run scripts/bench TIFF first");
        return;
    }
    static char errName[40], errText[80];
    PXINITDLL(nullptr, errName, errText, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int64_t pixelBytes = 0;
    for (auto _ : state) {
        RI_IMAGE img{};
        snprintf(img.FileName, sizeof(img.FileName), "%s", name);
        img.pStream = file.data();
        img.StreamSize = (uint32_t)file.size();
        img.BitmapAllocProc = alloc_bitmap;
        img.BitmapFreeProc = free_bitmap;
        if (!RI_DECODESTREAM(&img)) {
            state.SkipWithError(errText);
            return;
        }
        benchmark::DoNotOptimize(img.pBitmap);
        free_bitmap(img.Components, img.pBitmap);
        if (img.pComment)
            M_FREE(img.pComment);
        pixelBytes = (int64_t)img.Width * img.Height * 3;
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes); // decoded bytes
}
BENCHMARK_CAPTURE(BM_TiffDecode, lzw_predictor, "photo-lzw2.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode, packbits, "photo-packbits.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode, uncompressed, "photo-none.tif")->Unit(benchmark::kMillisecond);

} // namespace
