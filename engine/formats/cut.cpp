// Dr.Halo CUT decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_CUT(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_CUT";
    RETERR("Dr.Halo CUT files are not supported yet");
}

int32_t info_CUT(RI_FILEINFO *, int) { return 0; }
