// IFF/ILBM decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_IFF(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_IFF";
    RETERR("IFF/ILBM files are not supported yet");
}

int32_t info_IFF(RI_FILEINFO *, int) { return 0; }
