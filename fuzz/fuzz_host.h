// The fuzz targets' engine host: error buffers, a message procedure that
// throws on fatal exits, and a bitmap allocator that refuses large bitmaps so
// that huge claimed dimensions fail quickly and cleanly.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pxdecode.h"

namespace fuzzhost {

struct Quit {};

// A private folder made once per process for the files a target writes.
inline std::string temp_folder(const char *prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    return tmpl;
}

inline void write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}
inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    write_file(path, bytes.data(), bytes.size());
}

inline char g_errName[40];
inline char g_errText[80];

inline void message_proc(const char *, const char *caption) {
    if (caption && strcmp(caption, "QUIT!") == 0)
        throw Quit{};
}

// Bitmaps above 1 MB are refused (the decoder then fails with its
// "Couldn't alloc bitmap memory"); the engine's own limit is 2 GB.
inline int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **pp) {
    uint64_t size = (uint64_t)components * img->LineWidth * img->Height + 3;
    if (size > (uint64_t(1) << 20))
        return 0;
    *pp = static_cast<uint8_t *>(calloc(1, (size_t)size));
    return *pp != nullptr;
}

inline void free_bitmap(uint32_t, uint8_t *bitmap) { free(bitmap); }

inline void init() {
    static bool done = false;
    if (!done) {
        PXINITDLL(message_proc, g_errName, g_errText, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        done = true;
    }
}

// An image record that releases its bitmap and comment.
struct Image {
    RI_IMAGE rec{};
    explicit Image(const char *fileName) {
        strncpy(rec.FileName, fileName, sizeof(rec.FileName) - 1);
        rec.BitmapAllocProc = alloc_bitmap;
        rec.BitmapFreeProc = free_bitmap;
    }
    ~Image() {
        if (rec.pBitmap)
            free_bitmap(rec.Components, rec.pBitmap);
        if (rec.pComment)
            M_FREE(rec.pComment);
    }
};

// Reads every pixel of a decoded image, so that the sanitizers see a
// bitmap smaller than its record claims.
inline uint32_t touch_pixels(const RI_IMAGE &img) {
    if (!img.pBitmap)
        return 0;
    uint32_t sum = 0;
    size_t stride = (size_t)img.LineWidth * img.Components;
    for (uint32_t y = 0; y < img.Height; ++y)
        for (size_t x = 0; x < (size_t)img.Width * img.Components; ++x)
            sum += img.pBitmap[y * stride + x];
    return sum;
}

// Decodes `data` in memory under `fileName`; fatal exits count as failure.
inline int32_t decode(Image &img, const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // the decoder sees exactly `size` bytes
    img.rec.pStream = copy.data();
    img.rec.StreamSize = (uint32_t)size;
    int32_t ok = 0;
    try {
        ok = RI_DECODESTREAM(&img.rec);
    } catch (const Quit &) {
        ok = 0;
    }
    img.rec.pStream = nullptr;
    if (ok)
        touch_pixels(img.rec);
    return ok;
}

} // namespace fuzzhost
