/*
 * Turns the arguments after convert into a ConvertOptions in one pass, then checks how the options
 * combine and fills in defaults. The loop splits "--opt=VALUE", lets take_value supply a value
 * from the same or the next argument, and checks values with the parse_ helpers; anything not
 * starting with '-' is a file name. After the loop the checks run in order: two files, --filter
 * only with --resize, the format from OUT, the limits of --raw, and last the target and depth
 * defaults, which depend on the resolved format.
 */
#include "options.h"

#include <ctype.h>
#include <strings.h>

namespace {

// Case-insensitive match; on no match format is left as it was, which format_from_name relies on
// to keep PPM.
bool parse_format(const std::string &name, OutputFormat &format) {
    static const struct {
        const char *name;
        OutputFormat format;
    } kFormats[] = {{"ppm", OutputFormat::Ppm},
                    {"pgm", OutputFormat::Pgm},
                    {"pam", OutputFormat::Pam},
                    {"bmp", OutputFormat::Bmp},
                    {"png", OutputFormat::Png}};
    for (const auto &f : kFormats)
        if (strcasecmp(name.c_str(), f.name) == 0) {
            format = f.format;
            return true;
        }
    return false;
}

// Exact, case-sensitive names, unlike parse_format.
bool parse_target(const std::string &name, Target &target) {
    if (name == "rgb24")
        target = Target::Rgb24;
    else if (name == "gray8")
        target = Target::Gray8;
    else if (name == "pal8")
        target = Target::Pal8;
    else
        return false;
    return true;
}

// A decimal number of at most `max`, digits only.
bool parse_number(const std::string &text, int64_t max, int64_t &value) {
    // Ten digits at most keep value below 10^10, so the int64_t cannot overflow before the max
    // check: "2147483648" parses but fails against INT32_MAX. Leading zeros are accepted, so "007"
    // is 7.
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (!isdigit((unsigned char)c))
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// WIDTHxHEIGHT, both from 1 to 2^31 - 1.
bool parse_size(const std::string &text, int32_t &width, int32_t &height) {
    // Splits at the first x or X: "640x480" gives 640 and 480, while "640x", "0x480" and "1x2x3"
    // fail, the last because "2x3" is not all digits.
    size_t x = text.find_first_of("xX");
    int64_t w, h;
    if (x == std::string::npos || !parse_number(text.substr(0, x), INT32_MAX, w) ||
        !parse_number(text.substr(x + 1), INT32_MAX, h) || w == 0 || h == 0)
        return false;
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}

} // namespace

OutputFormat format_from_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    OutputFormat format = OutputFormat::Ppm;
    // Only a dot after the last slash starts an extension, so "out.d/image" stays PPM, as do "a."
    // and unknown extensions.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        parse_format(path.substr(dot + 1), format);
    return format;
}

bool parse_convert_options(const std::vector<std::string> &args, ConvertOptions &opt, std::string &problem) {
    std::vector<std::string> files;
    // colourOptions records any option --raw refuses; filterGiven lets --filter be checked against
    // --resize after all arguments are read, in any order.
    bool colourOptions = false, filterGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Options that take a value accept both "--opt VALUE" and "--opt=VALUE".
        std::string name = a, value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, at the first '=': "--format=png" gives name
        // --format and value png, while "-q" is matched whole.
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasValue = true;
            }
        }
        // Without an inline value the next argument is taken whatever it looks like, and i
        // advances past it: "--format --raw" makes "--raw" the format and fails.
        auto take_value = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                problem = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };

        if (name == "--raw") {
            opt.raw = true;
        } else if (name == "--fast-dct") {
            opt.fastDct = true;
        } else if (name == "--fast-upsample") {
            opt.fastUpsample = true;
        } else if (name == "--quiet" || name == "-q") {
            opt.quiet = true;
        } else if (name == "--dither") {
            opt.dither = true;
            colourOptions = true;
        } else if (name == "--fixed-palette") {
            opt.fixedPalette = true;
            colourOptions = true;
        } else if (name == "--format") {
            if (!take_value())
                return false;
            if (!parse_format(value, opt.format)) {
                problem = "unknown format '" + value + "'";
                return false;
            }
        } else if (name == "--to") {
            if (!take_value())
                return false;
            if (!parse_target(value, opt.target)) {
                problem = "--to takes rgb24, gray8 or pal8, not '" + value + "'";
                return false;
            }
            colourOptions = true;
        } else if (name == "--depth") {
            int64_t depth;
            if (!take_value())
                return false;
            if (!parse_number(value, 32, depth)) {
                problem = "--depth takes a number of bits from 0 to 32, not '" + value + "'";
                return false;
            }
            opt.depth = (int32_t)depth;
            colourOptions = true;
        } else if (name == "--resize") {
            if (!take_value())
                return false;
            if (!parse_size(value, opt.resizeWidth, opt.resizeHeight)) {
                problem = "--resize takes WIDTHxHEIGHT, not '" + value + "'";
                return false;
            }
            opt.resize = true;
        } else if (name == "--filter") {
            if (!take_value())
                return false;
            if (value == "nearest")
                opt.filter = Filter::Nearest;
            else if (value == "bicubic")
                opt.filter = Filter::Bicubic;
            else {
                problem = "--filter takes nearest or bicubic, not '" + value + "'";
                return false;
            }
            filterGiven = true;
        } else if (a.size() > 1 && a[0] == '-') {
            problem = "unknown option '" + a + "'";
            return false;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        problem = "convert needs IN and OUT";
        return false;
    }
    opt.input = files[0];
    opt.output = files[1];
    if (filterGiven && !opt.resize) {
        problem = "--filter needs --resize";
        return false;
    }
    // FromExtension survives only when no --format was given; "-" has no extension, so it gets
    // PPM.
    if (opt.format == OutputFormat::FromExtension)
        opt.format = opt.output == "-" ? OutputFormat::Ppm : format_from_name(opt.output);

    // --raw returns before the defaults below: target becomes Default and depth stays -1, since
    // --depth is among the refused options.
    if (opt.raw) {
        if (colourOptions) {
            problem = "--raw writes the stored bytes: it takes no --to, --depth, --dither or --fixed-palette";
            return false;
        }
        if (opt.format == OutputFormat::Bmp || opt.format == OutputFormat::Png) {
            problem = "--raw writes ppm, pgm or pam";
            return false;
        }
        opt.target = Target::Default;
        return true;
    }
    // Default target: gray8 for pgm, rgb24 for any other format; pal8 only when asked for.
    if (opt.target == Target::Default)
        opt.target = opt.format == OutputFormat::Pgm ? Target::Gray8 : Target::Rgb24;
    // Reached only by an explicit --to rgb24 or pal8 with pgm output.
    if (opt.format == OutputFormat::Pgm && opt.target != Target::Gray8) {
        problem = "pgm holds grey levels: use --to gray8 or another format";
        return false;
    }
    // An unset depth becomes 24 for rgb24 and 8 for gray8 or pal8; a given depth, even 0, is kept.
    if (opt.depth < 0)
        opt.depth = opt.target == Target::Rgb24 ? 24 : 8;
    return true;
}
