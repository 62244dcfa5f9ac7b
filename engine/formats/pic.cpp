// Pictor decoder.  Not built yet: the routines refuse every file.
#include "formats.h"
#include "../engine.h"

int32_t decode_PIC(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_PIC";
    RETERR("Pictor files are not supported yet");
}

int32_t info_PIC(RI_FILEINFO *, int) { return 0; }
