/* pxdecode: image decoding engine, public C interface.
 *
 * One decode at a time per process: the error buffers, the stored callbacks
 * and the format table are process-wide.  Exports have upper-case names and
 * return nonzero for success, 0 for failure (the reason is then in the host's
 * ErrName / ErrText buffers handed to PXINITDLL).
 */
#ifndef PXDECODE_H
#define PXDECODE_H

#include <stdint.h>

#if defined(PXDECODE_BUILD)
#define PX_API __attribute__((visibility("default")))
#else
#define PX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FILENAMELEN (260 + 255 + 1)

/* Colour-space codes of RI_IMAGE.ColorSpace. */
#define CS_NOTSET 0
#define CS_GRAY 1
#define CS_RGB 2
#define CS_YCBCR 3
#define CS_HSI 5
#define CS_CMYK 6
#define CS_YCCK 7

/* Resampling methods of RESAMPLE. */
#define RESAMPLE_NEAREST 1
#define RESAMPLE_BICUBIC 2

typedef void *PXHANDLE; /* the host's progress display */

typedef struct RI_IMAGE RI_IMAGE;

/* Record callbacks, installed by the host before each decode. */
typedef int32_t (*RI_BITMAPALLOCPROC)(uint32_t Components, RI_IMAGE *pImage, uint8_t **ppBitmap);
typedef void (*RI_BITMAPFREEPROC)(uint32_t Components, uint8_t *pBitmap);
typedef uint32_t (*RI_TICKCOUNTPROC)(void);

/* Host procedures handed to PXINITDLL. */
typedef void (*REPORT_MESSAGEPROC)(const char *Text, const char *Caption);
typedef PXHANDLE (*REPORT_OPENPROC)(const char *Caption);
typedef void (*REPORT_CLOSEPROC)(PXHANDLE hReport);
typedef void (*REPORT_CAPTIONPROC)(const char *Text, PXHANDLE hReport);
typedef void (*REPORT_TITLEPROC)(const char *Title, PXHANDLE hReport);
typedef void (*REPORT_PERCENTPROC)(uint32_t Percent, PXHANDLE hReport);
typedef void (*REPORT_CLEARPROC)(PXHANDLE hReport);

/* The decoded image.  Bitmap rows are stored top row first, LineWidth pixels
 * per row, Components bytes per pixel (1: palette index or grey level;
 * 3: blue, green, red).  Palette entries are R, G, B. */
struct RI_IMAGE {
    char FileName[FILENAMELEN];
    uint8_t *pStream;
    uint32_t StreamSize;
    uint8_t *pBitmap;
    uint32_t Width;
    uint32_t Height;
    uint32_t BitsPerPixel;
    uint32_t LineWidth;
    uint32_t Components;
    uint32_t ColorSpace;
    uint8_t Palette[256 * 3];
    uint32_t Colors;
    char *pComment;
    PXHANDLE hReport;
    int32_t TimingOn;
    uint32_t TickRead;
    uint32_t TickDecode;
    uint32_t TickDecoded;
    uint32_t TickShown;
    RI_BITMAPALLOCPROC BitmapAllocProc;
    RI_BITMAPFREEPROC BitmapFreeProc;
    RI_TICKCOUNTPROC TickCountProc;
    int32_t JPEGFastDCT;
    int32_t JPEGFastUnsubsample;
};

/* What a header reader reports about a file without decoding it. */
typedef struct RI_FILEINFO {
    const char *pFileName;
    uint32_t Width;
    uint32_t Height;
    uint32_t BitsPerPixel;
} RI_FILEINFO;

/* Item list (C_ family): ascending numeric keys, each at most once. */
typedef struct C_NODE {
    int32_t Key;
    void *pData;
    struct C_NODE *pNext;
} C_NODE;

/* String list (SC_ family): ascending, compared case-insensitively. */
typedef struct SC_NODE {
    char *pString;
    struct SC_NODE *pNext;
} SC_NODE;

/* Engine initialisation; returns the version in the low 16 bits (0x0300). */
PX_API uint32_t PXINITDLL(REPORT_MESSAGEPROC MessageProc, char *ErrName, char *ErrText,
                          REPORT_OPENPROC OpenProc, REPORT_CLOSEPROC CloseProc,
                          REPORT_CAPTIONPROC CaptionProc, REPORT_TITLEPROC TitleProc,
                          REPORT_PERCENTPROC PercentProc, REPORT_CLEARPROC ClearProc);

