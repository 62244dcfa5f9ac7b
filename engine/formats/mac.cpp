// MacPaint decoder: a fixed 576 x 720 black-and-white page, PackBits rows
// after a 512-byte header, possibly preceded by 128-byte MacBinary headers.
#include <sys/stat.h>

#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr uint32_t kWidth = 576;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kPackedPage = kWidth / 8 * kHeight; // 51840 bytes unpacked
constexpr size_t kHeaderSize = 512;
constexpr size_t kMacBinarySize = 128;

// Whether a MacPaint header can start at `at`: the last byte of its
// big-endian version number is 0, 2 or 3 (all three occur in real files),
// and the block is not a MacBinary header, which names the file type "PNTG"
// at offset 65.
bool is_macpaint_header(const uint8_t *data, size_t size, size_t at) {
    if (size - at > 68 && memcmp(data + at + 65, "PNTG", 4) == 0)
        return false;
    uint8_t version = data[at + 3];
    return version == 0 || version == 2 || version == 3;
}

// Steps over 128-byte blocks until a MacPaint header starts, while at least
// a MacBinary header and a MacPaint header remain.  Returns the offset of
// the packed rows.
size_t find_pixel_data(const uint8_t *data, size_t size) {
    size_t at = 0;
    while (size - at >= kHeaderSize + kMacBinarySize && !is_macpaint_header(data, size, at))
        at += kMacBinarySize;
    return at + kHeaderSize;
}

} // namespace

int32_t decode_MAC(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_MAC";
    pImage->Width = pImage->LineWidth = kWidth;
    pImage->Height = kHeight;
    pImage->BitsPerPixel = 1;
    size_t size = pImage->StreamSize;
    size_t start = find_pixel_data(pImage->pStream, size);

    static const uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
    memcpy(pImage->Palette, kWhiteBlack, sizeof(kWhiteBlack));
    if (!ri_AllocBitmap(pImage, 1))
        RETERR("Couldn't alloc bitmap memory");
    ScratchBuffer packed;
    if (!packed.allocate(kPackedPage))
        RETERR(ERRMEM);

    report_Title(pImage, "Decoding");
    uint32_t unpacked = 0;
    if (start < size)
        unpacked = pix_UnPack(kPackedPage, pImage->pStream + start, size - start, packed.data()).written;
    memset(packed.data() + unpacked, 0, kPackedPage - unpacked); // short data: the rest is white
    pix_Expand1(kWidth * kHeight, packed.data(), pImage->pBitmap);
    return 1;
}

int32_t info_MAC(RI_FILEINFO *pInfo, int file) {
    struct stat st;
    if (fstat(file, &st) != 0 || st.st_size <= (off_t)kHeaderSize)
        return 0;
    pInfo->Width = kWidth;
    pInfo->Height = kHeight;
    pInfo->BitsPerPixel = 1;
    return 1;
}
