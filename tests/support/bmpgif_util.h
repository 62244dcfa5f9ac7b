// Helpers shared by the bitmap and GIF tests: decoded pixels as RGB, test
// pictures for the independent writers, reading their references back, and
// the truncation sweep.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace bmpgif {

using pxtest::Bytes;

// A colour picture for the writers: with `colours` > 0 every pixel takes one
// of that many distinct colours (so palette writers keep it exactly),
// otherwise a true-colour pattern.
inline void write_test_picture(const std::string &path, uint32_t w, uint32_t h, uint32_t colours) {
    Bytes rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (colours > 0) {
                uint32_t k = (x * 7 + y * 3 + x * y) % colours;
                rgb.push_back((uint8_t)(k * 97 + 13));
                rgb.push_back((uint8_t)(k * 53 + (k >> 2) * 7));
                rgb.push_back((uint8_t)(255 - k * 31));
            } else {
                rgb.push_back((uint8_t)(x * 37 + y * 11));
                rgb.push_back((uint8_t)(x * 5 + y * 67 + 3));
                rgb.push_back((uint8_t)(x * y * 13 + 200));
            }
        }
    pxtest::write_pnm(path, w, h, 3, rgb);
}

// The Debian Python that has Pillow (python3-pil).
inline const char *pillow_python() { return "/usr/bin/python3"; }
inline bool have_pillow() {
    return pxtest::run(std::string(pillow_python()) + " -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Reads an 8-bit PPM (P6) into RGB bytes; false when it is not one.
inline bool read_rgb(const std::string &path, uint32_t &w, uint32_t &h, Bytes &rgb) {
    pxtest::Pnm pnm;
    if (!pxtest::read_pnm(path, pnm) || pnm.channels != 3 || pnm.maxval != 255)
        return false;
    w = pnm.width;
    h = pnm.height;
    rgb = pnm.data;
    return true;
}

// Number of pixels whose colours differ (RGB triples).
inline size_t differing_pixels(const Bytes &a, const Bytes &b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
        n += memcmp(&a[i], &b[i], 3) != 0;
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) / 3;
}

// Decodes every proper prefix of `data` (cut at every length) and checks
// that each either succeeds with a bitmap or fails with a routine name and a
// message.  Memory errors show up in the sanitizer build.
inline void truncation_sweep(const std::string &name, const Bytes &data) {
    for (size_t cut = 0; cut < data.size(); ++cut) {
        pxtest::Image img;
        pxtest::g_errName[0] = pxtest::g_errText[0] = 0;
        Bytes part(data.begin(), data.begin() + (ptrdiff_t)cut);
        std::string fatal;
        int32_t ok = pxtest::decode_stream(img, name, part, &fatal);
        EXPECT_TRUE(fatal.empty()) << name << " cut at " << cut << ": " << fatal;
        if (ok)
            EXPECT_NE(img.rec.pBitmap, nullptr) << name << " cut at " << cut;
        else
            EXPECT_FALSE(pxtest::err_text().empty()) << name << " cut at " << cut;
    }
}

} // namespace bmpgif

#define PX_REQUIRE_PILLOW()                                                                       \
    do {                                                                                          \
        if (!bmpgif::have_pillow())                                                               \
            GTEST_SKIP() << "Pillow (python3-pil for /usr/bin/python3) is not installed";         \
    } while (0)
