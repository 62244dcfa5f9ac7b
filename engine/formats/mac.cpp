// MacPaint decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_MAC(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_MAC";
    RETERR("MacPaint files are not supported yet");
}

int32_t info_MAC(RI_FILEINFO *, int) { return 0; }
