// Raw image data descriptor (RIDDF).
//
// A descriptor is a text of key=value lines that says where the pixels of a
// picture lie in up to ten headerless component files: the size, the sample
// depth, the files ("in0" to "in9") and, for each component, which file holds
// it at which byte offset ("r=in0,0").  Components are separate planes,
// interleaved triples, or index data with a colour table.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

// Keys in table order; rid_ReadKey returns the index, kKeyUnknown for a line
// without '=' or with another key.
constexpr const char *kRidKeys[] = {
    "xres", "yres", "bits",                                                  // 0..2
    "in0",  "in1",  "in2", "in3", "in4", "in5", "in6", "in7", "in8", "in9", // 3..12
    "r",    "g",    "b",   "y",   "cb",  "cr",  "h",   "s",   "i",          // 13..21
    "rgb",  "bgr",  "ycbcr", "crcby", "hsi", "ish",                         // 22..27
    "lutdata", "rgblut",                                                     // 28..29
};
constexpr int kKeyCount = (int)(sizeof(kRidKeys) / sizeof(kRidKeys[0]));
constexpr int kKeyUnknown = 30;
static_assert(kKeyCount == kKeyUnknown);

constexpr int kKeyXRes = 0;
constexpr int kKeyYRes = 1;
constexpr int kKeyBits = 2;
constexpr int kKeyIn0 = 3;
constexpr int kKeyIn9 = 12;
constexpr int kKeyFirstComponent = 13; // "r"
constexpr int kKeyFirstTriple = 22;    // "rgb"
constexpr int kKeyLutData = 28;

// Component bits of the keys from "r" on.
constexpr uint32_t kComponentBits[] = {
    0x1,    0x2,    0x4,    0x8,    0x10,   0x20, 0x40,   0x80, 0x100, // r g b y cb cr h s i
    0xC007, 0x8007, 0x8038, 0xC038, 0x81C0, 0xC1C0,                    // rgb bgr ycbcr crcby hsi ish
    0,      0x2007,                                                    // lutdata rgblut
};
static_assert(sizeof(kComponentBits) / sizeof(kComponentBits[0]) == kKeyUnknown - kKeyFirstComponent);

constexpr uint32_t kPlaneBits = 0x1FF;
constexpr uint32_t kGreyOnly = 0x100;
constexpr uint32_t kInterleaved = 0x8000;
constexpr uint32_t kSwapRB = 0x4000;
constexpr uint32_t kColourTable = 0x2000;

constexpr size_t kLineChars = 127;
constexpr int kFileSlots = 10; // "in0" to "in9"
constexpr uint32_t kMaxComponents = 9;

struct RidEntry {
    uint32_t file;
    uint32_t bits;
    uint32_t offset;
    uint32_t extra; // bits per colour-table entry for "rgblut"
};

struct RidTable {
    uint32_t mask = 0;
    uint32_t count = 0;
    RidEntry entry[kMaxComponents] = {};
};

