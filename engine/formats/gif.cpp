// GIF decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_GIF(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_GIF";
    RETERR("GIF files are not supported yet");
}

int32_t info_GIF(RI_FILEINFO *, int) { return 0; }
