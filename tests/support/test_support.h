// Shared helpers of the engine tests: an engine host that records what the
// engine reports, image records with heap bitmaps, temporary folders, files,
// external commands and netpbm reading.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "pxdecode.h"

namespace pxtest {

using Bytes = std::vector<uint8_t>;

// Thrown by the test host's message procedure on a fatal exit ("QUIT!").
struct FatalExit {
    std::string text;
};

// What the engine reported through the host procedures since reset().
struct HostLog {
    std::vector<std::string> messages; // "caption|text" of non-fatal messages
    std::vector<std::string> titles;
    std::vector<uint32_t> percents;
    int clears = 0;
    void reset() { *this = HostLog{}; }
};
extern HostLog g_log;
extern char g_errName[40];
extern char g_errText[80];

// Calls PXINITDLL with the test host's procedures (idempotent).
void init_engine();
std::string err_name();
std::string err_text();

// Bitmap callbacks: zero-filled heap bitmaps of Components x LineWidth x
// Height + 3 bytes.
int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **ppBitmap);
void free_bitmap(uint32_t components, uint8_t *bitmap);

// An image record with the test host's callbacks; releases bitmap and
// comment when it goes.
struct Image {
    RI_IMAGE rec{};
    Image();
    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    void set_name(const std::string &name);
    // Pixel bytes of row y (Width x Components of them).
    Bytes row(uint32_t y) const;
    // All Width x Height pixels, rows top first, without the row padding.
    Bytes pixels() const;
    // R, G, B of every pixel: one-byte pixels through the palette,
    // blue-green-red pixels turned round.
    Bytes rgb() const;
};

// Decodes bytes held in memory under a file name (which picks the format).
// A fatal exit counts as failure; its text goes to `fatal` when given.
int32_t decode_stream(Image &img, const std::string &name, const Bytes &data, std::string *fatal = nullptr);

// Decodes a file from disk through RI_DECODEFILE.
int32_t decode_file(Image &img, const std::string &path);

// RI_INFO's answer for a file equals the decoded record's geometry.
void expect_info_matches(const std::string &path, const Image &img);

// PackBits (ByteRun1) coding: runs of 3 or more as repeat codes, the rest as
// literal groups of up to 128 bytes.
Bytes packbits(const uint8_t *data, size_t size);
inline Bytes packbits(const Bytes &data) { return packbits(data.data(), data.size()); }

// A temporary folder, removed with its contents at the end of the test.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Names (sorted) of the real sample files that start with one of `prefixes`.
std::vector<std::string> real_files(std::initializer_list<const char *> prefixes);

// A GoogleTest case name made of a description: letters and digits kept,
// everything else '_'.
std::string test_name(std::string text);

// Names parameterised cases after their `what` description.
struct NameFromWhat {
    template <class Info> std::string operator()(const Info &info) const { return test_name(info.param.what); }
};

// Integers appended to a fixture: little-endian for the Intel-born formats,
// big-endian for the Motorola-born ones.
inline void put16le(Bytes &b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put32le(Bytes &b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
inline void put16be(Bytes &b, uint32_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
inline void put32be(Bytes &b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}

void write_file(const std::string &path, const Bytes &data);
void write_text(const std::string &path, const std::string &text);
Bytes read_file(const std::string &path);

// Runs a shell command; returns its exit status and fills `out` with its
// standard output when given.
int run(const std::string &command, std::string *out = nullptr);
// Whether a program is on PATH.
bool have_tool(const std::string &name);
// Quotes a string for the shell.
std::string shq(const std::string &s);

// Path of the built pxconv.
std::string pxconv();
// The shared folder (../shared beside the checkout, or $PX_SHARED_DIR), or
// "" when it is absent.
std::string shared_dir();
std::string source_dir();

// A netpbm image (P5/P6, or P7 with DEPTH 1..4); 16-bit samples are kept as
// the high byte first pairs they are in the file.
struct Pnm {
    uint32_t width = 0, height = 0, channels = 0, maxval = 0;
    Bytes data; // rows top first, channels (and 1 or 2 bytes) per sample
};
bool read_pnm(const std::string &path, Pnm &out);
// Writes a P5 (channels 1) or P6 (channels 3) file with maxval 255.
void write_pnm(const std::string &path, uint32_t width, uint32_t height, uint32_t channels, const Bytes &data);

} // namespace pxtest

// Skips the current test, saying why, when a tool or the shared folder is
// missing.
#define PX_REQUIRE_TOOL(name)                                                                     \
    do {                                                                                          \
        if (!pxtest::have_tool(name))                                                             \
            GTEST_SKIP() << "independent tool '" << (name) << "' is not installed";               \
    } while (0)
#define PX_REQUIRE_SHARED()                                                                       \
    do {                                                                                          \
        if (pxtest::shared_dir().empty())                                                         \
            GTEST_SKIP() << "the shared corpus folder (../shared) is absent";                     \
    } while (0)
