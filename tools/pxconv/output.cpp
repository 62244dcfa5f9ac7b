#include "output.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The pixels of the record as a writer sees them.
struct Pixels {
    const RI_IMAGE &img;
    bool grey() const { return img.Components == 1 && img.ColorSpace == CS_GRAY; }
    bool indexed() const { return img.Components == 1 && !grey(); }
    const uint8_t *row(uint32_t y) const { return img.pBitmap + (size_t)y * img.LineWidth * img.Components; }

    // Row y as R, G, B triples.
    void rgb_row(uint32_t y, uint8_t *out) const {
        const uint8_t *p = row(y);
        if (img.Components == 3) {
            for (uint32_t x = 0; x < img.Width; ++x, p += 3, out += 3) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
        } else {
            for (uint32_t x = 0; x < img.Width; ++x, out += 3)
                memcpy(out, img.Palette + 3 * (size_t)p[x], 3);
        }
    }

    // Palette entries a file must hold: Colors, or more when a pixel uses a
    // higher index.
    uint32_t palette_size() const {
        uint32_t size = img.Colors >= 1 && img.Colors <= 256 ? img.Colors : 256;
        for (uint32_t y = 0; y < img.Height && size < 256; ++y) {
            const uint8_t *p = row(y);
            for (uint32_t x = 0; x < img.Width; ++x)
                if (p[x] >= size)
                    size = p[x] + 1u;
        }
        return size;
    }
};

bool write_all(FILE *f, const void *data, size_t n) { return fwrite(data, 1, n, f) == n; }

// Gathers rows into writes of about 256 KB.  Through stdio's own 4 KB buffer
// every row would cost two system calls, which doubles the time of writing a
// large picture to a file; a bigger stdio buffer would cost a copy instead.
class RowBatch {
  public:
    RowBatch(FILE *f, size_t rowBytes)
        : file_(f), rowBytes_(rowBytes), capacity_(std::max<size_t>(1, (256u << 10) / std::max<size_t>(1, rowBytes))),
          buffer_(capacity_ * rowBytes) {}

    // Space for the next row; bytes not written stay zero (BMP padding).
    uint8_t *next() { return buffer_.data() + used_ * rowBytes_; }
    bool commit() { return ++used_ < capacity_ || flush(); }
    bool flush() {
        const bool ok = write_all(file_, buffer_.data(), used_ * rowBytes_);
        used_ = 0;
        return ok;
    }

  private:
    FILE *file_;
    size_t rowBytes_, capacity_, used_ = 0;
    std::vector<uint8_t> buffer_;
};

// The header of a netpbm file of 1 (grey) or 3 (RGB) channels: P5 or P6,
// or P7 with a tuple type.
bool write_netpbm_header(FILE *f, OutputFormat format, uint32_t width, uint32_t height, uint32_t channels) {
    const bool grey = channels == 1;
    if (format == OutputFormat::Pam)
        return fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width, height,
                       channels, grey ? "GRAYSCALE" : "RGB") > 0;
    return fprintf(f, "%s\n%u %u\n255\n", grey ? "P5" : "P6", width, height) > 0;
}

// Netpbm: P5 grey, P6 colour, or P7 with a tuple type.
bool write_netpbm(FILE *f, const Pixels &px, OutputFormat format) {
    const RI_IMAGE &img = px.img;
    const bool grey = format == OutputFormat::Pgm || (format == OutputFormat::Pam && px.grey());
    const uint32_t channels = grey ? 1 : 3;
    bool ok = write_netpbm_header(f, format, img.Width, img.Height, channels);
    RowBatch rows(f, (size_t)img.Width * channels);
    for (uint32_t y = 0; ok && y < img.Height; ++y) {
        if (grey)
            memcpy(rows.next(), px.row(y), img.Width);
        else
            px.rgb_row(y, rows.next());
        ok = rows.commit();
    }
    return ok && rows.flush();
}

