// Memory exports: the engine heap and line skipping.
#include <stdio.h>
#include <stdlib.h>

#include "engine.h"

// The parenthesised name keeps the two-argument M_ALLOC statement macro from expanding here. A
// zero Size is raised to one byte, so zero-byte requests go through as one-byte blocks.
extern "C" PX_API void *(M_ALLOC)(uint32_t Size) { return malloc(Size ? Size : 1); }

// A zero Size becomes one byte, so the call never takes the realloc-to-zero path; pMem is resized,
// not released.
extern "C" PX_API void *M_REALLOC(void *pMem, uint32_t Size) { return realloc(pMem, Size ? Size : 1); }

extern "C" PX_API int32_t M_FREE(void *pMem) {
    free(pMem);
    // Reports success unconditionally, for null as well.
    return 1;
}

extern "C" PX_API void M_SWAP(void *p1, void *p2, uint32_t Length) {
    uint8_t *a = static_cast<uint8_t *>(p1);
    uint8_t *b = static_cast<uint8_t *>(p2);
    for (uint32_t i = 0; i < Length; ++i) {
        uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Available memory plus free swap, from /proc/meminfo; saturates at
// 0xFFFFFFFF instead of wrapping.
extern "C" PX_API uint32_t M_REPORTFREEMEMORY(void) {
    // The "e" mode sets close-on-exec. An unreadable file reports 0.
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    unsigned long long availKb = 0, swapKb = 0, value;
    char line[128];
    while (fgets(line, sizeof(line), f)) {
        if (sscanf(line, "MemAvailable: %llu kB", &value) == 1)
            availKb = value;
        else if (sscanf(line, "SwapFree: %llu kB", &value) == 1)
            swapKb = value;
    }
    fclose(f);
    // Kilobytes become bytes before the clamp. For example, 3 GiB available plus 2 GiB swap is 5
    // GiB, which exceeds 32 bits, so the result is 0xFFFFFFFF.
    unsigned long long bytes = (availKb + swapKb) * 1024ull;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
}

extern "C" PX_API char *M_SKIPLN(const char *pText) {
    const char *p = pText;
    while (*p && *p != '\n' && *p != '\r')
        ++p;
    // After the first CR or LF, one more CR or LF is consumed, so CRLF and LFCR each count as one
    // break. At the terminating NUL the pointer stays on it.
    if (*p) {
        ++p;
        if (*p == '\n' || *p == '\r')
            ++p;
    }
    return const_cast<char *>(p);
}
