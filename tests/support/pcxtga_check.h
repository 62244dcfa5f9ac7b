// Helpers shared by the PCX, Targa, PPM/PGM and Sun raster tests: decoding
// files through the engine, pictures as R, G, B, references made by
// independent readers, test pictures, and the truncation sweep.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace pcxtga {

using pxtest::Bytes;

// Decodes a file through the engine; its name picks the format.
inline int32_t decode_path(pxtest::Image &img, const std::string &path) {
    return pxtest::decode_stream(img, path, pxtest::read_file(path));
}

// Runs `command`, which writes a netpbm picture on its standard output,
// and reads that picture as PPM (through netpbm's ppmtoppm).
inline bool reference(const std::string &command, const pxtest::TempDir &dir, pxtest::Pnm &out) {
    std::string ref = dir.file("reference.ppm");
    if (pxtest::run("(" + command + ") 2>/dev/null | ppmtoppm > " + pxtest::shq(ref) + " 2>/dev/null") != 0)
        return false;
    return pxtest::read_pnm(ref, out) && out.channels == 3;
}

// What `pxconv convert --raw` writes for a file.
inline bool pxconv_raw(const std::string &path, const pxtest::TempDir &dir, pxtest::Pnm &out) {
    std::string raw = dir.file("raw.pnm");
    if (pxtest::run(pxtest::shq(pxtest::pxconv()) + " convert --raw --quiet " + pxtest::shq(path) + " " +
                    pxtest::shq(raw) + " 2>/dev/null") != 0)
        return false;
    return pxtest::read_pnm(raw, out);
}

// Pillow, the Debian one (/usr/bin/python3 with PIL).
inline const char *pillow_python() { return "/usr/bin/python3"; }
inline bool have_pillow() { return pxtest::run(std::string(pillow_python()) + " -c 'import PIL' 2>/dev/null") == 0; }

// One file for Pillow to write: `input` opened, `convert` applied (a Python
// expression of `im`), saved to `output` with `options` (keyword arguments).
struct PillowJob {
    std::string input, output, convert, options;
};

// Runs every job in one Python process.  After each file it writes
// output + ".ref.ppm", Pillow's own reading of the file as RGB (missing when
// Pillow cannot read the file back).
inline bool pillow_write(const std::vector<PillowJob> &jobs, const pxtest::TempDir &dir) {
    std::string list;
    for (const PillowJob &j : jobs)
        list += j.input + "\t" + j.output + "\t" + j.convert + "\t" + j.options + "\n";
    pxtest::write_text(dir.file("jobs.txt"), list);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "for line in open(sys.argv[1]):\n"
                               "    src, out, conv, kw = line.rstrip('\\n').split('\\t')\n"
                               "    im = Image.open(src)\n"
                               "    im = eval(conv, {'Image': Image, 'im': im})\n"
                               "    eval('im.save(out' + (', ' + kw if kw else '') + ')', {'im': im, 'out': out})\n"
                               "    try:\n"
                               "        Image.open(out).convert('RGB').save(out + '.ref.ppm')\n"
                               "    except Exception:\n"
                               "        pass\n";
    pxtest::write_text(dir.file("pillow_jobs.py"), script);
    return pxtest::run(std::string(pillow_python()) + " " + pxtest::shq(dir.file("pillow_jobs.py")) + " " +
                       pxtest::shq(dir.file("jobs.txt"))) == 0;
}

// Pillow's reading of each file as RGB, written to path + ".ref.ppm" (missing
// when Pillow cannot read the file), all in one Python process.
inline bool pillow_read(const std::vector<std::string> &paths, const pxtest::TempDir &dir) {
    std::string list;
    for (const std::string &p : paths)
        list += p + "\n";
    pxtest::write_text(dir.file("read.txt"), list);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "for line in open(sys.argv[1]):\n"
                               "    path = line.rstrip('\\n')\n"
                               "    try:\n"
                               "        Image.open(path).convert('RGB').save(path + '.ref.ppm')\n"
                               "    except Exception:\n"
                               "        pass\n";
    pxtest::write_text(dir.file("pillow_read.py"), script);
    return pxtest::run(std::string(pillow_python()) + " " + pxtest::shq(dir.file("pillow_read.py")) + " " +
                       pxtest::shq(dir.file("read.txt"))) == 0;
}

// Index of the first differing byte, or -1.
inline long first_difference(const Bytes &a, const Bytes &b) {
    if (a.size() != b.size())
        return 0;
    auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : (long)(m.first - a.begin());
}

// Three-byte pixels turned round (R, G, B <-> B, G, R).
inline Bytes swap_rb(Bytes v) {
    for (size_t i = 0; i + 2 < v.size(); i += 3)
        std::swap(v[i], v[i + 2]);
    return v;
}

