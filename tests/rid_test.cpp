// Raw image data descriptor: the key lines, component references, plane,
// interleaved and colour-table images, file look-up, refusals, bad input.
#include <unistd.h>

#include <array>

#include "support/piccutrid_mutants.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// Decodes a descriptor text as if it were the file `name` in `dir`.
int32_t decode_rid(Image &img, const TempDir &dir, const std::string &text, const std::string &name = "d.rid") {
    // The text is fed as the stream while the name places the descriptor in `dir`, so its relative
    // component names are looked up in that folder first.
    return decode_stream(img, dir.file(name), Bytes(text.begin(), text.end()));
}

// Byte i is first + i * step, wrapping modulo 256.
Bytes seq(size_t n, uint8_t first, uint8_t step = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)(first + i * step);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Changes the working folder for the life of the holder.
struct WorkingFolder {
    std::string old;
    explicit WorkingFolder(const std::string &dir) {
        char buf[4096];
        // If getcwd fails, the destructor returns to "/" instead.
        old = getcwd(buf, sizeof(buf)) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~WorkingFolder() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Component files of a 3 x 2 picture (6 pixels) shared by the tests below:
// planes.raw holds three planes (10.., 20.., 30..), rgb.raw interleaved
// triples, index.raw index bytes, lut.raw a colour table of 6-bit levels.
struct Components {
    TempDir dir;
    Components() {
        // 18 bytes: 10..15 at offset 0, 20..25 at offset 6, 30..35 at offset 12, one plane per 3 x
        // 2 picture.
        write_file(dir.file("planes.raw"), cat({seq(6, 10), seq(6, 20), seq(6, 30)}));
        write_file(dir.file("rgb.raw"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
        // Two filler bytes come before the six indices, which is why descriptors use offset 2
        // (lutdata=in0,2).
        write_file(dir.file("index.raw"), Bytes{9, 9, 0, 1, 2, 3, 255, 0});
        Bytes lut(768);
        for (size_t i = 0; i < lut.size(); ++i)
            lut[i] = (uint8_t)(i % 64);
        // Two 0xEE bytes come before the 768-byte table, which is why rgblut reads from offset 2.
        write_file(dir.file("lut.raw"), cat({Bytes{0xEE, 0xEE}, lut}));
    }
};

const char *kSize = "xres=3\nyres=2\n";

} // namespace

TEST(Rid, Images) {
    Components c;
    struct Case {
        const char *what;
        std::string text;
        uint32_t bits, colorSpace;
        Bytes pixels;
    };
    const Case cases[] = {
        {"r, g, b planes of one file", "in0=planes.raw\nr=in0,0\ng=in0,6\nb=in0,12\n", 24, CS_RGB,
         {30, 20, 10, 31, 21, 11, 32, 22, 12, 33, 23, 13, 34, 24, 14, 35, 25, 15}},
        {"only r and g: blue stays 128", "in0=planes.raw\nr=in0,0\ng=in0,6\n", 24, CS_RGB,
         {128, 20, 10, 128, 21, 11, 128, 22, 12, 128, 23, 13, 128, 24, 14, 128, 25, 15}},
        {"y, cb, cr planes: Y, Cb, Cr pixels", "in0=planes.raw\ncr=in0,12\ny=in0,0\ncb=in0,6\n", 24, CS_YCBCR,
         {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 14, 24, 34, 15, 25, 35}},
        {"h, s planes", "in0=planes.raw\nh=in0,0\ns=in0,6\n", 24, CS_HSI,
         {10, 20, 128, 11, 21, 128, 12, 22, 128, 13, 23, 128, 14, 24, 128, 15, 25, 128}},
        {"i alone: grey", "in0=planes.raw\ni=in0,6\n", 8, CS_GRAY, seq(6, 20)},
        {"rgb: swapped to blue-green-red", "in0=rgb.raw\nrgb=in0,0\n", 24, CS_RGB,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}},
        {"bgr: as stored, from an offset", "in0=rgb.raw\nbgr=in0,3\n", 24, CS_RGB,
         {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}},
        {"ycbcr: as stored", "in0=rgb.raw\nycbcr=in0,0\n", 24, CS_YCBCR, seq(18, 1)},
        {"crcby: swapped", "in0=rgb.raw\ncrcby=in0,0\n", 24, CS_YCBCR,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}},
        {"hsi: as stored", "in0=rgb.raw\nhsi=in0,0\n", 24, CS_HSI, seq(18, 1)},
        {"ish: swapped", "in0=rgb.raw\nish=in0,0\n", 24, CS_HSI,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}},
        {"lutdata with rgblut", "in0=index.raw\nin1=lut.raw\nlutdata=in0,2\nrgblut=in1,2,6\n", 8, CS_RGB,
         {0, 1, 2, 3, 255, 0}},
        {"planes from three files, one of them in9",
         "in9=planes.raw\nin3=planes.raw\nin0=rgb.raw\nr=in9,0\ng=in3,6\nb=in0,0\n", 24, CS_RGB,
         {1, 20, 10, 2, 21, 11, 3, 22, 12, 4, 23, 13, 5, 24, 14, 6, 25, 15}},
    };
    for (const Case &k : cases) {
        Image img;
        ASSERT_EQ(decode_rid(img, c.dir, kSize + k.text), 1) << k.what << ": " << err_text();
        EXPECT_EQ(img.rec.Width, 3u) << k.what;
        EXPECT_EQ(img.rec.Height, 2u) << k.what;
        EXPECT_EQ(img.rec.BitsPerPixel, k.bits) << k.what;
        // Components is bits / 8: 3 for 24-bit pixels and 1 for grey and indexed ones.
        EXPECT_EQ(img.rec.Components, k.bits / 8) << k.what;
        EXPECT_EQ(img.rec.LineWidth, 3u) << k.what;
        EXPECT_EQ(img.rec.ColorSpace, k.colorSpace) << k.what;
        EXPECT_EQ(img.pixels(), k.pixels) << k.what;
    }
}

