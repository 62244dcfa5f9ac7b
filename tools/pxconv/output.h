// Writing a decoded record to a file.
#pragma once

#include <string>

#include "options.h"
#include "pxdecode.h"

// Writes the record as the options ask; on failure returns false with the
// reason in `error`.
bool write_image(const RI_IMAGE &img, const ConvertOptions &opt, std::string &error);
