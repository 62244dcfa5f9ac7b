// Dr.Halo CUT decoder.
//
// A CUT file holds palette indices only: width, height, a reserved word,
// then one run-length coded row after the other.  The colours come from the
// companion palette file of the same name with the extension ".PAL"; without
// it the picture cannot be shown.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "formats.h"
#include "../engine.h"

namespace {

constexpr size_t kPalHeaderBytes = 40;
constexpr size_t kPalBlockBytes = 512;
constexpr size_t kPalEntryBytes = 6;
// 256 entries in 512-byte blocks (78 in the first, 85 in each further one)
// end within the first 2048 bytes; more of the file is never needed.
constexpr size_t kPalMaxBytes = 2048;

// The palette file's name: the picture's name with its extension (from the
// last '.' of the file-name part) replaced by ".PAL".
std::string cut_PaletteName(const char *imageName) {
    const char *leaf = ri_FileNamePart(imageName);
    const char *dot = strrchr(leaf, '.');
    size_t stem = dot ? (size_t)(dot - imageName) : strlen(imageName);
    return std::string(imageName, stem) + ".PAL";
}

enum class PalStatus { Unreadable, Invalid, Read };

struct CutPalette {
    uint8_t rgb[256 * 3] = {};
    uint32_t colors = 0;
};

// value x 255 / maximum, at most 255.  A maximum of 0 says nothing about the
// scale; the values are then taken as 8-bit levels.
uint8_t cut_Scale(uint32_t value, uint32_t maximum) {
    if (maximum == 0)
        maximum = 255;
    uint32_t level = value * 255 / maximum;
    return (uint8_t)MIN(level, 255u);
}

// Reads the palette file: a 40-byte header ("AH", the highest colour index
// at 12, the maxima of red, green and blue at 14, 16 and 18), then the
// entries as three 16-bit values each.  The entries lie in 512-byte blocks
// and never straddle two: fewer than 6 bytes left in a block are skipped.
// Entries the file does not hold stay black.
PalStatus cut_ReadPalette(const char *imageName, CutPalette &pal) {
    std::string name = cut_PaletteName(imageName);
    char found[FILENAMELEN];
    if (!ri_FindCompanion(name.c_str(), found, sizeof(found)))
        return PalStatus::Unreadable;
    FdCloser file{open(found, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return PalStatus::Unreadable;
    uint8_t buf[kPalMaxBytes];
    size_t size = 0;
    while (size < sizeof(buf)) {
        ssize_t got = read(file.fd, buf + size, sizeof(buf) - size);
        if (got <= 0)
            break;
        size += (size_t)got;
    }
    if (size < kPalHeaderBytes || buf[0] != 'A' || buf[1] != 'H')
        return PalStatus::Invalid;

    uint32_t highest = load_u16le(buf + 12);
    uint32_t maxRed = load_u16le(buf + 14), maxGreen = load_u16le(buf + 16), maxBlue = load_u16le(buf + 18);
    pal.colors = MIN(highest + 1, 256u);
    size_t pos = kPalHeaderBytes;
    for (uint32_t i = 0; i < pal.colors; ++i) {
        if (kPalBlockBytes - pos % kPalBlockBytes < kPalEntryBytes)
            pos = (pos / kPalBlockBytes + 1) * kPalBlockBytes;
        if (pos + kPalEntryBytes > size)
            break;
        pal.rgb[3 * i] = cut_Scale(load_u16le(buf + pos), maxRed);
        pal.rgb[3 * i + 1] = cut_Scale(load_u16le(buf + pos + 2), maxGreen);
        pal.rgb[3 * i + 2] = cut_Scale(load_u16le(buf + pos + 4), maxBlue);
        pos += kPalEntryBytes;
    }
    return PalStatus::Read;
}

// Smallest b with 2^b >= colors, at least 1.
uint32_t cut_BitsFor(uint32_t colors) {
    uint32_t bits = 1;
    while ((1u << bits) < colors)
        ++bits;
    return bits;
}

// Decodes the coded rows from offset 6, each into its own bitmap row: a
// 2-byte row length (not needed), then codes up to a 0: n with the top bit
// set repeats the next byte n & 127 times, 1 to 127 copies that many bytes.
// A row that decodes longer than the width is cut there; a shorter one
// leaves the rest of its row as it was.  Stops where the file ends.
void cut_DecodeRows(ByteReader &in, RI_IMAGE *img) {
    const uint32_t width = img->Width;
    for (uint32_t y = 0; y < img->Height && !in.atEnd(); ++y) {
        uint8_t *row = ri_Row(img, y);
        uint32_t x = 0;
        in.skip(2);
        while (!in.atEnd()) {
            uint8_t code = in.u8();
            if (code == 0)
                break;
            uint32_t count = code & 127u;
            uint32_t room = width - x;
            if (code & 0x80) {
                uint8_t value = in.u8();
                if (in.overrun)
                    return;
                uint32_t n = MIN(count, room);
                memset(row + x, value, n);
                x += n;
            } else {
                size_t have = MIN((size_t)count, in.left());
                size_t n = MIN(have, (size_t)room);
                memcpy(row + x, in.pos, n);
                x += (uint32_t)n;
                in.skip(have);
                if (have < count)
                    return; // the file ends inside the literal bytes
            }
        }
    }
}

} // namespace

int32_t decode_CUT(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_CUT";
    ByteReader in(pImage->pStream, pImage->pStream ? pImage->StreamSize : 0);
    pImage->Width = in.u16le();
    pImage->Height = in.u16le();
    pImage->LineWidth = pImage->Width;
    in.skip(2);

    CutPalette pal;
    switch (cut_ReadPalette(pImage->FileName, pal)) {
    case PalStatus::Unreadable:
        RETERR("Couldn't open input file");
    case PalStatus::Invalid:
        RETERR("Invalid .PAL file");
    case PalStatus::Read:
        pImage->Colors = pal.colors;
        pImage->BitsPerPixel = cut_BitsFor(pal.colors);
        memcpy(pImage->Palette, pal.rgb, sizeof(pal.rgb));
        break;
    }

    if (!ri_AllocBitmap(pImage, 1))
        RETERR("Couldn't alloc bitmap memory");
    cut_DecodeRows(in, pImage);
    return 1;
}

int32_t info_CUT(RI_FILEINFO *pInfo, int file) {
    uint8_t buf[4];
    if (!pInfo->pFileName || !ri_ReadExact(file, buf, sizeof(buf)))
        return 0;
    CutPalette pal;
    PalStatus status = cut_ReadPalette(pInfo->pFileName, pal);
    if (status != PalStatus::Read)
        return 0;
    pInfo->Width = load_u16le(buf);
    pInfo->Height = load_u16le(buf + 2);
    pInfo->BitsPerPixel = cut_BitsFor(pal.colors);
    return 1;
}