TEST(Rid, ColourTableScaling) {
    Components c;
    struct Case {
        const char *extra;
        int shift;
    };
    // The third rgblut field gives the bits per table entry, and values are shifted up to 8 bits:
    // with 6 bits, byte 767 (767 % 64 = 63) becomes 63 << 2 = 252. With 1 bit the shift is 7, so
    // 63 gives 8064, kept to its low byte, 128. 8 bits, 16 bits or no field leave the bytes
    // unchanged.
    for (const Case &k : {Case{",6", 2}, Case{",8", 0}, Case{"", 0}, Case{",1", 7}, Case{",16", 0}}) {
        Image img;
        std::string text = std::string(kSize) + "in0=index.raw\nin1=lut.raw\nlutdata=in0,0\nrgblut=in1,2" + k.extra;
        ASSERT_EQ(decode_rid(img, c.dir, text), 1) << k.extra;
        for (int i : {0, 1, 63, 100, 767})
            EXPECT_EQ(img.rec.Palette[i], (uint8_t)((i % 64) << k.shift)) << k.extra << ", byte " << i;
    }
}

TEST(Rid, KeyLines) {
    Components c;
    struct Case {
        const char *what;
        std::string text;
        uint32_t width, height;
    };
    const std::string plane = "in0=planes.raw\ni=in0,0\n";
    // "xres =5" is an unknown key. "yres= 7" is yres with a value that reads as 0; being later it
    // wins, so the height is 0 and the allocation fails. The 10 KB key line keeps 127 characters,
    // "xres=3" and blanks, so the trailing "5" is lost and the width stays 3.
    const Case cases[] = {
        {"keys and values are read in any case", "XRes=3\nYRES=2\nI=IN0,0\nIN0=planes.raw\n", 3, 2},
        {"a space before '=' makes another key", "xres=3\nyres=2\nxres =5\nyres= 7\n" + plane, 3, 0},
        {"comments and trailing blanks go", "xres=3 ; width\nyres=2\t \n" + plane, 3, 2},
        {"CR LF, CR and LF line ends", "xres=3\r\nyres=2\rin0=planes.raw\ni=in0,0", 3, 2},
        {"lines without '=' and unknown keys are ignored", "hello\nxres=3\nyres=2\nzres=9\n=4\n" + plane, 3, 2},
        {"a NUL ends a line", std::string("xres=3\0yres=2\n", 14) + plane, 3, 2},
        {"a later line wins", "xres=9\nyres=9\nxres=3\nyres=2\n" + plane, 3, 2},
        {"a line of 10 KB is cut, its tail is no line",
         "xres=3\nyres=2\n;" + std::string(10000, 'x') + "yres=7\n" + plane, 3, 2},
        {"a key line of 10 KB keeps its first 127 characters",
         "xres=3" + std::string(10000, ' ') + "5\nyres=2\n" + plane, 3, 2},
        {"a number of 200 digits saturates", "xres=" + std::string(200, '9') + "\nyres=2\n" + plane, 0xFFFFFFFFu, 2},
    };
    for (const Case &k : cases) {
        Image img;
        int32_t ok = decode_rid(img, c.dir, k.text);
        EXPECT_EQ(img.rec.Width, k.width) << k.what;
        EXPECT_EQ(img.rec.Height, k.height) << k.what;
        // Only a 3 x 2 result can decode; every other case must end in the bitmap allocation
        // refusal.
        if (k.width == 3 && k.height == 2) {
            EXPECT_EQ(ok, 1) << k.what << ": " << err_text();
            EXPECT_EQ(img.pixels(), seq(6, 10)) << k.what;
        } else {
            EXPECT_EQ(ok, 0) << k.what;
            EXPECT_EQ(err_text(), "Couldn't alloc bitmap memory") << k.what;
        }
    }
}

