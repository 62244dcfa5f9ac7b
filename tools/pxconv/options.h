// Command-line options of `pxconv convert`.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class OutputFormat { FromExtension, Ppm, Pgm, Pam, Bmp, Png };

// The pixel form the engine converts the image to before it is written.
enum class Target { Default, Rgb24, Gray8, Pal8 };

enum class Filter { Bicubic, Nearest };

struct ConvertOptions {
    std::string input;
    std::string output;
    bool raw = false;           // stored bytes in stored order, no conversion
    OutputFormat format = OutputFormat::FromExtension;
    bool fastDct = false;
    bool fastUpsample = false;
    bool quiet = false;
    Target target = Target::Default;
    int32_t depth = -1;         // NewDepth; -1: 24 for rgb24, 8 otherwise
    bool dither = false;
    bool fixedPalette = false;
    bool resize = false;
    int32_t resizeWidth = 0;
    int32_t resizeHeight = 0;
    Filter filter = Filter::Bicubic;
};

// Parses the arguments after "convert"; on a usage error returns false with
// a one-line description in `problem`.  On success `format` and `target`
// are resolved (never FromExtension or Default) and `depth` is set.
bool parse_convert_options(const std::vector<std::string> &args, ConvertOptions &opt, std::string &problem);

// The output format named by a file's extension (ppm, pgm, pam, bmp, png,
// any case); PPM for anything else.
OutputFormat format_from_name(const std::string &path);
