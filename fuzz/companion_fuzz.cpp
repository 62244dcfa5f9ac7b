// Fuzz target for the formats that open companion files: the Dr.Halo CUT
// picture with its .PAL palette, and the raw image descriptor with up to ten
// component files.  The input is split into the main file and its companions,
// written to a private folder, and decoded from the main file's name.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::init();
    FuzzedDataProvider in(data, size);
    static const std::string dir = fuzzhost::temp_folder("pxfuzz-companion");
#if defined(FUZZ_CUT)
    // CUT: the palette first (bounded length), then the picture.
    std::vector<uint8_t> pal = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2048));
    fuzzhost::write_file(dir + "/input.PAL", pal);
    std::vector<uint8_t> main = in.ConsumeRemainingBytes<uint8_t>();
    const std::string name = dir + "/input.cut";
    const char *companions[] = {"input.PAL"};
#else
    // Descriptor: its text first, then component files c0 ... c9 that it may name.
    std::vector<uint8_t> main = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
    static const char *const companions[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
    for (const char *c : companions)
        fuzzhost::write_file(dir + "/" + c, in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096)));
    const std::string name = dir + "/input.rid";
#endif
    fuzzhost::write_file(name, main);
    fuzzhost::Image img(name.c_str());
    fuzzhost::decode(img, main.data(), main.size());
    unlink(name.c_str());
    for (const char *c : companions)
        unlink((dir + "/" + c).c_str());
    return 0;
}