TEST(Rid, ComponentReferences) {
    Components c;
    struct Case {
        const char *what;
        std::string lines;
        int32_t ok;
        Bytes pixels; // when ok
        const char *message;
    };
    // A missing offset or a bare comma means offset 0. Bytes past the file end read as 0 when a
    // single plane is named. When only some colour planes are named, the unread bytes of a short
    // plane stay at the 128 fill instead. Nine component lines are accepted and a tenth is
    // refused.
    const Case cases[] = {
        {"without offset: offset 0", "in0=planes.raw\ni=in0\n", 1, seq(6, 10), ""},
        {"a comma without offset: offset 0", "in0=planes.raw\ni=in0,\n", 1, seq(6, 10), ""},
        {"the file may be named after its use", "i=in0,12\nin0=planes.raw\n", 1, seq(6, 30), ""},
        {"an offset beyond the file reads nothing", "in0=planes.raw\ni=in0,4000000000\n", 1, Bytes(6, 0), ""},
        {"a short file fills what it holds", "in0=planes.raw\ni=in0,15\n", 1, {33, 34, 35, 0, 0, 0}, ""},
        {"a short plane leaves the 128 fill", "in0=planes.raw\nr=in0,15\n", 1,
         {128, 128, 33, 128, 128, 34, 128, 128, 35, 128, 128, 128, 128, 128, 128, 128, 128, 128}, ""},
        {"nine components", "in0=planes.raw\n" + [] {
             std::string s;
             for (int i = 0; i < 9; ++i)
                 s += "i=in0,0\n";
             return s;
         }(),
         1, seq(6, 10), ""},
        {"ten components are refused", "in0=planes.raw\n" + [] {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "i=in0,0\n";
             return s;
         }(),
         0, {}, "Too many components in RIDDF"},
        {"a reference without a file digit", "in0=planes.raw\ni=in,0\n", 0, {}, "Invalid component reference in RIDDF"},
        {"a reference that is no file", "in0=planes.raw\ni=planes.raw\n", 0, {},
         "Invalid component reference in RIDDF"},
        {"a file never named", "in0=planes.raw\ni=in4,0\n", 0, {}, "Component file not named in RIDDF"},
        {"a plane file never named", "in0=planes.raw\nr=in0,0\ng=in5,0\n", 0, {}, "Component file not named in RIDDF"},
        {"a file that is not there", "in0=missing.raw\ni=in0,0\n", 0, {}, "Couldn't open component file"},
        {"a folder is no component file", "in0=.\ni=in0,0\n", 0, {}, "Couldn't open component file"},
        {"an empty file name", "in0=\ni=in0,0\n", 0, {}, "Couldn't open component file"},
        {"no component line", "in0=planes.raw\nlutdata=in0,0\n", 0, {}, "No image described in RIDDF"},
        {"a table entry among planes", "in0=planes.raw\nr=in0,0\nlutdata=in0,0\n", 0, {},
         "Invalid component combination"},
        {"bits other than 8", "bits=16\nin0=planes.raw\ni=in0,0\n", 0, {}, "Only 8 bits/sample RIDDF supported!"},
        {"bits of 8", "bits=8\nin0=planes.raw\ni=in0,0\n", 1, seq(6, 10), ""},
    };
    for (const Case &k : cases) {
        Image img;
        int32_t ok = decode_rid(img, c.dir, kSize + k.lines);
        // ASSERT stops the case at a wrong result, because the pixel and message checks below
        // depend on it.
        ASSERT_EQ(ok, k.ok) << k.what << ": " << err_text();
        if (ok) {
            EXPECT_EQ(img.pixels(), k.pixels) << k.what;
        } else {
            EXPECT_EQ(err_name(), "decode_RID") << k.what;
            EXPECT_EQ(err_text(), k.message) << k.what;
            // A refused descriptor must not leave a bitmap behind.
            EXPECT_EQ(img.rec.pBitmap, nullptr) << k.what;
        }
    }
}

