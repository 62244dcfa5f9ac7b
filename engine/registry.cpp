// The format table and decode dispatch: extension keys, the built-in and
// external types, decoding a file or an in-memory stream, header reading.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine.h"
#include "f_lib.h"
#include "formats/formats.h"

namespace {

// One row of the format table. It holds the extension key the row answers to, the decode and
// header-reader procedures, and a description. Built-in rows keep the description inline; external
// rows keep it on the heap. RI_GETTYPEINFO returns pDescription whenever it is non-null, otherwise
// the inline Description.
struct RI_TYPE {
    uint32_t Key;                // 0 ends the table
    RI_DECODEPROC decode;
    RI_INFOPROC info;            // null for external types
    char *pDescription;          // heap copy of an external type's description
    char Description[48];        // built-in types
};

// Fixed capacity of g_types. RI_ADDEXTERNALTYPE always leaves a zero-key row after the last valid
// row, so the scan in RI_GETTYPEIDX has an end to stop at.
constexpr int kTableRows = 64;      // terminating row included
// Index of the last built-in row: the 22 initialised rows occupy 0..21, so external types start at
// row 22.
constexpr uint32_t kLastBuiltIn = 21;

// Builds a row key at compile time from a five-byte literal such as ".bbm". A lookup only succeeds
// when CHAR2FOURC packs the characters in the same order as ri_ExtensionKey, which puts the first
// character in the lowest byte. Every literal in the table is lowercase, matching the case folding
// in ri_ExtensionKey.
constexpr uint32_t key4(const char (&ext)[5]) { return CHAR2FOURC(ext[0], ext[1], ext[2], ext[3]); }

// An external type's decoder: the host decodes such files itself.
int32_t decode_External(RI_IMAGE *) { return 1; }

// Several extensions share one decoder; for example, .bmp, .cur, .dib, .ico and .rle all dispatch
// to decode_DIB. The row with key 0 ends the scan. Rows after it are zero-initialised and give
// external types their space.
RI_TYPE g_types[kTableRows] = {
    {key4(".bbm"), decode_IFF, info_IFF, nullptr, "Electronic Arts DeluxePaint Brush"},
    {key4(".bmp"), decode_DIB, info_DIB, nullptr, "Microsoft Windows/IBM OS/2 BitMap"},
    {key4(".cur"), decode_DIB, info_DIB, nullptr, "Microsoft Windows Cursor"},
    {key4(".cut"), decode_CUT, info_CUT, nullptr, "Dr.Halo Cut image"},
    {key4(".dib"), decode_DIB, info_DIB, nullptr, "Microsoft Windows/IBM OS/2 DIBitMap"},
    {key4(".gif"), decode_GIF, info_GIF, nullptr, "Compuserve Graphics Interchange Format"},
    {key4(".ico"), decode_DIB, info_DIB, nullptr, "Microsoft Windows Icon"},
    {key4(".iff"), decode_IFF, info_IFF, nullptr, "Electronic Arts Interchange File Format"},
    {key4(".jpg"), decode_JPG, info_JPG, nullptr, "Joint Photographic Experts Group image"},
    {key4(".lbm"), decode_IFF, info_IFF, nullptr, "Electronic Arts DeluxePaint BitMap"},
    {key4(".mac"), decode_MAC, info_MAC, nullptr, "MacPaint image"},
    {key4(".neo"), decode_NEO, info_NEO, nullptr, "Atari Neochrome image"},
    {key4(".pcx"), decode_PCX, info_PCX, nullptr, "ZSoft/PC Paintbrush image"},
    {key4(".pgm"), decode_PPM, info_PPM, nullptr, "PBMPLUS grayscale image"},
    {key4(".pic"), decode_PIC, info_PIC, nullptr, "Pictor/PC Paint image"},
    {key4(".ppm"), decode_PPM, info_PPM, nullptr, "PBMPLUS color image"},
    {key4(".ras"), decode_RAS, info_RAS, nullptr, "Sun Raster format"},
    {key4(".rid"), decode_RID, info_RID, nullptr, "Tarnwick, Raw Image Data Descriptor"},
    {key4(".rle"), decode_DIB, info_DIB, nullptr, "Microsoft Windows RLE bitmap"},
    {key4(".sun"), decode_RAS, info_RAS, nullptr, "Sun Raster format"},
    {key4(".tga"), decode_TGA, info_TGA, nullptr, "Truevision TARGA image"},
    {key4(".tif"), decode_TIF, info_TIF, nullptr, "Tag Image File Format"},
    {0, nullptr, nullptr, nullptr, ""},
};

// Holds an index, not a count: with built-ins only it is 21, and RI_GETTYPEINFO accepts indices
// 0..21 inclusive.
uint32_t g_typeCount = kLastBuiltIn; // index of the last valid row

// Returns null for a null name, a name whose extension key is 0, or an extension that no row
// carries.
const RI_TYPE *find_type(const char *path) {
    int32_t idx = RI_GETTYPEIDX(path);
    return idx < 0 ? nullptr : &g_types[idx];
}

// Clears the record's stream pointer when the buffer behind it goes away.
struct StreamReset {
    RI_IMAGE *img;
    // Runs on every exit from RI_DECODEFILE after pStream is set: a normal return, a failed
    // decode, or an exception from the decoder. It is declared after the buffer, so it is
    // destroyed first and clears the pointer before the buffer is freed.
    ~StreamReset() {
        img->pStream = nullptr;
    }
};

// Deleter for the block that RI_DECODEFILE gets from malloc; the default unique_ptr deleter would
// call delete instead.
struct HeapFree {
    void operator()(uint8_t *p) const { free(p); }
};

// Asks for huge pages behind a large block before it is first written: a
// 50 MB file then costs a few dozen page faults instead of 12000.  Only a
// hint; the block works the same without.
void advise_huge_pages(void *p, size_t n) {
    constexpr uintptr_t kPage = 4096;
    // Blocks below 4 MB are left to normal pages.
    if (n < (size_t(4) << 20))
        return;
    // madvise needs a page-aligned range, so the start is rounded up and the end rounded down. For
    // example, p = 0x1234 with n = 0x500000 gives begin 0x2000 and end 0x501000. The madvise
    // result is ignored; a refusal leaves ordinary pages.
    uintptr_t begin = ((uintptr_t)p + kPage - 1) & ~(kPage - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(kPage - 1);
    if (end > begin)
        madvise((void *)begin, end - begin, MADV_HUGEPAGE);
}

// Loads "<name up to its first '.'>.LUT" into the palette when it exists.
// Returns whether a side palette was loaded.
bool load_side_palette(RI_IMAGE *img) {
    char name[256];
    const char *leaf = ri_FileNamePart(img->FileName);
    const char *dot = f_GetDotPos(leaf);
    // The dot points inside the full path, so the stem keeps the folders. For "dir/pic.pcx" with
    // the dot at ".pcx", stem is 7 and the lookup name becomes "dir/pic.LUT".
    size_t stem = (size_t)(dot - img->FileName);
    // The stem, four characters and a terminator must fit in 256 bytes, so stems up to 251 are
    // accepted.
    if (stem + 4 >= sizeof(name))
        return false; // does not fit: not looked up
    memcpy(name, img->FileName, stem);
    memcpy(name + stem, ".LUT", 5);
    char found[sizeof(name)];
    // ri_FindCompanion also accepts a case-insensitive match such as "pic.lut" in the same folder.
    // When nothing matches, the literal name goes to f_Load, and only a non-zero result from
    // f_Load counts as a loaded palette.
    const char *path = ri_FindCompanion(name, found, sizeof(found)) ? found : name;
    return f_Load(path, img->Palette, sizeof(img->Palette)) != 0;
}

} // namespace

// Packs up to four bytes starting at the dot, lowest byte first, folding 'A'..'Z' to lowercase.
// "PIC.TIF" gives 0x2E | 0x74<<8 | 0x69<<16 | 0x66<<24 = 0x6669742E, which is the ".tif" key.
// ".TIFF" is cut to ".tif" and matches that row too. A three-character extension such as ".jp"
// leaves the top byte 0 and matches no row.
uint32_t ri_ExtensionKey(const char *path) {
    const char *dot = f_GetDotPos(ri_FileNamePart(path));
    uint32_t key = 0;
    for (int i = 0; i < 4 && dot[i]; ++i) {
        uint8_t c = (uint8_t)dot[i];
        if (c >= 'A' && c <= 'Z')
            c = (uint8_t)(c + 32);
        key |= (uint32_t)c << (8 * i);
    }
    return key;
}

// Linear scan from row 0 that stops at the first zero key. When keys repeat, the first row wins,
// so an external type registered under a built-in extension is never returned.
extern "C" PX_API int32_t RI_GETTYPEIDX(const char *FileName) {
    if (!FileName)
        return -1;
    uint32_t key = ri_ExtensionKey(FileName);
    // A zero key marks the end of the table, so it is never searched for.
    if (key == 0)
        return -1;
    for (int i = 0; i < kTableRows && g_types[i].Key != 0; ++i)
        if (g_types[i].Key == key)
            return i;
    return -1;
}

// Returns 1 and fills whichever of pKey and ppDescription is non-null for indices 0..g_typeCount;
// returns 0 for any larger index. For an external row, the description pointer stays valid until
// RI_FREEEXTERNALTYPES frees it.
extern "C" PX_API int32_t RI_GETTYPEINFO(uint32_t Index, uint32_t *pKey, const char **ppDescription) {
    if (Index > g_typeCount)
        return 0;
    const RI_TYPE &row = g_types[Index];
    if (pKey)
        *pKey = row.Key;
    if (ppDescription)
        *ppDescription = row.pDescription ? row.pDescription : row.Description;
    return 1;
}

extern "C" PX_API void RI_ADDEXTERNALTYPE(uint32_t Key, const char *Description) {
    // With 64 rows, a type is accepted while g_typeCount is below 62. The last added row is
    // therefore 62, and row 63 stays the terminator.
    if (g_typeCount >= kTableRows - 2)
        ri_FatalExit("EXIT: AddExternalType: Out of type space");
    // A null description is stored as an empty heap string; SIZE_MAX sets no length limit.
    char *copy = ri_HeapString(Description ? Description : "", SIZE_MAX);
    if (!copy)
        ri_FatalExit("EXIT: Out of memory");
    RI_TYPE &row = g_types[++g_typeCount];
    // A null info procedure makes RI_INFO refuse the type. decode_External returns success without
    // allocating a bitmap.
    row = RI_TYPE{Key, decode_External, nullptr, copy, ""};
    // Writes the terminator right after the new row, keeping the zero key that the RI_GETTYPEIDX
    // scan relies on.
    g_types[g_typeCount + 1].Key = 0;
}

extern "C" PX_API void RI_FREEEXTERNALTYPES(void) {
    // Frees the heap description of rows 22..g_typeCount and zeroes each row. With no external
    // types registered, the loop body never runs.
    for (uint32_t i = kLastBuiltIn + 1; i <= g_typeCount; ++i) {
        m_Free(g_types[i].pDescription);
        g_types[i] = RI_TYPE{0, nullptr, nullptr, nullptr, ""};
    }
    g_typeCount = kLastBuiltIn;
    g_types[kLastBuiltIn + 1].Key = 0;
}

// Sets every palette entry k to equal red, green and blue of value k; for example, entry 5 becomes
// 5,5,5. The second argument is not read.
extern "C" PX_API void SETGRAYSCALELUT(RI_IMAGE *pImage, uint32_t) {
    for (int k = 0; k < 256; ++k)
        memset(pImage->Palette + 3 * k, k, 3);
}

// Clears the output fields before calling the decoder, so that after a failure a non-null pBitmap
// can only be one the decoder allocated.
int32_t ri_DecodeWith(RI_IMAGE *pImage, RI_DECODEPROC decode) {
    pImage->pBitmap = nullptr;
    pImage->ColorSpace = CS_RGB;
    pImage->Colors = 0;
    pImage->pComment = nullptr;
    if (pImage->TimingOn && pImage->TickCountProc)
        pImage->TickDecode = pImage->TickCountProc();

    // Gives a half-built bitmap back through the host's BitmapFreeProc and nulls the pointer, so a
    // failed decode never leaves pBitmap set.
    auto endFailed = [pImage] {
        report_Clear(pImage);
        if (pImage->pBitmap && pImage->BitmapFreeProc)
            pImage->BitmapFreeProc(pImage->Components, pImage->pBitmap);
        pImage->pBitmap = nullptr;
    };
    int32_t ok;
    try {
        ok = decode(pImage);
    } catch (...) {
        // A host's message procedure threw out of a fatal exit: the decode
        // is over, the half-built bitmap goes back before the throw goes on.
        endFailed();
        throw;
    }
    if (!ok) {
        endFailed();
        return 0;
    }
    report_Clear(pImage);

    // Colors is 256 for every depth above 8 bits. Otherwise the decoder's count is kept, or 2^bits
    // when the decoder left it 0; for example, 4 bits with Colors 0 gives 16.
    if (pImage->BitsPerPixel > 8)
        pImage->Colors = 256;
    else if (pImage->Colors == 0)
        pImage->Colors = 1u << pImage->BitsPerPixel;
    if (pImage->TimingOn && pImage->TickCountProc)
        pImage->TickDecoded = pImage->TickCountProc();
    // Images deeper than 8 bits carry no palette, so the side-palette and grey-ramp steps are
    // skipped.
    if (pImage->BitsPerPixel > 8)
        return 1;

    // A side palette overwrites the decoded one. Of all colour spaces, only CS_NOTSET is then
    // changed, to RGB.
    if (load_side_palette(pImage) && pImage->ColorSpace == CS_NOTSET)
        pImage->ColorSpace = CS_RGB;
    // Runs after the side palette, so a grey image ends with the ramp even when a .LUT file was
    // loaded.
    if (pImage->ColorSpace == CS_GRAY)
        SETGRAYSCALELUT(pImage, 0);
    return 1;
}

// The caller must set pStream and StreamSize. The decoder is chosen from the FileName extension
// alone, not from the bytes.
extern "C" PX_API int32_t RI_DECODESTREAM(RI_IMAGE *pImage) {
    // The routine name reported through RETERR. The header-reader tests expect "ri_Info" from the
    // matching name in RI_INFO.
    static constexpr char ROUTINE[] = "Decode";
    if (!pImage)
        RETERR("No image record");
    const RI_TYPE *type = find_type(pImage->FileName);
    if (!type)
        RETERR("Unsupported file type");
    return ri_DecodeWith(pImage, type->decode);
}

extern "C" PX_API int32_t RI_DECODEFILE(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "ri_DecodeFile";
    if (!pImage)
        RETERR("No image record");
    report_Title(pImage, "Reading");
    if (pImage->TimingOn && pImage->TickCountProc)
        pImage->TickRead = pImage->TickCountProc();

    struct stat st;
    FdCloser file{ri_OpenInput(pImage->FileName, &st)};
    if (file.fd < 0)
        RETERR("Couldn't open input file");
    // StreamSize is 32-bit, so a file larger than UINT32_MAX is refused with the out-of-memory
    // text.
    if (st.st_size < 0 || (uint64_t)st.st_size > UINT32_MAX)
        RETERR(ERRMEM);
    uint32_t size = (uint32_t)st.st_size;
    // One spare byte so that an empty file still has a buffer.
    std::unique_ptr<uint8_t, HeapFree> buffer(static_cast<uint8_t *>(malloc((size_t)size + 1)));
    if (!buffer)
        RETERR(ERRMEM);
    advise_huge_pages(buffer.get(), size);
    if (!ri_ReadExact(file.fd, buffer.get(), size))
        RETERR(ERRFILEREAD);
    fBytesDone = size;
    // The file is closed before decoding. Setting fd to -1 stops FdCloser from closing it a second
    // time.
    close(file.fd);
    file.fd = -1;

    // Must come after the buffer so that it is destroyed before the buffer is freed (see
    // StreamReset).
    StreamReset reset{pImage};
    pImage->pStream = buffer.get();
    pImage->StreamSize = size;
    return RI_DECODESTREAM(pImage);
}

// Header readers receive an open descriptor, not a memory stream, so only the bytes a reader asks
// for are read.
extern "C" PX_API int32_t RI_INFO(RI_FILEINFO *pInfo) {
    static constexpr char ROUTINE[] = "ri_Info";
    if (!pInfo || !pInfo->pFileName)
        RETERR("Unsupported file type");
    const RI_TYPE *type = find_type(pInfo->pFileName);
    if (!type)
        RETERR("Unsupported file type");
    // External rows have no header reader.
    if (!type->info)
        RETERR("Unsupported file type"); // external types have no header reader
    struct stat st;
    FdCloser file{ri_OpenInput(pInfo->pFileName, &st)};
    if (file.fd < 0)
        RETERR("Couldn't open input file");
    if (!type->info(pInfo, file.fd))
        RETERR("Corrupt or unsupported file");
    return 1;
}
