// Decompression bombs and lying sizes: tiny files of every family that claim
// huge pictures.  A decoder asks for its bitmap before it takes scratch
// memory in proportion to the picture, so a host that refuses the bitmap
// sees a clean failure with next to no memory used; a host that grants it
// sees scratch memory of the order of one bitmap at most.
#include <unistd.h>

#include <functional>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// Appends the string's characters only, with no terminating zero, so text fields such as "BM" or
// "FORM" take exactly their own length.
void put_text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
void put_bytes(Bytes &b, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes)
        b.push_back(v);
}

// A few dozen bytes of pixel data that every family takes as some data.
Bytes some_data() { return Bytes(48, 0x11); }

// Builds an 8-bit, uncompressed BMP whose headers claim w by h pixels but carry only 48 bytes of
// pixel data; at 40000 by 40000 that claims 1.6e9 bytes of bitmap.
Bytes bmp(uint32_t w, uint32_t h) {
    Bytes b;
    put_text(b, "BM");
    put32le(b, 0);
    put32le(b, 0);
    // Pixel data starts after the 14-byte file header, the 40-byte info header and a 256-entry
    // palette of 4 bytes each: 1078.
    put32le(b, 14 + 40 + 1024);
    put32le(b, 40);
    put32le(b, w);
    put32le(b, h);
    put16le(b, 1);
    put16le(b, 8);
    put32le(b, 0); // uncompressed
    for (int i = 0; i < 5; ++i)
        put32le(b, 0);
    b.resize(b.size() + 1024, 0x40);
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

// Both the logical screen and the single image descriptor claim w by h, in 16-bit fields, so any
// side up to 65535 fits.
Bytes gif(uint32_t w, uint32_t h) {
    Bytes b;
    put_text(b, "GIF89a");
    put16le(b, w);
    put16le(b, h);
    // Flags 0xF7 give a global colour table of 2^(7+1) = 256 entries, which is the 768 bytes added
    // next.
    put_bytes(b, {0xF7, 0, 0});
    b.resize(b.size() + 768, 0x20);
    b.push_back(0x2C);
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, w);
    put16le(b, h);
    b.push_back(0);
    b.push_back(8);                                    // minimum code size
    put_bytes(b, {4, 0x00, 0x01, 0x04, 0x10, 0}); // clear, a few codes
    // 0x3B is the GIF trailer; the image block before it is the 0x2C separator, its position and
    // size, and one 4-byte data sub-block closed by a zero.
    b.push_back(0x3B);
    return b;
}

