#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <unistd.h>

#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            fclose(f);
    }
};

// Writes Width x Height pixels of Components bytes each, as stored.
bool write_rows(FILE *f, const RI_IMAGE &img) {
    size_t rowBytes = (size_t)img.Width * img.Components;
    size_t stride = (size_t)img.LineWidth * img.Components;
    for (uint32_t y = 0; y < img.Height; ++y)
        if (fwrite(img.pBitmap + y * stride, 1, rowBytes, f) != rowBytes)
            return false;
    return true;
}

} // namespace

bool write_image(const RI_IMAGE &img, const ConvertOptions &opt, std::string &error) {
    if (!img.pBitmap || img.Width == 0 || img.Height == 0) {
        error = "the decoded image has no pixels";
        return false;
    }
    if (img.Components != 1 && img.Components != 3) {
        error = "the decoded image has " + std::to_string(img.Components) + " bytes per pixel";
        return false;
    }
    std::unique_ptr<FILE, FileCloser> f(opt.output == "-" ? fdopen(dup(1), "wb") : fopen(opt.output.c_str(), "wb"));
    if (!f) {
        error = strerror(errno);
        return false;
    }
    bool ok;
    if (opt.format == OutputFormat::Pam)
        ok = fprintf(f.get(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", img.Width,
                     img.Height, img.Components, img.Components == 1 ? "GRAYSCALE" : "RGB") > 0;
    else
        ok = fprintf(f.get(), "%s\n%u %u\n255\n", img.Components == 1 ? "P5" : "P6", img.Width, img.Height) > 0;
    ok = ok && write_rows(f.get(), img);
    FILE *raw = f.release();
    if (fclose(raw) != 0)
        ok = false;
    if (!ok)
        error = strerror(errno ? errno : EIO);
    return ok;
}
