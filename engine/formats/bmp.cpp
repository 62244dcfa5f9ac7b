// Windows bitmap decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_DIB(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_DIB";
    RETERR("Windows bitmap files are not supported yet");
}

int32_t info_DIB(RI_FILEINFO *, int) { return 0; }