Bytes pcx(uint32_t w, uint32_t h) {
    Bytes b;
    put_bytes(b, {10, 5, 1, 8});
    put16le(b, 0);
    put16le(b, 0);
    // PCX stores the inclusive last column and row, so a side of w pixels is written as w - 1.
    put16le(b, w - 1);
    put16le(b, h - 1);
    // Pads the header to the planes byte at offset 65; the bytes-per-line field follows at 66, and
    // the header is then padded to its full 128 bytes.
    b.resize(65, 0);
    b.push_back(1); // planes
    put16le(b, w);  // bytes per line
    b.resize(128, 0);
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes tga(uint32_t w, uint32_t h) {
    Bytes b(12, 0);
    // Image type 3 is uncompressed greyscale; width and height then land at offsets 12 and 14,
    // followed by 8 bits a pixel and descriptor 0x20.
    b[2] = 3; // grey, raw
    put16le(b, w);
    put16le(b, h);
    b.push_back(8);
    b.push_back(0x20);
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes pgm(uint32_t w, uint32_t h) {
    Bytes b;
    put_text(b, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes ras(uint32_t w, uint32_t h) {
    Bytes b;
    // Eight big-endian words: the Sun raster magic, width, height, depth 8, then a length of 0,
    // type 1, and no colour map.
    for (uint32_t v : {0x59A66A95u, w, h, 8u, 0u, 1u, 0u, 0u})
        put32be(b, v);
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

// Little-endian TIFF: one strip of 8-bit grey, uncompressed.
Bytes tif(uint32_t w, uint32_t h) {
    Bytes b;
    put_bytes(b, {'I', 'I', 42, 0});
    put32le(b, 8);
    // Each entry is a tag, a field type (3 a 16-bit short, 4 a 32-bit long) and a single value;
    // rows per strip equals h, so the one strip claims the whole picture.
    const uint32_t entries[][3] = {
        {256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 122}, {278, 4, h}, {279, 4, 48},
    };
    // The entry count must match the eight rows of entries written below.
    put16le(b, 8);
    for (const auto &e : entries) {
        put16le(b, e[0]);
        put16le(b, e[1]);
        put32le(b, 1);
        put32le(b, e[2]);
    }
    // A next-directory offset of zero ends the directory chain.
    put32le(b, 0);
    Bytes d = some_data();
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes ilbm(uint32_t w, uint32_t h) {
    Bytes body = some_data();
    Bytes b;
    put_text(b, "FORM");
    // The FORM length counts "ILBM", the BMHD chunk's 8-byte header and 20-byte body, and the BODY
    // chunk's 8-byte header and data: 88 bytes with 48 bytes of data.
    put32be(b, 4 + 8 + 20 + 8 + (uint32_t)body.size());
    put_text(b, "ILBM");
    put_text(b, "BMHD");
    put32be(b, 20);
    put16be(b, w);
    put16be(b, h);
    put32be(b, 0);
    put_bytes(b, {8, 0, 1, 0}); // 8 planes, no mask, ByteRun1
    put16be(b, 0);
    put_bytes(b, {1, 1});
    put16be(b, w);
    put16be(b, h);
    put_text(b, "BODY");
    put32be(b, (uint32_t)body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes pic(uint32_t w, uint32_t h) {
    Bytes b;
    put16le(b, 0x1234);
    put16le(b, w);
    put16le(b, h);
    put16le(b, 0);
    put16le(b, 0);
    put_bytes(b, {0x08, 0xFF, 'L'});
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, 1); // one block
    put16le(b, 5 + 4);
    put16le(b, 0);
    b.push_back(0xFE);
    put_bytes(b, {0xFE, 0, 0x33}); // a marker run with a 16-bit count
    return b;
}

Bytes cut(uint32_t w, uint32_t h) {
    Bytes b;
    put16le(b, w);
    put16le(b, h);
    put16le(b, 0);
    put16le(b, 3);
    put_bytes(b, {0x85, 7, 0});
    return b;
}

// A side file written as bomb.PAL, sharing the stem of bomb.cut, so a family that looks for a
// palette beside its picture finds one.
Bytes cut_palette() {
    Bytes b;
    put_text(b, "AH");
    b.resize(12, 0);
    put16le(b, 15);
    for (int i = 0; i < 3; ++i)
        put16le(b, 255);
    b.resize(40, 0);
    b.resize(40 + 16 * 6, 0x40);
    return b;
}

Bytes rid(uint32_t w, uint32_t h) {
    Bytes b;
    // The in0=c0 line names the file c0 that decode_bomb writes into the same directory.
    put_text(b, "xres=" + std::to_string(w) + "\nyres=" + std::to_string(h) + "\nin0=c0\ni=in0,0\n");
    return b;
}

// A cjpeg greyscale file with its frame header's size replaced.
Bytes jpg(uint32_t w, uint32_t h) {
    // Built once per process from a 16 by 16 grey picture; if cjpeg fails the empty result makes
    // decode_bomb return -1 and the test skips the family.
    static Bytes small;
    if (small.empty()) {
        TempDir dir;
        write_pnm(dir.file("s.pgm"), 16, 16, 1, Bytes(256, 90));
        if (run("cjpeg -grayscale " + shq(dir.file("s.pgm")) + " > " + shq(dir.file("s.jpg")) + " 2>/dev/null") != 0)
            return {};
        small = read_file(dir.file("s.jpg"));
    }
    Bytes b = small;
    // Finds the first 0xFF 0xC0 frame header; after the marker, the 2-byte length and the
    // precision byte, height sits at offsets 5 and 6 and width at 7 and 8, both big-endian; i + 8
    // < size keeps those writes inside the buffer.
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = (uint8_t)(h >> 8);
            b[i + 6] = (uint8_t)h;
            b[i + 7] = (uint8_t)(w >> 8);
            b[i + 8] = (uint8_t)w;
            break;
        }
    return b;
}

struct Family {
    const char *extension;
    std::function<Bytes(uint32_t, uint32_t)> make;
    uint32_t maxSide; // largest width or height the header holds
};

const Family kFamilies[] = {
    {".bmp", bmp, 40000}, {".gif", gif, 40000}, {".pcx", pcx, 40000}, {".tga", tga, 40000},
    {".pgm", pgm, 40000}, {".ras", ras, 40000}, {".tif", tif, 40000}, {".iff", ilbm, 40000},
    {".pic", pic, 40000}, {".cut", cut, 40000}, {".rid", rid, 40000}, {".jpg", jpg, 40000},
};

uint64_t g_grantLimit = 0;
// The product is taken in 64 bits, so 40000 x 40000 does not wrap; above g_grantLimit the request
// is refused with 0 and alloc_bitmap is never called.
int32_t limited_alloc(uint32_t components, RI_IMAGE *img, uint8_t **pp) {
    if ((uint64_t)components * img->LineWidth * img->Height > g_grantLimit)
        return 0;
    return alloc_bitmap(components, img, pp);
}

// Writes the file (and what it needs beside it) and decodes it from disk.
int32_t decode_bomb(Image &img, const TempDir &dir, const Family &f, uint32_t w, uint32_t h, std::string &fatal) {
    Bytes data = f.make(w, h);
    if (data.empty())
        return -1;
    write_file(dir.file("c0"), some_data());
    write_file(dir.file("bomb.PAL"), cut_palette());
    std::string path = dir.file(std::string("bomb") + f.extension);
    write_file(path, data);
    // Every decode goes through limited_alloc, so g_grantLimit must be set before decode_bomb
    // runs.
    img.rec.BitmapAllocProc = limited_alloc;
    g_errName[0] = g_errText[0] = 0;
    // Resetting the peak makes peakBytes measure this one decode only.
    ScratchBuffer::resetPeak();
    return decode_stream(img, path, data, &fatal);
}

} // namespace

TEST(Limits, RefusedBitmapMeansCleanFailureWithLittleScratch) {
    TempDir dir;
    // 64 MiB is far below the 1.6e9 bytes a 40000 by 40000 grey bitmap needs, so every family's
    // bitmap request is refused.
    g_grantLimit = 64u << 20;
    for (const Family &f : kFamilies) {
        Image img;
        std::string fatal;
        uint64_t before = ScratchBuffer::liveBytes();
        int32_t ok = decode_bomb(img, dir, f, f.maxSide, f.maxSide, fatal);
        if (ok < 0)
            continue; // no tool to make this family's file here
        EXPECT_EQ(ok, 0) << f.extension;
        EXPECT_TRUE(fatal.empty()) << f.extension << ": " << fatal;
        EXPECT_FALSE(err_text().empty()) << f.extension;
        EXPECT_EQ(img.rec.pBitmap, nullptr) << f.extension;
        // Scratch above the starting level must stay under 4 MiB, which holds only if the decoder
        // asks for its bitmap before it takes picture-sized scratch.
        EXPECT_LT(ScratchBuffer::peakBytes() - before, uint64_t(4) << 20)
            << f.extension << ": scratch taken before the bitmap was granted";
        // Equal live bytes afterwards means the failure path freed all the scratch it took.
        EXPECT_EQ(ScratchBuffer::liveBytes(), before) << f.extension << ": scratch left behind";
    }
}

TEST(Limits, GrantedBitmapMeansScratchOfAtMostAboutOneBitmap) {
    TempDir dir;
    g_grantLimit = 256u << 20;
    for (const Family &f : kFamilies) {
        Image img;
        std::string fatal;
        uint64_t before = ScratchBuffer::liveBytes();
        // 6000 x 5000 is 30,000,000 pixels, so a one-component bitmap fits well within the 256 MiB
        // grant.
        int32_t ok = decode_bomb(img, dir, f, 6000, 5000, fatal);
        if (ok < 0)
            continue;
        EXPECT_TRUE(fatal.empty()) << f.extension << ": " << fatal;
        // A family may still refuse this file; that passes only when it reports an error text.
        if (!ok) {
            EXPECT_FALSE(err_text().empty()) << f.extension;
            continue;
        }
        uint64_t bitmap = (uint64_t)img.rec.LineWidth * img.rec.Height * img.rec.Components;
        uint64_t scratch = ScratchBuffer::peakBytes() - before;
        // For a 30,000,000-byte bitmap the bound is 30,000,000 + 7,500,000 + 4,194,304 =
        // 41,694,304 bytes of scratch.
        EXPECT_LE(scratch, bitmap + bitmap / 4 + (uint64_t(4) << 20))
            << f.extension << ": " << scratch << " bytes of scratch for a " << bitmap << "-byte bitmap";
        EXPECT_EQ(ScratchBuffer::liveBytes(), before) << f.extension << ": scratch left behind";
    }
}
