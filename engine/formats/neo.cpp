// NEOchrome decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_NEO(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_NEO";
    RETERR("NEOchrome files are not supported yet");
}

int32_t info_NEO(RI_FILEINFO *, int) { return 0; }