// Look-up order: an absolute name is used as given. A relative one is tried in the descriptor's
// folder, first as spelled and then in any case ("UPPER.RAW" finds upper.raw), and only then in
// the working folder. Both "Mixed.Raw" and "mixed.raw" exist, so the exact spelling must win.
TEST(Rid, ComponentFilesAreFoundBesideTheDescriptor) {
    TempDir desc, work;
    write_file(desc.file("x.raw"), Bytes(6, 1));
    write_file(work.file("x.raw"), Bytes(6, 2));
    write_file(desc.file("Mixed.Raw"), Bytes(6, 3));
    write_file(desc.file("mixed.raw"), Bytes(6, 4));
    write_file(desc.file("upper.raw"), Bytes(6, 5));
    const std::string head = kSize + std::string("i=in0,0\n");
    auto decoded = [&](const std::string &in0) {
        Image img;
        EXPECT_EQ(decode_rid(img, desc, head + "in0=" + in0 + "\n"), 1) << in0 << ": " << err_text();
        return img.pixels();
    };
    // Declared before the decodes so that the working folder is `work` for all of them and is
    // restored when the test ends.
    WorkingFolder cwd(work.path);
    EXPECT_EQ(decoded("x.raw"), Bytes(6, 1)) << "the descriptor's folder comes first";
    EXPECT_EQ(decoded(work.file("x.raw")), Bytes(6, 2)) << "absolute names as given";
    EXPECT_EQ(decoded("Mixed.Raw"), Bytes(6, 3)) << "the exact name first";
    EXPECT_EQ(decoded("UPPER.RAW"), Bytes(6, 5)) << "then any case";
    // With the descriptor's copy gone, the same name must fall through to the working folder's
    // copy, which holds 2s.
    unlink(desc.file("x.raw").c_str());
    EXPECT_EQ(decoded("x.raw"), Bytes(6, 2)) << "then the working folder";
}

