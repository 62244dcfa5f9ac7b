// Fuzz target for one format family: the input is decoded in memory under a
// file name with the family's extension (FUZZ_EXTENSION, set by the build).
// Families with several extensions (FUZZ_EXTENSIONS) take the first input
// byte to pick one.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::init();
    // A folder that does not exist: no side palette or companion is found.
    std::string name = "/nonexistent-fuzz-folder/input";
#if defined(FUZZ_EXTENSIONS)
    static const char *const kExtensions[] = {FUZZ_EXTENSIONS};
    if (size < 1)
        return 0;
    name += kExtensions[data[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
    ++data;
    --size;
#else
    name += FUZZ_EXTENSION;
#endif
    fuzzhost::Image img(name.c_str());
    fuzzhost::decode(img, data, size);
    return 0;
}
