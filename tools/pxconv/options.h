// Command-line options of `pxconv convert`.
#pragma once

#include <string>
#include <vector>

enum class OutputFormat { FromExtension, Ppm, Pgm, Pam };

struct ConvertOptions {
    std::string input;
    std::string output;
    bool raw = false;           // stored bytes in stored order, no conversion
    OutputFormat format = OutputFormat::FromExtension;
    bool fastDct = false;
    bool fastUpsample = false;
    bool quiet = false;
};

// Parses the arguments after "convert"; on a usage error returns false with
// a one-line description in `problem`.
bool parse_convert_options(const std::vector<std::string> &args, ConvertOptions &opt, std::string &problem);
