/*
 * Provides the host side of the imaging engine for the tests. It registers callbacks that record
 * messages, titles, progress and clears in g_log, and it turns a "QUIT!" message into a FatalExit
 * exception. It also supplies the calloc-based bitmap allocator the engine calls and wraps
 * decoding of named files and in-memory streams. Image owns the engine record and flattens its
 * bitmap through row, pixels and rgb. Around these sit shell helpers, a self-removing temporary
 * directory, plain file I/O, a netpbm reader and writer, and a PackBits encoder for building
 * fixtures.
 */
#include "support/test_support.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pxtest {

HostLog g_log;
char g_errName[40];
char g_errText[80];

namespace {

// A "QUIT!" caption unwinds out of the engine call as FatalExit, which decode_stream catches; any
// other message is logged as "caption|text", with null parts written as empty.
void message_proc(const char *text, const char *caption) {
    if (caption && strcmp(caption, "QUIT!") == 0)
        throw FatalExit{text ? text : ""};
    g_log.messages.push_back(std::string(caption ? caption : "") + "|" + (text ? text : ""));
}
void title_proc(const char *title, PXHANDLE) { g_log.titles.push_back(title ? title : ""); }
void percent_proc(uint32_t percent, PXHANDLE) { g_log.percents.push_back(percent); }
void clear_proc(PXHANDLE) { ++g_log.clears; }

} // namespace

// Every Image constructor calls this, so the engine is registered again before each decode, always
// with the same callbacks and error buffers.
void init_engine() {
    PXINITDLL(message_proc, g_errName, g_errText, nullptr, nullptr, nullptr, title_proc, percent_proc,
              clear_proc);
}

std::string err_name() { return g_errName; }
std::string err_text() { return g_errText; }

// The size is components × LineWidth × Height plus 3 spare bytes, computed in 64 bits: 3 × 100 × 7
// gives 2103. Anything over 2^32 returns 0. calloc zeroes the buffer, so bytes a truncated decode
// never writes read as 0.
int32_t alloc_bitmap(uint32_t components, RI_IMAGE *img, uint8_t **ppBitmap) {
    uint64_t size = (uint64_t)components * img->LineWidth * img->Height + 3;
    if (size > (uint64_t(1) << 32))
        return 0;
    *ppBitmap = static_cast<uint8_t *>(calloc(1, (size_t)size));
    return *ppBitmap != nullptr;
}

void free_bitmap(uint32_t, uint8_t *bitmap) { free(bitmap); }

Image::Image() {
    init_engine();
    rec.BitmapAllocProc = alloc_bitmap;
    rec.BitmapFreeProc = free_bitmap;
}

Image::~Image() {
    if (rec.pBitmap)
        free_bitmap(rec.Components, rec.pBitmap);
    if (rec.pComment)
        M_FREE(rec.pComment);
}

void Image::set_name(const std::string &name) { snprintf(rec.FileName, sizeof(rec.FileName), "%s", name.c_str()); }

// Rows are LineWidth × Components bytes apart, but only Width × Components bytes are copied, so
// the padding at the end of each line is dropped.
Bytes Image::row(uint32_t y) const {
    const uint8_t *p = rec.pBitmap + (size_t)y * rec.LineWidth * rec.Components;
    return Bytes(p, p + (size_t)rec.Width * rec.Components);
}

