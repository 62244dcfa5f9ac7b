// Engine initialisation, error buffers, progress reports, the fatal exit and
// the shared memory and file services of the decoders.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine.h"

// Filled only by PXINITDLL. The report functions test each procedure for null, and copy_bounded
// skips null buffers, so a host may pass null for any member.
EngineHost g_host = {};

namespace {

constexpr uint32_t kEngineVersion = 0x0300; // 3.00

// Copies text into a host buffer of `capacity` bytes, always terminated.
void copy_bounded(char *dst, const char *src, size_t capacity) {
    if (!dst)
        return;
    // strnlen stops at capacity - 1, so the terminator always fits. A 100-character text into 80
    // bytes keeps 79 characters. A null source gives an empty string.
    size_t n = src ? strnlen(src, capacity - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

} // namespace

extern "C" PX_API uint32_t PXINITDLL(REPORT_MESSAGEPROC MessageProc, char *ErrName, char *ErrText,
                                     REPORT_OPENPROC OpenProc, REPORT_CLOSEPROC CloseProc,
                                     REPORT_CAPTIONPROC CaptionProc, REPORT_TITLEPROC TitleProc,
                                     REPORT_PERCENTPROC PercentProc, REPORT_CLEARPROC ClearProc) {
    // Replaces all host pointers at once; a second call drops every earlier procedure and buffer.
    g_host = EngineHost{MessageProc, ErrName,   ErrText,     OpenProc, CloseProc,
                        CaptionProc, TitleProc, PercentProc, ClearProc};
    return kEngineVersion;
}

// Always returns 0, so a caller can return its result directly as failure.
int32_t ri_RetErr(const char *name, const char *text) {
    // The host's buffers hold 40 and 80 characters.
    copy_bounded(g_host.ErrName, name, 40);
    ri_SetErrText(text);
    return 0;
}

void ri_SetErrText(const char *text) { copy_bounded(g_host.ErrText, text, 80); }

void report_Message(const char *text, const char *caption) {
    if (g_host.MessageProc)
        g_host.MessageProc(text, caption);
}

// The host gets the image's hReport handle, or null when no image is given.
void report_Title(const RI_IMAGE *img, const char *title) {
    if (g_host.TitleProc)
        g_host.TitleProc(title, img ? img->hReport : nullptr);
}

void report_Percent(const RI_IMAGE *img, uint32_t percent) {
    if (g_host.PercentProc)
        g_host.PercentProc(percent, img ? img->hReport : nullptr);
}

void report_Clear(const RI_IMAGE *img) {
    if (g_host.ClearProc)
        g_host.ClearProc(img ? img->hReport : nullptr);
}

// Sends the text with caption "QUIT!" and ends the process. A message procedure that throws on
// that caption, as the fuzz host's does, leaves by exception instead, which ri_DecodeWith catches
// and rethrows.
void ri_FatalExit(const char *text) {
    report_Message(text, "QUIT!");
    exit(1);
}

// Uses a 64-bit product: 65536 × 65536 × 3 = 12 884 901 888 would wrap in 32 bits. Returns 0 for a
// zero size or anything above kMaxBitmapBytes, so a result of 0 always means refusal.
uint64_t ri_BitmapBytes(const RI_IMAGE *img, uint32_t components) {
    uint64_t bytes = (uint64_t)img->LineWidth * img->Height * components;
    if (bytes == 0 || bytes > kMaxBitmapBytes)
        return 0;
    return bytes;
}

bool ri_AllocBitmap(RI_IMAGE *img, uint32_t components) {
    if (components != 1 && components != 3)
        return false;
    // A row must hold at least Width pixels, and the size check of ri_BitmapBytes must pass,
    // before the host is asked for memory.
    if (img->LineWidth < img->Width || ri_BitmapBytes(img, components) == 0)
        return false;
    if (!img->BitmapAllocProc)
        return false;
    // Components is set before the call because the host allocator reads the record; the fuzz
    // allocator, for example, sizes the bitmap from Components, LineWidth and Height.
    img->Components = components;
    uint8_t *bitmap = nullptr;
    if (!img->BitmapAllocProc(components, img, &bitmap) || !bitmap)
        return false;
    img->pBitmap = bitmap;
    return true;
}

// Treats both '/' and '\\' as separators. "a\\b/c.bmp" gives "c.bmp", a name without separators is
// returned whole, and a trailing separator gives an empty string.
const char *ri_FileNamePart(const char *path) {
    const char *leaf = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            leaf = p + 1;
    return leaf;
}

FdCloser::~FdCloser() {
    if (fd >= 0)
        close(fd);
}

// Retries reads interrupted by a signal. Returns false on an error or on end of file before n
// bytes; n of 0 returns true without reading.
bool ri_ReadExact(int fd, void *buf, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

int ri_OpenInput(const char *path, struct stat *st) {
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    // open succeeds on a directory, so the fstat result is used to refuse directories; an fstat
    // failure also closes the descriptor and returns -1.
    if (fd >= 0 && (fstat(fd, st) != 0 || S_ISDIR(st->st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Returns the count actually read, which is short at end of file or on an error. Callers compare
// it with n. Being offset-based, it leaves the file position untouched.
size_t ri_ReadAt(int fd, uint64_t offset, void *buf, size_t n) {
    uint8_t *dst = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, dst + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

// Tries the exact path first, then scans the folder for a case-insensitive match of the leaf name.
// The first match in readdir order is taken. If that match does not fit in out, the result is
// false and no later entry is tried.
bool ri_FindCompanion(const char *path, char *out, size_t outSize) {
    if (!path || !*path || outSize == 0)
        return false;
    size_t len = strlen(path);
    if (access(path, F_OK) == 0) {
        if (len >= outSize)
            return false;
        memcpy(out, path, len + 1);
        return true;
    }
    const char *slash = strrchr(path, '/');
    // The folder keeps its trailing slash, so folder + d_name forms the path. With no slash, the
    // folder is empty and the current directory is scanned.
    std::string folder = slash ? std::string(path, (size_t)(slash - path + 1)) : std::string();
    const char *leaf = slash ? slash + 1 : path;
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, leaf) != 0)
            continue;
        std::string full = folder + entry->d_name;
        if (full.size() < outSize) {
            memcpy(out, full.c_str(), full.size() + 1);
            found = true;
        }
        break;
    }
    closedir(dir);
    return found;
}

namespace {
// Process-wide totals shared by every ScratchBuffer: bytes currently held, including slack, and
// the highest value reached since resetPeak.
uint64_t g_scratchLive = 0;
uint64_t g_scratchPeak = 0;
} // namespace

uint64_t ScratchBuffer::liveBytes() { return g_scratchLive; }
uint64_t ScratchBuffer::peakBytes() { return g_scratchPeak; }
// Starts a new peak measurement from the current live total.
void ScratchBuffer::resetPeak() { g_scratchPeak = g_scratchLive; }

bool ScratchBuffer::allocate(uint64_t n, uint64_t slack) {
    // Releases the old block first, so reallocating never keeps two blocks and the live total
    // drops before it rises again.
    release();
    uint64_t total = n + slack;
    // total < n catches a wrap: n = UINT64_MAX with slack 2 gives total 1. size_ reports n, while
    // held_, which is what the totals count, includes the slack.
    if (total == 0 || total > kMaxScratchBytes || total < n)
        return false;
    data_ = static_cast<uint8_t *>(malloc((size_t)total));
    if (!data_)
        return false;
    size_ = (size_t)n;
    held_ = (size_t)total;
    g_scratchLive += held_;
    g_scratchPeak = MAX(g_scratchPeak, g_scratchLive);
    return true;
}

bool ScratchBuffer::allocateZeroed(uint64_t n, uint64_t slack) {
    if (!allocate(n, slack))
        return false;
    // Zeroes the slack bytes as well as the n usable bytes.
    memset(data_, 0, (size_t)(n + slack));
    return true;
}

void ScratchBuffer::release() {
    // On an empty buffer, data_ is null and held_ is 0, so the free and the subtraction change
    // nothing.
    free(data_);
    g_scratchLive -= held_;
    data_ = nullptr;
    size_ = 0;
    held_ = 0;
}

// text must be non-null; at most maxLen bytes are copied and a terminator is added.
char *ri_HeapString(const char *text, size_t maxLen) {
    size_t n = strnlen(text, maxLen);
    char *s = static_cast<char *>(m_Alloc((uint32_t)(n + 1)));
    if (!s)
        return nullptr;
    memcpy(s, text, n);
    s[n] = 0;
    return s;
}
