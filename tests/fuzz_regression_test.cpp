// Inputs that once crashed a fuzz target (fuzz/regressions/<target>/),
// decoded the way the target decodes them: each decodes or fails with a
// message, and the sanitizer build checks every access.  The companion-file and colour
// targets' inputs are replayed by the fuzz binaries themselves.
#include <dirent.h>

#include <algorithm>

#include "support/test_support.h"

using namespace pxtest;

namespace {

const char *const kBmpExtensions[] = {".bmp", ".dib", ".rle", ".ico", ".cur"};
const char *const kInfoExtensions[] = {".bbm", ".bmp", ".cur", ".cut", ".dib", ".gif", ".ico", ".iff",
                                       ".jpg", ".lbm", ".mac", ".neo", ".pcx", ".pgm", ".pic", ".ppm",
                                       ".ras", ".rid", ".rle", ".sun", ".tga", ".tif"};

// Lists every entry of the target's folder whose name does not start with a dot, sorted so inputs
// replay in a fixed order. A folder that cannot be opened yields an empty list, which the test
// turns into a skip.
std::vector<std::string> reproducers(const std::string &target) {
    std::string folder = source_dir() + "/fuzz/regressions/" + target;
    std::vector<std::string> files;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzRegression : public ::testing::TestWithParam<const char *> {};

// Each kept input is replayed once. The only demands are that a successful decode gives a
// consistent pixel buffer and that a failure leaves an error name.
TEST_P(FuzzRegression, KeptInputsDecodeOrFailCleanly) {
    const std::string target = GetParam();
    std::vector<std::string> files = reproducers(target);
    if (files.empty())
        GTEST_SKIP() << "no reproducers kept for " << target;
    TempDir dir;
    for (const std::string &file : files) {
        Bytes data = read_file(file);
        std::string extension = "." + target;
        // For these two targets the first byte is not image data: it chooses the file extension,
        // and it is removed before decoding. An empty input has no such byte and is skipped.
        if (target == "bmp" || target == "info") {
            if (data.empty())
                continue;
            // For example, a first byte of 7 gives 7 % 5 = 2, ".rle", for bmp, and 7 % 22 = 7,
            // ".iff", for info.
            extension = target == "bmp" ? kBmpExtensions[data[0] % 5] : kInfoExtensions[data[0] % 22];
            data.erase(data.begin());
        }
        if (target == "info") {
            std::string path = dir.file("input" + extension);
            write_file(path, data);
            // The header reader works on a path, so the bytes are written to a real file first. A
            // FatalExit is caught and ignored because only the replay itself is checked here.
            RI_FILEINFO info{path.c_str(), 0, 0, 0};
            try {
                RI_INFO(&info);
            } catch (const FatalExit &) {
            }
            continue;
        }
        Image img;
        std::string fatal;
        // Cleared so that a name left by an earlier input cannot satisfy the message check below.
        g_errName[0] = 0;
        // Nothing is written at this path. The bytes go to decode_stream directly, and the name
        // carries the extension.
        if (decode_stream(img, dir.file("none/input" + extension), data, &fatal)) {
            // On success the buffer must hold exactly Width × Height × Components bytes.
            EXPECT_EQ(img.pixels().size(), (size_t)img.rec.Width * img.rec.Height * img.rec.Components) << file;
        } else if (fatal.empty()) {
            EXPECT_FALSE(err_name().empty()) << file << ": failed without a message";
        }
    }
}

// Each target string is also the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression,
                         ::testing::Values("bmp", "gif", "jpg", "tif", "pcx", "tga", "ppm", "ras", "iff", "mac", "neo",
                                           "pic", "info"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
