// Decode routines and header readers of the format families, one pair per
// source file; the format table of the registry points at them.
#pragma once

#include "../pxdecode.h"

int32_t decode_DIB(RI_IMAGE *pImage); // .bmp .cur .dib .ico .rle
int32_t info_DIB(RI_FILEINFO *pInfo, int file);
int32_t decode_GIF(RI_IMAGE *pImage);
int32_t info_GIF(RI_FILEINFO *pInfo, int file);
int32_t decode_PCX(RI_IMAGE *pImage);
int32_t info_PCX(RI_FILEINFO *pInfo, int file);
int32_t decode_TGA(RI_IMAGE *pImage);
int32_t info_TGA(RI_FILEINFO *pInfo, int file);
int32_t decode_PPM(RI_IMAGE *pImage); // .pgm .ppm
int32_t info_PPM(RI_FILEINFO *pInfo, int file);
int32_t decode_RAS(RI_IMAGE *pImage); // .ras .sun
int32_t info_RAS(RI_FILEINFO *pInfo, int file);
int32_t decode_RID(RI_IMAGE *pImage);
int32_t info_RID(RI_FILEINFO *pInfo, int file);
int32_t decode_TIF(RI_IMAGE *pImage);
int32_t info_TIF(RI_FILEINFO *pInfo, int file);
int32_t decode_IFF(RI_IMAGE *pImage); // .bbm .iff .lbm
int32_t info_IFF(RI_FILEINFO *pInfo, int file);
int32_t decode_MAC(RI_IMAGE *pImage);
int32_t info_MAC(RI_FILEINFO *pInfo, int file);
int32_t decode_NEO(RI_IMAGE *pImage);
int32_t info_NEO(RI_FILEINFO *pInfo, int file);
int32_t decode_PIC(RI_IMAGE *pImage);
int32_t info_PIC(RI_FILEINFO *pInfo, int file);
int32_t decode_CUT(RI_IMAGE *pImage);
int32_t info_CUT(RI_FILEINFO *pInfo, int file);
int32_t decode_JPG(RI_IMAGE *pImage);
int32_t info_JPG(RI_FILEINFO *pInfo, int file);