Bytes Image::pixels() const {
    Bytes all;
    for (uint32_t y = 0; y < rec.Height; ++y) {
        Bytes r = row(y);
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

// Each three-byte pixel is reversed, so the stored third byte comes first. Any other component
// count is taken as one palette index per byte, looked up in rec.Palette's three-byte entries.
Bytes Image::rgb() const {
    Bytes px = pixels(), out;
    out.reserve((size_t)rec.Width * rec.Height * 3);
    if (rec.Components == 3) {
        for (size_t i = 0; i + 2 < px.size(); i += 3) {
            out.push_back(px[i + 2]);
            out.push_back(px[i + 1]);
            out.push_back(px[i]);
        }
        return out;
    }
    for (uint8_t v : px)
        out.insert(out.end(), rec.Palette + 3 * v, rec.Palette + 3 * v + 3);
    return out;
}

int32_t decode_file(Image &img, const std::string &path) {
    img.set_name(path);
    return RI_DECODEFILE(&img.rec);
}

void expect_info_matches(const std::string &path, const Image &img) {
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    ASSERT_EQ(RI_INFO(&info), 1) << path << ": " << err_text();
    EXPECT_EQ(info.Width, img.rec.Width) << path;
    EXPECT_EQ(info.Height, img.rec.Height) << path;
    EXPECT_EQ(info.BitsPerPixel, img.rec.BitsPerPixel) << path;
}

// A run of 3 to 128 equal bytes becomes the count byte 257 − run followed by the byte, so a run of
// 3 gives 254. Otherwise a literal stretch of up to 128 bytes, ending before the next triple, is
// written as its length − 1 followed by the bytes, so pairs stay literal.
Bytes packbits(const uint8_t *in, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 3) {
            out.push_back((uint8_t)(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < n && i - start < 128 && !(i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]))
            ++i;
        out.push_back((uint8_t)(i - start - 1));
        out.insert(out.end(), in + start, in + i);
    }
    return out;
}

// The engine reads a local copy of the data, and empty input is passed as a null stream of size 0.
// pStream is reset afterwards because the copy dies on return. A FatalExit is reported as 0, and
// its text goes to *fatal when that is given.
int32_t decode_stream(Image &img, const std::string &name, const Bytes &data, std::string *fatal) {
    img.set_name(name);
    Bytes copy = data;
    img.rec.pStream = copy.empty() ? nullptr : copy.data();
    img.rec.StreamSize = (uint32_t)copy.size();
    int32_t ok = 0;
    try {
        ok = RI_DECODESTREAM(&img.rec);
    } catch (const FatalExit &e) {
        if (fatal)
            *fatal = e.text;
        ok = 0;
    }
    img.rec.pStream = nullptr;
    return ok;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/pxtest.XXXXXX";
    // mkdtemp replaces XXXXXX with a unique suffix and creates the directory; the destructor
    // removes the whole tree and ignores errors.
    const char *made = mkdtemp(tmpl);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// All standard output is read before pclose. The result is the exit status, or -1 when popen fails
// or the command did not exit normally, for example when a signal kills it.
int run(const std::string &command, std::string *out) {
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const std::string &name) { return run("command -v " + shq(name) + " >/dev/null 2>&1") == 0; }

// Returns bare file names, sorted, from shared_dir()/corpus/real that start with any of the
// prefixes. The break keeps a name from being added twice. With the error-code iterator, a missing
// directory gives an empty list instead of throwing.
std::vector<std::string> real_files(std::initializer_list<const char *> prefixes) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(shared_dir() + "/corpus/real", error)) {
        std::string name = entry.path().filename().string();
        for (const char *prefix : prefixes)
            if (name.starts_with(prefix)) {
                names.push_back(name);
                break;
            }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every non-alphanumeric byte becomes '_', so "a-b.pcx" turns into "a_b_pcx".
std::string test_name(std::string text) {
    for (char &c : text)
        if (!isalnum((unsigned char)c))
            c = '_';
    return text;
}

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string shq(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string pxconv() { return PX_PXCONV; }

// A non-empty PX_SHARED_DIR in the environment overrides the built-in path. The result is an empty
// string when the chosen path is not an existing directory.
std::string shared_dir() {
    const char *env = getenv("PX_SHARED_DIR");
    std::string dir = env && *env ? env : PX_SHARED_DIR;
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

std::string source_dir() { return PX_SOURCE_DIR; }

namespace {

// Reads one header token of a netpbm file, skipping blanks and comments.
bool pnm_token(FILE *f, std::string &tok) {
    // '#' comments are skipped through the end of their line. The byte that ends a token is
    // consumed, which after the last header field is the single whitespace before the raster.
    tok.clear();
    int c;
    for (;;) {
        c = fgetc(f);
        if (c == '#') {
            while (c != EOF && c != '\n')
                c = fgetc(f);
        } else if (c == EOF || !isspace(c)) {
            break;
        }
    }
    while (c != EOF && !isspace(c)) {
        tok += (char)c;
        c = fgetc(f);
    }
    return !tok.empty();
}

} // namespace

// P5 and P6 read width, height and maxval in order. P7 reads tagged fields until ENDHDR and
// discards the rest of a TUPLTYPE line. Samples take two bytes when maxval exceeds 255, and the
// read succeeds only when the whole raster is present.
bool read_pnm(const std::string &path, Pnm &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string magic, tok;
    bool ok = pnm_token(f, magic);
    out = Pnm{};
    if (ok && (magic == "P5" || magic == "P6")) {
        out.channels = magic == "P5" ? 1 : 3;
        ok = pnm_token(f, tok) && (out.width = (uint32_t)std::stoul(tok), true) && pnm_token(f, tok) &&
             (out.height = (uint32_t)std::stoul(tok), true) && pnm_token(f, tok) &&
             (out.maxval = (uint32_t)std::stoul(tok), true);
    } else if (ok && magic == "P7") {
        while ((ok = pnm_token(f, tok)) && tok != "ENDHDR") {
            std::string value;
            if (tok == "TUPLTYPE") {
                int c;
                while ((c = fgetc(f)) != EOF && c != '\n') {
                }
                continue;
            }
            ok = pnm_token(f, value);
            if (!ok)
                break;
            if (tok == "WIDTH")
                out.width = (uint32_t)std::stoul(value);
            else if (tok == "HEIGHT")
                out.height = (uint32_t)std::stoul(value);
            else if (tok == "DEPTH")
                out.channels = (uint32_t)std::stoul(value);
            else if (tok == "MAXVAL")
                out.maxval = (uint32_t)std::stoul(value);
        }
    } else {
        ok = false;
    }
    if (ok) {
        size_t sample = out.maxval > 255 ? 2 : 1;
        out.data.resize((size_t)out.width * out.height * out.channels * sample);
        ok = fread(out.data.data(), 1, out.data.size(), f) == out.data.size();
    }
    fclose(f);
    return ok;
}

// maxval is always written as 255, with P5 for one channel and P6 for any other count. The data is
// written as given, without checking its size.
void write_pnm(const std::string &path, uint32_t width, uint32_t height, uint32_t channels, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f << (channels == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

} // namespace pxtest