// A test picture of R, G, B pixels with `colours` distinct colours at most
// (0: every pixel its own colour), its rows all different.
inline Bytes picture(uint32_t width, uint32_t height, uint32_t colours) {
    Bytes rgb;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t k = colours ? (x * 7 + y * 3 + x * y) % colours : y * width + x;
            uint32_t hash = (k + 1) * 2654435761u;
            rgb.push_back((uint8_t)(hash >> 24));
            rgb.push_back((uint8_t)(hash >> 16));
            rgb.push_back((uint8_t)(hash >> 8));
        }
    return rgb;
}

// Decodes `path` and compares its colours with the PPM that `command`
// writes; three-byte pictures are also checked through pxconv convert --raw.
// The reference must have maxval 255, unless `expected` maps each of its
// samples to the byte the decoder delivers on purpose (Targa widens 5-bit
// values its own way, for example).
inline void expect_same_picture(const std::string &path, const std::string &command, const pxtest::TempDir &dir,
                                const std::string &what,
                                const std::function<uint8_t(uint32_t)> &expected = nullptr) {
    pxtest::Pnm ref;
    ASSERT_TRUE(reference(command, dir, ref)) << what << ": " << command;
    if (expected) {
        ASSERT_LE(ref.maxval, 255u) << what;
        for (uint8_t &v : ref.data)
            v = expected(v);
    } else {
        ASSERT_EQ(ref.maxval, 255u) << what;
    }
    pxtest::Image img;
    ASSERT_EQ(decode_path(img, path), 1) << what << ": " << pxtest::err_text();
    ASSERT_EQ(img.rec.Width, ref.width) << what;
    ASSERT_EQ(img.rec.Height, ref.height) << what;
    EXPECT_EQ(first_difference(img.rgb(), ref.data), -1) << what;
    if (img.rec.Components == 3) {
        pxtest::Pnm raw;
        ASSERT_TRUE(pxconv_raw(path, dir, raw)) << what;
        EXPECT_EQ(raw.data, swap_rb(ref.data)) << what << " (pxconv --raw)";
    }
}

// The sizes every cross-check goes through: tiny, odd and a few larger.
struct Size {
    uint32_t width, height;
};
inline const std::vector<Size> &awkward_sizes() {
    static const std::vector<Size> sizes = {{1, 1}, {7, 5}, {13, 9}, {2, 3}, {31, 4}, {100, 7}, {257, 3}};
    return sizes;
}
// Fewer of them, for writers that take long to start.
inline const std::vector<Size> &few_sizes() {
    static const std::vector<Size> sizes = {{1, 1}, {7, 5}, {13, 9}, {257, 3}};
    return sizes;
}
inline std::string dims(const Size &z) { return std::to_string(z.width) + "x" + std::to_string(z.height); }

// Decodes `file` cut at many lengths (every length up to 300 bytes, then
// about 100 more spread over the rest).  Each cut decodes or fails with the
// decoder's own name and a message; never crashes.  With `prefix` set, a cut
// that decodes to the geometry of the whole file holds, byte for byte,
// either the whole file's byte or the 0 that was never written.
inline void truncation_sweep(const std::string &name, const Bytes &file, const std::string &routine, bool prefix) {
    pxtest::Image whole;
    ASSERT_EQ(pxtest::decode_stream(whole, name, file), 1) << pxtest::err_text();
    std::vector<size_t> cuts;
    for (size_t n = 0; n < file.size() && n <= 300; ++n)
        cuts.push_back(n);
    size_t step = std::max<size_t>(1, file.size() / 100);
    for (size_t n = 301; n < file.size(); n += step)
        cuts.push_back(n);
    for (size_t n : cuts) {
        pxtest::Image img;
        pxtest::g_errName[0] = pxtest::g_errText[0] = 0;
        Bytes part(file.begin(), file.begin() + (long)n);
        if (!pxtest::decode_stream(img, name, part)) {
            EXPECT_EQ(pxtest::err_name(), routine) << name << " cut at " << n;
            EXPECT_FALSE(pxtest::err_text().empty()) << name << " cut at " << n;
            continue;
        }
        ASSERT_NE(img.rec.pBitmap, nullptr) << name << " cut at " << n;
        bool sameGeometry = img.rec.Width == whole.rec.Width && img.rec.Height == whole.rec.Height &&
                            img.rec.Components == whole.rec.Components;
        if (!prefix || !sameGeometry)
            continue;
        Bytes got = img.pixels(), full = whole.pixels();
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != full[i] && got[i] != 0) {
                ADD_FAILURE() << name << " cut at " << n << ": byte " << i << " is " << (int)got[i]
                              << ", the whole file gives " << (int)full[i];
                break;
            }
    }
}

} // namespace pcxtga
