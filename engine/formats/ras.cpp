// Sun raster decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_RAS(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_RAS";
    RETERR("Sun raster files are not supported yet");
}

int32_t info_RAS(RI_FILEINFO *, int) { return 0; }
