// File exports on POSIX: free disk space, copying and moving, line reading
// and writing, starting programs, whole-file loading.
#include "f_lib.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine.h"

// The environment passed to posix_spawn, so a started program inherits this process's environment
// variables.
extern char **environ;

// F_COPY stores the byte count of its last chunk's write here, F_READLN 1 per character read (0 at
// end or error), F_WRITELN the text's length without the line end, and F_LOAD the file size or 0.
uint32_t fBytesDone = 0;

namespace {

// Buffer size for copy_file, and the most F_COPY reads at once.
constexpr size_t kCopyChunk = 129072;

// Repeats read when a signal interrupts it; 0 means end of file, negative another error, and a
// positive count may be below n.
ssize_t read_some(int fd, void *buf, size_t n) {
    ssize_t got;
    do
        got = read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return got;
}

// Loops because write may take fewer bytes than asked; the returned count falls short of n only
// when a write failed or wrote nothing.
ssize_t write_all(int fd, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t put = write(fd, p + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += (size_t)put;
    }
    return (ssize_t)done;
}

// Copies a file by name; false when either side cannot be opened or an I/O
// step fails.
bool copy_file(const char *dst, const char *src) {
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return false;
    }
    // The new file gets the source's permission bits, under the umask; O_TRUNC empties an existing
    // destination first.
    int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<uint8_t> buf(kCopyChunk);
    bool ok = true;
    for (;;) {
        ssize_t got = read_some(in, buf.data(), buf.size());
        if (got == 0)
            break;
        // A short write ends the copy as a failure, like a read error.
        if (got < 0 || write_all(out, buf.data(), (size_t)got) != got) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0)
        ok = false;
    // A failed copy deletes its partial destination, so no truncated file is left behind.
    if (!ok)
        unlink(dst);
    return ok;
}

// Splits a command line into words: blanks (spaces only) separate words; a
// word that begins with a double quote runs to the next double quote.
std::vector<std::string> split_command_line(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        size_t end;
        // The opening quote is dropped and the word runs to the next quote, or to the end without
        // one: a "b c" d gives a, b c and d.
        if (line[i] == '"') {
            ++i;
            end = line.find('"', i);
        } else {
            end = line.find(' ', i);
        }
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(i, end - i));
        // Steps over the closing quote or blank; text right after a closing quote starts the next
        // word.
        i = end + 1;
    }
    return words;
}

} // namespace

// Free bytes for an unprivileged user on the file system holding RootDir;
// saturates at 0xFFFFFFFF instead of wrapping.
extern "C" PX_API uint32_t F_REPORTFREEDISK(const char *RootDir) {
    struct statvfs vfs;
    if (!RootDir || statvfs(RootDir, &vfs) != 0)
        return 0;
    // f_bavail counts blocks free to unprivileged users and f_frsize is their size; the 64-bit
    // product cannot wrap before the clamp.
    unsigned long long bytes = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
}

extern "C" PX_API int32_t F_COPY(int fdst, int fsrc, uint32_t Length) {
    static constexpr char ROUTINE[] = "f_Copy";
    uint8_t *buf = static_cast<uint8_t *>(m_Alloc((uint32_t)kCopyChunk));
    if (!buf)
        RETERR(ERRMEM);
    while (Length > 0) {
        // With Length 300000 the reads ask for 129072, 129072, then 41856 bytes.
        size_t chunk = Length < kCopyChunk ? Length : kCopyChunk;
        ssize_t got = read_some(fsrc, buf, chunk);
        // A source ending early stops the loop, and the result is still 1.
        if (got <= 0)
            break; // nothing more to copy
        fBytesDone = (uint32_t)write_all(fdst, buf, (size_t)got);
        Length -= (uint32_t)got;
    }
    m_Free(buf);
    return 1;
}

// Renames; when the rename cannot cross file systems, copies and deletes.
extern "C" PX_API int32_t F_MOVE(const char *DstName, const char *SrcName) {
    if (!DstName || !SrcName)
        return 0;
    unlink(DstName);
    if (rename(SrcName, DstName) == 0)
        return 1;
    // EXDEV means the two paths lie on different file systems; only then does the copy-and-delete
    // path run.
    if (errno != EXDEV || !copy_file(DstName, SrcName))
        return 0;
    return unlink(SrcName) == 0;
}

extern "C" PX_API int32_t F_READLN(int hFile, char *Buffer) {
    char *p = Buffer;
    for (;;) {
        char c;
        ssize_t got = read_some(hFile, &c, 1);
        fBytesDone = got > 0 ? (uint32_t)got : 0;
        // At end of file the text so far is still terminated, so a last line without a newline
        // arrives in Buffer with result 0.
        if (got <= 0) {
            *p = 0;
            return 0;
        }
        // Carriage returns are dropped wherever they occur, so CR LF and LF endings read the same.
        if (c == '\r')
            continue;
        if (c == '\n') {
            *p = 0;
            return 1;
        }
        *p++ = c;
    }
}

extern "C" PX_API int32_t F_WRITELN(int hFile, const char *Text) {
    fBytesDone = (uint32_t)write_all(hFile, Text, strlen(Text));
    // Lines end with CR LF, which F_READLN strips again.
    write_all(hFile, "\r\n", 2);
    return 1;
}

extern "C" PX_API int32_t F_SPAWNEXE(const char *Exe, const char *Cmd) {
    if (!Exe)
        return 0;
    char line[1032];
    // Exe and Cmd are joined and split again, so a quoted Exe path may hold spaces.
    snprintf(line, sizeof(line), "%s %s", Exe, Cmd ? Cmd : "");
    std::vector<std::string> words = split_command_line(line);
    if (words.empty())
        return 0;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    // A name containing '/' is used as a path, otherwise posix_spawnp searches PATH; the child is
    // not waited for.
    int rc = strchr(argv[0], '/') ? posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                                  : posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return rc == 0;
}

extern "C" PX_API char *F_GETDOTPOS(const char *Name) {
    const char *p = Name;
    // Stops at the first '.', or at the terminating zero when there is none: "a.b.c" yields
    // ".b.c".
    while (*p && *p != '.')
        ++p;
    return const_cast<char *>(p);
}

extern "C" PX_API int32_t F_LOAD(const char *FileName, void *pDest, int32_t MaxLength) {
    static constexpr char ROUTINE[] = "f_Load";
    struct stat st;
    FdCloser file{ri_OpenInput(FileName, &st)};
    if (file.fd < 0)
        RETERR("Couldn't open input file");
    // A file exactly MaxLength long is accepted; a negative MaxLength rejects every file.
    if ((int64_t)st.st_size > (int64_t)MaxLength)
        RETERR("File length exceeds MaxLength");
    bool ok = ri_ReadExact(file.fd, pDest, (size_t)st.st_size);
    fBytesDone = ok ? (uint32_t)st.st_size : 0;
    if (!ok)
        RETERR(ERRFILEREAD);
    return 1;
}
