// Fuzz target for RI_INFO over every header reader: the first byte picks the
// registered type, the rest is written to a file of that extension.
#include <unistd.h>

#include <string>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::init();
    if (size < 1)
        return 0;
    static const char *const kExtensions[] = {".bbm", ".bmp", ".cur", ".cut", ".dib", ".gif", ".ico", ".iff",
                                              ".jpg", ".lbm", ".mac", ".neo", ".pcx", ".pgm", ".pic", ".ppm",
                                              ".ras", ".rid", ".rle", ".sun", ".tga", ".tif"};
    const char *ext = kExtensions[data[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
    static const std::string dir = fuzzhost::temp_folder("pxfuzz-info");
    std::string path = dir + "/input" + ext;
    fuzzhost::write_file(path, data + 1, size - 1);
    RI_FILEINFO info{path.c_str(), 0, 0, 0};
    try {
        RI_INFO(&info);
    } catch (const fuzzhost::Quit &) {
    }
    unlink(path.c_str());
    return 0;
}