TEST(Rid, Info) {
    struct Case {
        const char *what;
        std::string text;
        int32_t ok;
        uint32_t bits;
    };
    // Only the descriptor is read, so the components it refers to need not exist. Interleaved data
    // gives 24 bits, and a plane or index data gives 8. Four components, none at all, bits other
    // than 8 or an empty file make RI_INFO fail.
    const Case cases[] = {
        {"ycbcr", "xres=640\nyres=480\nycbcr=in0,0\n", 1, 24},
        {"one plane", "xres=640\nyres=480\ni=in0,0\n", 1, 8},
        {"index data and table", "xres=640\nyres=480\nlutdata=in0,0\nrgblut=in1,0,6\n", 1, 8},
        {"r, g, b and i: four components", "xres=640\nyres=480\nr=in0,0\ng=in0,0\nb=in0,0\ni=in0,0\n", 0, 0},
        {"no components", "xres=640\nyres=480\n", 0, 0},
        {"bits other than 8", "xres=640\nyres=480\nbits=12\ni=in0,0\n", 0, 0},
        {"empty file", "", 0, 0},
    };
    TempDir dir;
    for (const Case &k : cases) {
        // The same file is rewritten for each case.
        write_text(dir.file("i.rid"), k.text);
        std::string path = dir.file("i.rid");
        RI_FILEINFO info{path.c_str(), 0, 0, 0};
        ASSERT_EQ(RI_INFO(&info), k.ok) << k.what;
        if (k.ok) {
            EXPECT_EQ(info.Width, 640u) << k.what;
            EXPECT_EQ(info.Height, 480u) << k.what;
            EXPECT_EQ(info.BitsPerPixel, k.bits) << k.what;
        }
    }
}

TEST(Rid, TruncatedAndMutatedDescriptorsAndHugeSizesStayInBounds) {
    Components c;
    const std::string texts[] = {
        std::string(kSize) + "in0=planes.raw\nin1=lut.raw\nr=in0,0\ng=in0,6\nb=in0,12\n",
        std::string(kSize) + "in0=rgb.raw\nrgb=in0,0 ; interleaved\r\n",
        std::string(kSize) + "in0=index.raw\nin1=lut.raw\nlutdata=in0,2\nrgblut=in1,2,6\n",
    };
    for (const std::string &text : texts) {
        // Each prefix from empty to complete is decoded; a refusal must still leave a message.
        for (size_t len = 0; len <= text.size(); ++len) {
            Image img;
            if (!decode_rid(img, c.dir, text.substr(0, len))) {
                EXPECT_FALSE(err_text().empty()) << len;
            }
        }
    }
    for (size_t k = 0; k < std::size(texts); ++k) {
        // Mutated copies of each descriptor from the support helper, with a different last
        // argument per text; again any refusal must carry a message.
        for (const Bytes &m : mutants(Bytes(texts[k].begin(), texts[k].end()), 200, (uint32_t)k + 3)) {
            Image img;
            if (!decode_rid(img, c.dir, std::string(m.begin(), m.end()))) {
                EXPECT_FALSE(err_text().empty());
            }
        }
    }
    // Sizes far beyond the component files: the bitmap is refused or the
    // files fill what they hold.
    Image huge;
    // 65536 x 65536 x 3 bytes is beyond the size rule, so the refusal comes before any component
    // is read.
    EXPECT_EQ(decode_rid(huge, c.dir, "xres=65536\nyres=65536\nin0=rgb.raw\nrgb=in0,0\n"), 0);
    EXPECT_EQ(err_text(), "Couldn't alloc bitmap memory");
    Image wide;
    ASSERT_EQ(decode_rid(wide, c.dir, "xres=3000\nyres=2\nin0=rgb.raw\nr=in0,0\ng=in0,0\nb=in0,3\n"), 1);
    // Byte 2 of pixel 0 is red, read from offset 0 of rgb.raw, which holds 1.
    EXPECT_EQ(wide.row(0)[2], 1);
    // Byte 3 x 2999 of row 1 is the blue of pixel 5999. Blue starts at offset 3 of an 18-byte
    // file, so only 15 of its bytes exist and this one stays 0.
    EXPECT_EQ(wide.row(1)[3 * 2999], 0); // only 18 bytes were there
}