// The open component files, closed on every way out.
struct RidFiles {
    int fd[kFileSlots];
    RidFiles() {
        for (int &f : fd)
            f = -1;
    }
    ~RidFiles() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    RidFiles(const RidFiles &) = delete;
    RidFiles &operator=(const RidFiles &) = delete;
    void replace(int slot, int file) {
        if (fd[slot] >= 0)
            close(fd[slot]);
        fd[slot] = file;
    }
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

bool is_line_end(uint8_t c) { return c == '\n' || c == '\r' || c == 0; }

// Opens a regular file for reading, or -1.
int open_regular(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Opens a component file.  A relative name is looked for in the
// descriptor's folder first, then as given; each by its exact name first,
// then case-insensitively in its folder.
int rid_OpenComponent(const char *descriptor, const char *name) {
    if (!*name)
        return -1;
    std::string candidates[2];
    int n = 0;
    const char *slash = strrchr(descriptor, '/');
    if (name[0] != '/' && slash)
        candidates[n++] = std::string(descriptor, (size_t)(slash - descriptor + 1)) + name;
    candidates[n++] = name;
    for (int i = 0; i < n; ++i) {
        char found[FILENAMELEN];
        if (!ri_FindCompanion(candidates[i].c_str(), found, sizeof(found)))
            continue;
        int fd = open_regular(found);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

// Decimal digits from the start of the text up to the first non-digit; 0 if
// none.  Saturates instead of wrapping.
uint32_t rid_Number(const char *text) {
    uint64_t n = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (uint64_t)(*p - '0');
        if (n > UINT32_MAX)
            return UINT32_MAX;
    }
    return (uint32_t)n;
}

// Reads the line at the cursor into `line` (kLineChars characters at most;
// the rest of a longer line is dropped) and moves the cursor to the next
// line.  Drops a ';' comment and trailing blanks, turns the line to lower
// case (a file name of "in0" to "in9" keeps its case, for file systems that
// tell cases apart) and leaves the value at the start of the buffer.
// Returns the key's table index, or kKeyUnknown.
int rid_ReadKey(const uint8_t *&cursor, const uint8_t *end, char (&line)[kLineChars + 1]) {
    const uint8_t *p = cursor;
    while (p < end && !is_line_end(*p))
        ++p;
    size_t len = MIN((size_t)(p - cursor), kLineChars);
    memcpy(line, cursor, len);
    line[len] = 0;
    // Past the line end; a '\r' and '\n' pair counts as one.
    if (p < end) {
        bool newline = *p != 0;
        ++p;
        if (newline && p < end && (*p == '\n' || *p == '\r'))
            ++p;
    }
    cursor = p;

    if (char *semicolon = strchr(line, ';'))
        *semicolon = 0;
    len = strlen(line);
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t'))
        line[--len] = 0;
    char *eq = strchr(line, '=');
    if (!eq)
        return kKeyUnknown;
    *eq = 0;
    for (char *c = line; *c; ++c)
        *c = lower(*c);
    int key = kKeyUnknown;
    for (int k = 0; k < kKeyCount; ++k)
        if (strcmp(line, kRidKeys[k]) == 0)
            key = k;
    char *value = eq + 1;
    if (key < kKeyIn0 || key > kKeyIn9)
        for (char *c = value; *c; ++c)
            *c = lower(*c);
    memmove(line, value, strlen(value) + 1);
    return key;
}

// Appends a component: "in" and the file's digit, then optionally a comma
// and the byte offset (0 without), then optionally a comma and the extra
// number.  Returns null, or the reason the reference is refused.
const char *rid_AddComponent(RidTable &table, uint32_t bits, const char *value) {
    if (value[0] != 'i' || value[1] != 'n' || value[2] < '0' || value[2] > '9')
        return "Invalid component reference in RIDDF";
    if (table.count >= kMaxComponents)
        return "Too many components in RIDDF";
    RidEntry &e = table.entry[table.count];
    e = RidEntry{(uint32_t)(value[2] - '0'), bits, 0, 0};
    const char *p = value + 3;
    if (*p == ',') {
        e.offset = rid_Number(++p);
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == ',')
            e.extra = rid_Number(p + 1);
    }
    table.mask |= bits;
    ++table.count;
    return nullptr;
}

// Reads the whole image (or a colour table) of each entry into the bitmap:
// grey images, interleaved triples and index data with a colour table.
const char *rid_ReadWhole(const RidTable &table, const RidFiles &files, uint64_t imageBytes, RI_IMAGE *img) {
    for (uint32_t k = 0; k < table.count; ++k) {
        const RidEntry &e = table.entry[k];
        int fd = files.fd[e.file];
        if (fd < 0)
            return "Component file not named in RIDDF";
        if (e.bits & kColourTable) {
            // 256 entries of red, green, blue; entries of fewer than 8 bits
            // are scaled up by shifting.
            uint8_t table768[768];
            size_t got = ri_ReadAt(fd, e.offset, table768, sizeof(table768));
            uint32_t shift = e.extra >= 1 && e.extra < 8 ? 8 - e.extra : 0;
            for (size_t i = 0; i < got; ++i)
                img->Palette[i] = (uint8_t)(table768[i] << shift);
        } else {
            ri_ReadAt(fd, e.offset, img->pBitmap, (size_t)imageBytes);
            if ((e.bits & kSwapRB) && img->Components == 3)
                pix_SwapRB(img->Width * img->Height, img->pBitmap);
        }
    }
    return nullptr;
}

// Byte of a 3-byte pixel that a plane fills: red, Cr and I the third, green,
// Cb and S the second, blue, Y and H the first; -1 for other components.
int rid_PlaneByte(uint32_t bits) {
    switch (bits) {
    case 0x1:
    case 0x20:
    case 0x100:
        return 2;
    case 0x2:
    case 0x10:
    case 0x80:
        return 1;
    case 0x4:
    case 0x8:
    case 0x40:
        return 0;
    default:
        return -1;
    }
}

} // namespace

int32_t decode_RID(RI_IMAGE *pImage) {
    static constexpr char ROUTINE[] = "decode_RID";
    RidFiles files;
    RidTable table;
    pImage->ColorSpace = CS_NOTSET;
    pImage->Width = pImage->Height = 0;

    const uint8_t *cursor = pImage->pStream;
    const uint8_t *end = cursor ? cursor + pImage->StreamSize : cursor;
    char line[kLineChars + 1];
    while (cursor < end) {
        int key = rid_ReadKey(cursor, end, line);
        if (key == kKeyXRes) {
            pImage->Width = rid_Number(line);
        } else if (key == kKeyYRes) {
            pImage->Height = rid_Number(line);
        } else if (key == kKeyBits) {
            if (rid_Number(line) != 8)
                RETERR("Only 8 bits/sample RIDDF supported!");
        } else if (key >= kKeyIn0 && key <= kKeyIn9) {
            int fd = rid_OpenComponent(pImage->FileName, line);
            if (fd < 0)
                RETERR("Couldn't open component file");
            files.replace(key - kKeyIn0, fd);
        } else if (key >= kKeyFirstComponent && key < kKeyUnknown) {
            if (const char *why = rid_AddComponent(table, kComponentBits[key - kKeyFirstComponent], line))
                RETERR(why);
        }
    }

    const uint32_t mask = table.mask;
    if (!(mask & kPlaneBits))
        RETERR("No image described in RIDDF");
    const bool grey = mask == kGreyOnly;
    pImage->BitsPerPixel = grey || (mask & kColourTable) ? 8 : 24;
    if (grey) {
        pImage->ColorSpace = CS_GRAY;
    } else {
        if (mask & 0x7)
            pImage->ColorSpace = CS_RGB;
        if (mask & 0x38)
            pImage->ColorSpace = CS_YCBCR;
        if (mask & 0x1C0)
            pImage->ColorSpace = CS_HSI;
    }
    const uint32_t components = pImage->BitsPerPixel > 8 ? 3 : 1;
    const uint64_t pixels = (uint64_t)pImage->Width * pImage->Height;
    const uint64_t imageBytes = pixels * components;
    pImage->LineWidth = pImage->Width;
    if (!ri_AllocBitmap(pImage, components))
        RETERR("Couldn't alloc bitmap memory");

    if (grey || (mask & (kInterleaved | kColourTable))) {
        if (const char *why = rid_ReadWhole(table, files, imageBytes, pImage))
            RETERR(why);
        return 1;
    }

    // Separate planes; planes that are not given read as mid-level.
    if (table.count < 3)
        memset(pImage->pBitmap, 128, (size_t)imageBytes);
    ScratchBuffer plane;
    if (!plane.allocate(pixels))
        RETERR(ERRMEM);
    for (uint32_t k = 0; k < table.count; ++k) {
        const RidEntry &e = table.entry[k];
        int byte = rid_PlaneByte(e.bits);
        if (byte < 0)
            RETERR("Invalid component combination");
        if (files.fd[e.file] < 0)
            RETERR("Component file not named in RIDDF");
        size_t got = ri_ReadAt(files.fd[e.file], e.offset, plane.data(), plane.size());
        uint8_t *dst = pImage->pBitmap + byte;
        for (size_t i = 0; i < got; ++i)
            dst[3 * i] = plane.data()[i];
    }
    return 1;
}

int32_t info_RID(RI_FILEINFO *pInfo, int file) {
    static constexpr char ROUTINE[] = "info_RID";
    struct stat st;
    if (fstat(file, &st) != 0 || st.st_size < 0)
        return 0;
    ScratchBuffer text;
    if (st.st_size > 0 && !text.allocate((uint64_t)st.st_size))
        RETERR(ERRMEM);
    size_t size = st.st_size > 0 && ri_ReadExact(file, text.data(), text.size()) ? text.size() : 0;

    uint32_t count = 0;
    const uint8_t *cursor = text.data();
    const uint8_t *end = cursor ? cursor + size : cursor;
    char line[kLineChars + 1];
    while (cursor < end) {
        int key = rid_ReadKey(cursor, end, line);
        if (key == kKeyXRes)
            pInfo->Width = rid_Number(line);
        else if (key == kKeyYRes)
            pInfo->Height = rid_Number(line);
        else if (key == kKeyBits && rid_Number(line) != 8)
            return 0;
        else if (key >= kKeyFirstComponent && key < kKeyFirstTriple)
            count += 1;
        else if (key >= kKeyFirstTriple && key < kKeyLutData)
            count += 3;
        else if (key == kKeyLutData)
            count += 1;
    }
    pInfo->BitsPerPixel = count * 8;
    if (count < 1 || count > 3)
        RETERR("");
    return 1;
}
