#include "options.h"

namespace {

bool parse_format(const std::string &name, OutputFormat &format) {
    if (name == "ppm")
        format = OutputFormat::Ppm;
    else if (name == "pgm")
        format = OutputFormat::Pgm;
    else if (name == "pam")
        format = OutputFormat::Pam;
    else
        return false;
    return true;
}

} // namespace

bool parse_convert_options(const std::vector<std::string> &args, ConvertOptions &opt, std::string &problem) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Options that take a value accept both "--opt VALUE" and "--opt=VALUE".
        std::string name = a, value;
        bool hasValue = false;
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasValue = true;
            }
        }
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
        } else if (name == "--format") {
            if (!take_value())
                return false;
            if (!parse_format(value, opt.format)) {
                problem = "unknown format '" + value + "'";
                return false;
            }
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
    if (!opt.raw) {
        problem = "convert needs --raw (colour conversion is not available yet)";
        return false;
    }
    return true;
}