/* Format registry and decoding. */
PX_API int32_t RI_GETTYPEIDX(const char *FileName);
PX_API int32_t RI_GETTYPEINFO(uint32_t Index, uint32_t *pKey, const char **ppDescription);
PX_API void RI_ADDEXTERNALTYPE(uint32_t Key, const char *Description);
PX_API void RI_FREEEXTERNALTYPES(void);
PX_API int32_t RI_DECODESTREAM(RI_IMAGE *pImage);
PX_API int32_t RI_DECODEFILE(RI_IMAGE *pImage);
PX_API int32_t RI_INFO(RI_FILEINFO *pInfo);
PX_API void SETGRAYSCALELUT(RI_IMAGE *pImage, uint32_t Flags);

/* Memory. */
PX_API void *M_ALLOC(uint32_t Size);
PX_API void *M_REALLOC(void *pMem, uint32_t Size);
PX_API int32_t M_FREE(void *pMem);
PX_API void M_SWAP(void *p1, void *p2, uint32_t Length);
PX_API uint32_t M_REPORTFREEMEMORY(void);
PX_API char *M_SKIPLN(const char *pText);

/* Files (handles are POSIX file descriptors). */
PX_API uint32_t F_REPORTFREEDISK(const char *RootDir);
PX_API int32_t F_COPY(int fdst, int fsrc, uint32_t Length);
PX_API int32_t F_MOVE(const char *DstName, const char *SrcName);
PX_API int32_t F_READLN(int hFile, char *Buffer);
PX_API int32_t F_WRITELN(int hFile, const char *Text);
PX_API int32_t F_SPAWNEXE(const char *Exe, const char *Cmd);
PX_API char *F_GETDOTPOS(const char *Name);
PX_API int32_t F_LOAD(const char *FileName, void *pDest, int32_t MaxLength);

/* Item list. */
PX_API C_NODE *C_ALLOC(void);
PX_API void C_STORE(C_NODE *pList, int32_t Key, void *pData);
PX_API void *C_ASTORE(C_NODE *pList, int32_t Key, uint32_t Size);
PX_API void *C_FETCH(C_NODE *pList, int32_t Key);
PX_API void C_UNLINK(C_NODE *pList, int32_t Key);
PX_API uint32_t C_LENGTH(C_NODE *pList);
PX_API C_NODE *C_NEXT(C_NODE *pNode);
PX_API void C_CLEAR(C_NODE *pList);
PX_API void C_FREE(C_NODE *pList);

/* String list. */
PX_API SC_NODE *SC_ALLOC(void);
PX_API void SC_STORE(SC_NODE *pList, char *pString);
PX_API char *SC_FETCH(SC_NODE *pList, const char *pString);
PX_API void SC_UNLINK(SC_NODE *pList, const char *pString);
PX_API uint32_t SC_LENGTH(SC_NODE *pList);
PX_API SC_NODE *SC_NEXT(SC_NODE *pNode);
PX_API SC_NODE *SC_SEEK(SC_NODE *pList, int32_t Index);
PX_API void SC_CLEAR(SC_NODE *pList);
PX_API void SC_FREE(SC_NODE *pList);

/* Colour processing on a decoded record. */
PX_API int32_t CLR_CONVERT(RI_IMAGE *pImage, int32_t OutSpace, int32_t OutComponents, int32_t NewDepth,
                           int32_t Dither, int32_t FixedPalette);
PX_API int32_t CLR_IMPLODE(RI_IMAGE *pImage, uint32_t NewDepth, int32_t Dither, int32_t FixedPalette,
                           int32_t Reserved);
PX_API int32_t CLR_DITHER24TO15(RI_IMAGE *pImage);
PX_API int32_t CLR_EXPLODE8TO24(RI_IMAGE *pImage);
PX_API int32_t RESAMPLE(RI_IMAGE *pImage, int32_t NewWidth, int32_t NewHeight, int32_t NewLineWidth,
                        int32_t Method);

#ifdef __cplusplus
}
#endif

#endif /* PXDECODE_H */
