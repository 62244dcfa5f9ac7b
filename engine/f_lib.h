// The library's own header for its file routines.  File handles are POSIX
// file descriptors.
#pragma once

#include <fcntl.h>
#include <stdint.h>

#include "m_lib.h"
#include "pxdecode.h"

// Byte count of the last read or write made by an F_ routine.
extern uint32_t fBytesDone;

inline uint32_t f_ReportFreeDisk(const char *root) { return (F_REPORTFREEDISK)(root); }
inline int32_t f_Copy(int fdst, int fsrc, uint32_t length) { return (F_COPY)(fdst, fsrc, length); }
inline int32_t f_Move(const char *dst, const char *src) { return (F_MOVE)(dst, src); }
inline int32_t f_ReadLn(int file, char *buffer) { return (F_READLN)(file, buffer); }
inline int32_t f_WriteLn(int file, const char *text) { return (F_WRITELN)(file, text); }
inline int32_t f_SpawnExe(const char *exe, const char *cmd) { return (F_SPAWNEXE)(exe, cmd); }
inline char *f_GetDotPos(const char *name) { return (F_GETDOTPOS)(name); }
inline int32_t f_Load(const char *name, void *dest, int32_t max) { return (F_LOAD)(name, dest, max); }

// Statement forms: open for reading / create for writing (replacing an
// existing file) or fail the current routine.
#define F_OPEN(h, name)                                                                           \
    do {                                                                                          \
        (h) = open((name), O_RDONLY | O_CLOEXEC);                                                 \
        if ((h) < 0)                                                                              \
            RETERR("Couldn't open input file");                                                   \
    } while (0)
#define F_CREATE(h, name)                                                                         \
    do {                                                                                          \
        (h) = open((name), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);                       \
        if ((h) < 0)                                                                              \
            RETERR("Couldn't create output file");                                                \
    } while (0)
