// Raw image descriptor decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_RID(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_RID";
    RETERR("Raw image descriptor files are not supported yet");
}

int32_t info_RID(RI_FILEINFO *, int) { return 0; }