void put16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Windows bitmap: 24-bit, or 8-bit with a palette; bottom row first, rows
// padded to four bytes.
bool write_bmp(FILE *f, const Pixels &px, std::string &error) {
    const RI_IMAGE &img = px.img;
    const bool palette = img.Components == 1;
    const uint32_t entries = palette ? (px.grey() ? 256 : px.palette_size()) : 0;
    const uint64_t rowBytes = ((uint64_t)img.Width * (palette ? 1 : 3) + 3) & ~uint64_t(3);
    const uint64_t offset = 14 + 40 + 4 * (uint64_t)entries;
    const uint64_t fileSize = offset + rowBytes * img.Height;
    if (fileSize > 0xFFFFFFFFu || img.Width > 0x7FFFFFFF || img.Height > 0x7FFFFFFF) {
        error = "the image is too large for a BMP file";
        return false;
    }
    uint8_t header[54] = {'B', 'M'};
    put32(header + 2, (uint32_t)fileSize);
    put32(header + 10, (uint32_t)offset);
    put32(header + 14, 40);
    put32(header + 18, img.Width);
    put32(header + 22, img.Height);
    put16(header + 26, 1);
    put16(header + 28, palette ? 8 : 24);
    put32(header + 34, (uint32_t)(rowBytes * img.Height));
    put32(header + 38, 2835); // 72 dpi
    put32(header + 42, 2835);
    put32(header + 46, entries);
    bool ok = write_all(f, header, sizeof(header));
    for (uint32_t i = 0; ok && i < entries; ++i) {
        uint8_t quad[4];
        if (px.grey()) {
            quad[0] = quad[1] = quad[2] = (uint8_t)i;
        } else {
            quad[0] = img.Palette[3 * i + 2];
            quad[1] = img.Palette[3 * i + 1];
            quad[2] = img.Palette[3 * i];
        }
        quad[3] = 0;
        ok = write_all(f, quad, 4);
    }
    RowBatch rows(f, (size_t)rowBytes);
    const size_t pixelBytes = (size_t)img.Width * img.Components;
    for (uint32_t y = img.Height; ok && y-- > 0;) {
        memcpy(rows.next(), px.row(y), pixelBytes); // the engine's pixels are already B, G, R
        ok = rows.commit();
    }
    return ok && rows.flush();
}

// The libpng calls of one PNG.  libpng reports errors by a long jump back
// into this function, which therefore owns nothing and changes no local
// after the jump point other than the row counter.
__attribute__((noinline)) bool png_write_rows(png_structp png, png_infop info, FILE *f, const Pixels &px,
                                              int colorType, const png_color *palette, int entries,
                                              uint8_t *line) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    const RI_IMAGE &img = px.img;
    png_init_io(png, f);
    png_set_IHDR(png, info, img.Width, img.Height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (entries > 0)
        png_set_PLTE(png, info, palette, entries);
    png_write_info(png, info);
    for (uint32_t y = 0; y < img.Height; ++y) {
        if (img.Components == 1)
            memcpy(line, px.row(y), img.Width);
        else
            px.rgb_row(y, line);
        png_write_row(png, line);
    }
    png_write_end(png, info);
    return true;
}

// PNG through libpng: grey, palette or RGB, 8 bits a sample.
bool write_png(FILE *f, const Pixels &px, std::string &error) {
    const RI_IMAGE &img = px.img;
    const int colorType = px.grey() ? PNG_COLOR_TYPE_GRAY : px.indexed() ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    const uint32_t entries = px.indexed() ? px.palette_size() : 0;
    std::vector<uint8_t> line((size_t)img.Width * (img.Components == 1 ? 1 : 3));
    std::vector<png_color> palette(entries);
    for (uint32_t i = 0; i < entries; ++i)
        palette[i] = png_color{img.Palette[3 * i], img.Palette[3 * i + 1], img.Palette[3 * i + 2]};

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start";
        return false;
    }
    bool ok = png_write_rows(png, info, f, px, colorType, palette.data(), (int)entries, line.data());
    png_destroy_write_struct(&png, &info);
    if (!ok)
        error = errno ? strerror(errno) : "PNG write error";
    return ok;
}

// --raw: Width x Height pixels of Components bytes each, as stored.
bool write_raw(FILE *f, const RI_IMAGE &img, OutputFormat format) {
    bool ok = write_netpbm_header(f, format, img.Width, img.Height, img.Components);
    const size_t rowBytes = (size_t)img.Width * img.Components;
    const size_t stride = (size_t)img.LineWidth * img.Components;
    if (!ok || stride == rowBytes) // rows without padding go out in one piece
        return ok && write_all(f, img.pBitmap, rowBytes * img.Height);
    RowBatch rows(f, rowBytes);
    for (uint32_t y = 0; ok && y < img.Height; ++y) {
        memcpy(rows.next(), img.pBitmap + y * stride, rowBytes);
        ok = rows.commit();
    }
    return ok && rows.flush();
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
    Pixels px{img};
    if (!opt.raw && opt.format == OutputFormat::Pgm && !px.grey()) {
        error = "the image is not grey";
        return false;
    }
    File f(opt.output == "-" ? fdopen(dup(1), "wb") : fopen(opt.output.c_str(), "wb"));
    if (!f) {
        error = strerror(errno);
        return false;
    }
    errno = 0;
    bool ok;
    if (opt.raw)
        ok = write_raw(f.get(), img, opt.format);
    else if (opt.format == OutputFormat::Bmp)
        ok = write_bmp(f.get(), px, error);
    else if (opt.format == OutputFormat::Png)
        ok = write_png(f.get(), px, error);
    else
        ok = write_netpbm(f.get(), px, opt.format);
    FILE *raw = f.release();
    if (fclose(raw) != 0)
        ok = false;
    if (!ok && error.empty())
        error = strerror(errno ? errno : EIO);
    return ok;
}
