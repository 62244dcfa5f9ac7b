// Writing a decoded (and converted) record to a file.
#pragma once

#include <string>

#include "options.h"
#include "pxdecode.h"

// Writes the record as the options ask: with --raw the stored bytes in
// stored order (PGM/PPM/PAM by bytes per pixel); otherwise true colours in
// the chosen format: three bytes a pixel as R, G, B, one byte a pixel
// through the palette (grey levels when ColorSpace is grey).  On failure
// returns false with the reason in `error`.
bool write_image(const RI_IMAGE &img, const ConvertOptions &opt, std::string &error);
