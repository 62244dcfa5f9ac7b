// TIFF decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_TIF(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_TIF";
    RETERR("TIFF files are not supported yet");
}

int32_t info_TIF(RI_FILEINFO *, int) { return 0; }
