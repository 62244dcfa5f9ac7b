// Targa decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_TGA(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_TGA";
    RETERR("Targa files are not supported yet");
}

int32_t info_TGA(RI_FILEINFO *, int) { return 0; }
