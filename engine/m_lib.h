// The library's own header for its memory and list routines, the error
// convention and the small conveniences every engine source uses.
#pragma once

#include <stdint.h>
#include <string.h>

#include "pxdecode.h"

typedef int8_t SBYTE;
typedef int16_t SWORD;
typedef int32_t SDWORD;
typedef uint8_t *PMEM;

#define ERRMEM "Out of memory"
#define ERRFILEOPEN "Couldn't open file"
#define ERRFILECREATE "Couldn't create file"
#define ERRFILEREAD "File read error"
#define ERRFILEWRIRE "File write error"

#define MIN(a, b) ((a) < (b) ? (a) : (b))
#define MAX(a, b) ((a) > (b) ? (a) : (b))

#define SWAPW(w) ((uint16_t)((((uint16_t)(w)) >> 8) | (((uint16_t)(w)) << 8)))
#define SWAPD(d)                                                                                  \
    ((uint32_t)((((uint32_t)(d)) >> 24) | ((((uint32_t)(d)) >> 8) & 0xFF00u) |                     \
                ((((uint32_t)(d)) << 8) & 0xFF0000u) | (((uint32_t)(d)) << 24)))

// Four characters packed into 32 bits, the first character in the lowest byte.
#define CHAR2FOURC(a, b, c, d)                                                                    \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |     \
     ((uint32_t)(uint8_t)(d) << 24))
#define FOURC2STR(fourc, str)                                                                     \
    do {                                                                                          \
        (str)[0] = (char)((fourc) & 0xFF);                                                        \
        (str)[1] = (char)(((fourc) >> 8) & 0xFF);                                                 \
        (str)[2] = (char)(((fourc) >> 16) & 0xFF);                                                \
        (str)[3] = (char)(((fourc) >> 24) & 0xFF);                                                \
        (str)[4] = 0;                                                                             \
    } while (0)

// Records a failure of the routine `name` in the host's error buffers and
// returns 0.  Copies at most 39 and 79 characters; does nothing before
// PXINITDLL has supplied the buffers.
int32_t ri_RetErr(const char *name, const char *text);
// Writes the host's ErrText only, leaving ErrName as it is.
void ri_SetErrText(const char *text);

// RETERR(text) fails the current routine; the routine declares its name as
//   static constexpr char ROUTINE[] = "decode_GIF";
#define RETERR(text) return ri_RetErr(ROUTINE, (text))

// Mixed-case names of the memory exports, for use inside the library.
inline void *m_Alloc(uint32_t size) { return (M_ALLOC)(size); }
inline void *m_ReAlloc(void *p, uint32_t size) { return (M_REALLOC)(p, size); }
inline int32_t m_Free(void *p) { return (M_FREE)(p); }
inline void m_Swap(void *p1, void *p2, uint32_t length) { (M_SWAP)(p1, p2, length); }
inline uint32_t m_ReportFreeMemory() { return (M_REPORTFREEMEMORY)(); }
inline char *m_SkipLn(const char *text) { return (M_SKIPLN)(text); }

// Statement form: stores a new heap block in p or fails the current routine
// with "Out of memory".
#define M_ALLOC(p, size)                                                                          \
    do {                                                                                          \
        (p) = static_cast<decltype(p)>(m_Alloc(size));                                            \
        if (!(p))                                                                                 \
            RETERR(ERRMEM);                                                                       \
    } while (0)
