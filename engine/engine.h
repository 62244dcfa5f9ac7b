// Internal services shared by the decoders and colour routines: the stored
// host procedures, progress reports, the fatal exit, bitmap allocation with
// size limits, the bounded byte reader and scratch-memory holders.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "m_lib.h"
#include "pxdecode.h"

struct stat;

// Host procedures and buffers stored by PXINITDLL.
struct EngineHost {
    REPORT_MESSAGEPROC MessageProc;
    char *ErrName;
    char *ErrText;
    REPORT_OPENPROC OpenProc;
    REPORT_CLOSEPROC CloseProc;
    REPORT_CAPTIONPROC CaptionProc;
    REPORT_TITLEPROC TitleProc;
    REPORT_PERCENTPROC PercentProc;
    REPORT_CLEARPROC ClearProc;
};
extern EngineHost g_host;

// Progress and messages; each does nothing while the host gave no procedure.
void report_Message(const char *text, const char *caption);
void report_Title(const RI_IMAGE *img, const char *title);
void report_Percent(const RI_IMAGE *img, uint32_t percent);
void report_Clear(const RI_IMAGE *img);

// Row loops report when row % 16 == 15, as row * 100 / rows.
inline void report_Row(const RI_IMAGE *img, uint32_t row, uint32_t rows) {
    if ((row & 15) == 15 && rows != 0)
        report_Percent(img, (uint32_t)((uint64_t)row * 100 / rows));
}

// "EXIT: ..." through the message procedure with the caption "QUIT!", then
// exit status 1.  A host may throw from its message procedure instead; every
// engine routine is written so that nothing leaks when that happens.
[[noreturn]] void ri_FatalExit(const char *text);

// Largest bitmap the engine will ask for: LineWidth x Height x Components.
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 31;

// Byte size of a bitmap of the record's geometry, or 0 when it is empty or
// larger than kMaxBitmapBytes.
uint64_t ri_BitmapBytes(const RI_IMAGE *img, uint32_t components);

// Obtains the record's bitmap through BitmapAllocProc after checking the
// size.  Sets Components.  False when the size is 0 or too large, no
// callback is installed, or the callback refuses; the caller then fails with
// its "Couldn't alloc bitmap memory".
bool ri_AllocBitmap(RI_IMAGE *img, uint32_t components);

// Pointer to row y of the record's bitmap.
inline uint8_t *ri_Row(const RI_IMAGE *img, uint32_t y) {
    return img->pBitmap + (size_t)y * img->LineWidth * img->Components;
}

// Start of the file-name part of a path: after the last '/' or '\'.
const char *ri_FileNamePart(const char *path);

// Closes a file descriptor when it goes out of scope (-1: nothing to close).
struct FdCloser {
    int fd;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser();
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;
};

// Opens a file that is not a folder for reading and fills *st; -1 when the
// name is null, the file cannot be opened or is a folder.
int ri_OpenInput(const char *path, struct stat *st);

// Reads exactly n bytes from a file descriptor (header readers).
bool ri_ReadExact(int fd, void *buf, size_t n);

// Reads up to n bytes at a file offset, leaving the file position alone;
// returns how many were there.
size_t ri_ReadAt(int fd, uint64_t offset, void *buf, size_t n);
inline bool ri_ReadExactAt(int fd, uint64_t offset, void *buf, size_t n) { return ri_ReadAt(fd, offset, buf, n) == n; }

// Finds a companion file: the exact name first, then a case-insensitive match
// of its file-name part in the same folder.  Writes the found path to out.
bool ri_FindCompanion(const char *path, char *out, size_t outSize);

