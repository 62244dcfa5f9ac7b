// PCX decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_PCX(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_PCX";
    RETERR("PCX files are not supported yet");
}

int32_t info_PCX(RI_FILEINFO *, int) { return 0; }
