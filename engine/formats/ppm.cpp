// PPM/PGM decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_PPM(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_PPM";
    RETERR("PPM/PGM files are not supported yet");
}

int32_t info_PPM(RI_FILEINFO *, int) { return 0; }
