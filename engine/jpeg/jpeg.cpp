// JPEG decoder.  Not built yet: the routines refuse every file.
#include "../formats/formats.h"
#include "../engine.h"

int32_t decode_JPG(RI_IMAGE *) {
    static constexpr char ROUTINE[] = "decode_JPG";
    RETERR("JPEG files are not supported yet");
}

int32_t info_JPG(RI_FILEINFO *, int) { return 0; }