// Little- and big-endian loads from a buffer the caller has bounded.
inline uint16_t load_u16le(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint16_t load_u16be(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t load_u32le(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint32_t load_u32be(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// Sequential reader over a block of memory that never reads past its end.
// A read beyond the end returns zeros and sets `overrun`, so a decoder can
// read a header field by field and check once.
struct ByteReader {
    const uint8_t *begin = nullptr;
    const uint8_t *pos = nullptr;
    const uint8_t *end = nullptr;
    bool overrun = false;

    ByteReader() = default;
    ByteReader(const uint8_t *data, size_t size) : begin(data), pos(data), end(data + size) {}

    size_t left() const { return (size_t)(end - pos); }
    size_t offset() const { return (size_t)(pos - begin); }
    size_t size() const { return (size_t)(end - begin); }
    bool has(size_t n) const { return left() >= n; }
    bool atEnd() const { return pos >= end; }

    // Moves to an absolute offset; false (and overrun) when beyond the end.
    bool seek(size_t off) {
        if (off > size()) {
            pos = end;
            overrun = true;
            return false;
        }
        pos = begin + off;
        return true;
    }
    // Returns a pointer to the next n bytes and moves past them, or null.
    const uint8_t *bytes(size_t n) {
        if (n > left()) {
            pos = end;
            overrun = true;
            return nullptr;
        }
        const uint8_t *p = pos;
        pos += n;
        return p;
    }
    bool skip(size_t n) {
        if (n > left()) {
            pos = end;
            overrun = true;
            return false;
        }
        pos += n;
        return true;
    }
    // Copies up to n bytes; returns how many were there.
    size_t copy(void *dst, size_t n) {
        size_t k = n < left() ? n : left();
        if (k)
            memcpy(dst, pos, k); // pos may be null for a missing stream
        pos += k;
        if (k < n)
            overrun = true;
        return k;
    }
    uint8_t u8() {
        if (pos >= end) {
            overrun = true;
            return 0;
        }
        return *pos++;
    }
    // Next byte without consuming it; -1 at the end.
    int peek() const { return pos < end ? *pos : -1; }
    uint16_t u16le() {
        const uint8_t *p = bytes(2);
        return p ? load_u16le(p) : 0;
    }
    uint16_t u16be() {
        const uint8_t *p = bytes(2);
        return p ? load_u16be(p) : 0;
    }
    uint32_t u32le() {
        const uint8_t *p = bytes(4);
        return p ? load_u32le(p) : 0;
    }
    uint32_t u32be() {
        const uint8_t *p = bytes(4);
        return p ? load_u32be(p) : 0;
    }
};


// Scratch memory from the engine heap (M_ALLOC), released when the holder
// goes out of scope, also when a host's message procedure throws.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ~ScratchBuffer() { release(); }
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;

    // Allocates n bytes (plus `slack` spare bytes), contents undefined.
    // False when n + slack is 0, exceeds kMaxScratchBytes, or the heap refuses.
    bool allocate(uint64_t n, uint64_t slack = 0);
    // As allocate, zero-filled.
    bool allocateZeroed(uint64_t n, uint64_t slack = 0);
    void release();

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

    // Largest scratch block a decoder may take; larger requests fail.
    static constexpr uint64_t kMaxScratchBytes = uint64_t(1) << 31;

    // Bytes held by all scratch buffers now, and the most held at once since
    // the last resetPeak() (the limits tests watch it).
    static uint64_t liveBytes();
    static uint64_t peakBytes();
    static void resetPeak();

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t held_ = 0; // bytes allocated, slack included
};

// Duplicates at most maxLen bytes of text into a zero-terminated engine heap
// block (for pComment); null when the heap refuses.
char *ri_HeapString(const char *text, size_t maxLen);

// The decode routine and header reader of one format family.
typedef int32_t (*RI_DECODEPROC)(RI_IMAGE *pImage);
typedef int32_t (*RI_INFOPROC)(RI_FILEINFO *pInfo, int file);

// RI_DECODESTREAM's work after the type lookup: presets, timing, the
// decoder, clean-up on failure, colour count, side palette and grey ramp.
int32_t ri_DecodeWith(RI_IMAGE *pImage, RI_DECODEPROC decode);

// The extension key of a path: first '.' of its file-name part, up to four
// characters, 'A'..'Z' folded to lower case, first character lowest.
uint32_t ri_ExtensionKey(const char *path);
