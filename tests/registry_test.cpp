// Engine initialisation, error buffers, the format table and decode dispatch.
#include <string.h>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// Packs the first four characters of an extension string, dot included (".gif"), with CHAR2FOURC,
// giving the key that RI_GETTYPEINFO reports for a row.
uint32_t key_of(const char *ext) { return CHAR2FOURC(ext[0], ext[1], ext[2], ext[3]); }

// A decoder for dispatch tests: behaviour chosen by the globals below.
uint32_t g_fakeBits = 8;
// Tests set these globals before run_fake and must restore them, because later tests read the same
// values; FailedDecodeReleasesBitmap resets g_fakeFails and SidePaletteAndGreyRamp resets
// g_fakeSpace.
uint32_t g_fakeSpace = CS_RGB;
bool g_fakeFails = false;
// Fills a 2 x 2 image and paints all 768 palette bytes with 7, so a test can tell which entries
// the dispatcher overwrote afterwards. It asks for 3 components above 8 bits and 1 otherwise, and
// fails only after the bitmap exists, so the failure path has memory to release.
int32_t fake_decode(RI_IMAGE *img) {
    // The routine name that FailedDecodeReleasesBitmap expects to find in the error buffer after
    // RETERR.
    static constexpr char ROUTINE[] = "decode_FAKE";
    img->Width = img->LineWidth = 2;
    img->Height = 2;
    img->BitsPerPixel = g_fakeBits;
    img->ColorSpace = g_fakeSpace;
    // 256 palette entries of 3 bytes each.
    for (int i = 0; i < 768; ++i)
        img->Palette[i] = 7;
    if (!ri_AllocBitmap(img, g_fakeBits > 8 ? 3 : 1))
        RETERR("Couldn't alloc bitmap memory");
    if (g_fakeFails)
        RETERR("Corrupt file");
    return 1;
}

// Allocates a 1 x 1 bitmap and then raises a fatal exit, which the test host turns into a
// FatalExit exception; the bitmap must be released while that exception passes through
// ri_DecodeWith.
int32_t fatal_decode(RI_IMAGE *img) {
    img->Width = img->LineWidth = img->Height = 1;
    if (!ri_AllocBitmap(img, 1))
        return 0;
    ri_FatalExit("EXIT: Incorrect RST marker");
}

// Calls ri_DecodeWith with fake_decode instead of a table decoder; the name only steers the
// dispatcher's side-palette look-up. g_log is reset first so that the counted clear calls belong
// to this decode alone.
int32_t run_fake(Image &img, const std::string &name) {
    img.set_name(name);
    g_log.reset();
    return ri_DecodeWith(&img.rec, fake_decode);
}

} // namespace

// The version sits in the low 16 bits of the result, so the mask drops the high half. With every
// host callback null, init_engine runs again afterwards so later tests do not start from that
// set-up.
TEST(Init, ReturnsVersion300InLowHalf) {
    EXPECT_EQ(PXINITDLL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) & 0xFFFF,
              0x0300u);
    init_engine();
}

// With 100- and 200-character inputs the name keeps 39 characters and the text keeps 79. ri_RetErr
// itself returns 0, the failure result a decoder passes back.
TEST(Init, RetErrCopiesAtMost39And79Characters) {
    init_engine();
    std::string longName(100, 'n'), longText(200, 't');
    EXPECT_EQ(ri_RetErr(longName.c_str(), longText.c_str()), 0);
    EXPECT_EQ(err_name(), std::string(39, 'n'));
    EXPECT_EQ(err_text(), std::string(79, 't'));
}

// In the test host the QUIT message throws FatalExit carrying the text, so control reaches FAIL
// only if ri_FatalExit returns.
TEST(Init, FatalExitCallsMessageProcWithQuitCaption) {
    init_engine();
    try {
        ri_FatalExit("EXIT: Out of memory");
        FAIL() << "the test host throws on QUIT!";
    } catch (const FatalExit &e) {
        EXPECT_EQ(e.text, "EXIT: Out of memory");
    }
}

// EXPECT_EXIT runs the block in a child process. With no message procedure installed, ri_FatalExit
// ends that process with status 1; the empty pattern accepts any stderr output.
TEST(Init, FatalExitWithoutHostEndsProcessWithStatus1) {
    EXPECT_EXIT(
        {
            PXINITDLL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            ri_FatalExit("EXIT: Bad table");
        },
        ::testing::ExitedWithCode(1), "");
}

struct KeyCase {
    const char *name;
    int32_t index; // -1: unsupported
};

// The cases show how the extension is found: the first dot after the last '/' or '\', compared
// without regard to case and cut to four characters with its dot. So ".tiff" matches ".tif" (21)
// and ".ridl" matches ".rid", while ".jpeg" becomes ".jpe" and ".tar.gz" becomes ".tar", which
// match nothing.
TEST(Registry, KeyFormation) {
    const KeyCase cases[] = {
        {"C:\\PICS\\CAT.GIF", 5},
        {"c:\\pics\\cat.gif", 5},
        {"SCAN.TIFF", 21},
        {"scan.tif", 21},
        {"PHOTO.JPEG", -1},
        {"photo.jpg", 8},
        {"NODOT", -1},
        {"", -1},
        {"./cat.gif", 5},           // the dot of "./" is not the extension
        {"dir.v2/cat.gif", 5},      // nor a dot in a folder name
        {"C:\\MY.PICTURES\\CAT.GIF", 5},
        {"archive.tar.gz", -1},     // first dot of the name: ".tar"
        {"image.ridl", 17},
        {"IMAGE.Bmp", 1},
        {"x.ras", 16},
        {"x.sun", 19},
        {".", -1},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(RI_GETTYPEIDX(c.name), c.index) << c.name;
    // A null name yields -1, the same result as an unsupported one.
    EXPECT_EQ(RI_GETTYPEIDX(nullptr), -1);
    // The key puts the first character in the lowest byte: '.', 'b', 'm', 'p' read from low to
    // high give 0x706D622E.
    EXPECT_EQ(ri_ExtensionKey("x.bmp"), 0x706D622Eu);
}

TEST(Registry, TypeInfoListsTheBuiltInRows) {
    // The 22 built-in rows in table order, which is alphabetical by extension; ".ras" and ".sun"
    // share one description.
    const char *expected[][2] = {
        {".bbm", "Electronic Arts DeluxePaint Brush"},
        {".bmp", "Microsoft Windows/IBM OS/2 BitMap"},
        {".cur", "Microsoft Windows Cursor"},
        {".cut", "Dr.Halo Cut image"},
        {".dib", "Microsoft Windows/IBM OS/2 DIBitMap"},
        {".gif", "Compuserve Graphics Interchange Format"},
        {".ico", "Microsoft Windows Icon"},
        {".iff", "Electronic Arts Interchange File Format"},
        {".jpg", "Joint Photographic Experts Group image"},
        {".lbm", "Electronic Arts DeluxePaint BitMap"},
        {".mac", "MacPaint image"},
        {".neo", "Atari Neochrome image"},
        {".pcx", "ZSoft/PC Paintbrush image"},
        {".pgm", "PBMPLUS grayscale image"},
        {".pic", "Pictor/PC Paint image"},
        {".ppm", "PBMPLUS color image"},
        {".ras", "Sun Raster format"},
        {".rid", "Tarnwick, Raw Image Data Descriptor"},
        {".rle", "Microsoft Windows RLE bitmap"},
        {".sun", "Sun Raster format"},
        {".tga", "Truevision TARGA image"},
        {".tif", "Tag Image File Format"},
    };
    for (uint32_t i = 0; i < 22; ++i) {
        uint32_t key = 0;
        const char *description = nullptr;
        ASSERT_EQ(RI_GETTYPEINFO(i, &key, &description), 1) << i;
        EXPECT_EQ(key, key_of(expected[i][0])) << i;
        EXPECT_STREQ(description, expected[i][1]) << i;
    }
    uint32_t key;
    const char *description;
    // 22 is the first index past the built-in rows, and 0xFFFFFFFF checks that a huge index is
    // refused rather than wrapped.
    EXPECT_EQ(RI_GETTYPEINFO(22, &key, &description), 0);
    EXPECT_EQ(RI_GETTYPEINFO(0xFFFFFFFFu, &key, &description), 0);
}

// External types are appended after the built-in rows, so the first one becomes row 22, and its
// extension matches in any case ("a.XYZ").
TEST(Registry, ExternalTypesAddDecodeAndRelease) {
    init_engine();
    RI_ADDEXTERNALTYPE(key_of(".xyz"), "Some host format");
    uint32_t key;
    const char *description;
    ASSERT_EQ(RI_GETTYPEINFO(22, &key, &description), 1);
    EXPECT_EQ(key, key_of(".xyz"));
    EXPECT_STREQ(description, "Some host format");
    EXPECT_EQ(RI_GETTYPEIDX("a.XYZ"), 22);

    // The external decoder succeeds without a bitmap.
    Image img;
    // For an external row the dispatcher reports success without a decoder filling in a bitmap, so
    // pBitmap stays null.
    EXPECT_EQ(decode_stream(img, "a.xyz", {1, 2, 3}), 1);
    EXPECT_EQ(img.rec.pBitmap, nullptr);

    // No header reader: RI_INFO fails instead of calling one.
    TempDir dir;
    write_file(dir.file("a.xyz"), {1, 2, 3});
    std::string path = dir.file("a.xyz");
    RI_FILEINFO info{path.c_str(), 0, 0, 0};
    // The external row has no header reader, so RI_INFO fails under the name ri_Info rather than
    // calling through a null entry.
    EXPECT_EQ(RI_INFO(&info), 0);
    EXPECT_EQ(err_name(), "ri_Info");

    // Releasing removes only the appended rows: index 22 and ".xyz" vanish while the built-in
    // ".tif" stays at 21.
    RI_FREEEXTERNALTYPES();
    EXPECT_EQ(RI_GETTYPEINFO(22, &key, &description), 0);
    EXPECT_EQ(RI_GETTYPEIDX("a.xyz"), -1);
    EXPECT_EQ(RI_GETTYPEIDX("a.tif"), 21);
}

TEST(Registry, AddingThe63rdTypeIsFatal) {
    init_engine();
    // 22 built-in rows plus 41 external ones fill rows 0 to 62, so the next add has no room.
    for (int i = 0; i < 41; ++i) // rows 22..62
        RI_ADDEXTERNALTYPE(key_of(".e00") + (uint32_t)i, "external");
    std::string fatal;
    // The fatal exit throws in the test host, so the catch records its text. The table must still
    // be usable afterwards: after a release the next add takes row 22 again.
    try {
        RI_ADDEXTERNALTYPE(key_of(".zzz"), "one too many");
    } catch (const FatalExit &e) {
        fatal = e.text;
    }
    EXPECT_EQ(fatal, "EXIT: AddExternalType: Out of type space");
    RI_FREEEXTERNALTYPES();
    EXPECT_EQ(RI_GETTYPEIDX("a.e00"), -1);
    RI_ADDEXTERNALTYPE(key_of(".xyz"), "after release");
    EXPECT_EQ(RI_GETTYPEIDX("a.xyz"), 22);
    RI_FREEEXTERNALTYPES();
}

TEST(Dispatch, UnsupportedNamesFailWithDecodeName) {
    // Each of these names fails in the dispatcher itself, under the routine name "Decode", before
    // any decoder runs.
    for (const char *name : {"PHOTO.JPEG", "NODOT", ""}) {
        Image img;
        EXPECT_EQ(decode_stream(img, name, {0}), 0) << name;
        EXPECT_EQ(err_name(), "Decode");
        EXPECT_EQ(err_text(), "Unsupported file type");
    }
}

// The colour count is preset from the bit depth before the decoder's result is used: 4 bits give 1
// << 4 = 16, and 24 bits are capped at 256. The earlier 99 is overwritten, and exactly one clear
// call is logged per decode.
TEST(Dispatch, PresetsColourCountAndClearCall) {
    Image img;
    img.rec.Colors = 99;
    img.rec.pComment = nullptr;
    g_fakeBits = 4;
    g_fakeSpace = CS_RGB;
    g_fakeFails = false;
    ASSERT_EQ(run_fake(img, "/nonexistent/a.gif"), 1);
    EXPECT_EQ(img.rec.Colors, 16u);
    EXPECT_EQ(g_log.clears, 1);

    Image deep;
    g_fakeBits = 24;
    ASSERT_EQ(run_fake(deep, "/nonexistent/a.gif"), 1);
    EXPECT_EQ(deep.rec.Colors, 256u);
}

TEST(Dispatch, TimingStampsWhenOn) {
    Image img;
    // Static because a lambda that captures nothing is needed to convert to the TickCountProc
    // function pointer. The counter is read once before decoding and once after, giving 100 and
    // then 101.
    static uint32_t ticks;
    ticks = 100;
    img.rec.TickCountProc = [] { return ticks++; };
    img.rec.TimingOn = 1;
    g_fakeBits = 8;
    g_fakeFails = false;
    ASSERT_EQ(run_fake(img, "a.gif"), 1);
    EXPECT_EQ(img.rec.TickDecode, 100u);
    EXPECT_EQ(img.rec.TickDecoded, 101u);
}

TEST(Dispatch, FailedDecodeReleasesBitmap) {
    Image img;
    g_fakeBits = 8;
    g_fakeFails = true;
    // The decoder fails after allocating, so the dispatcher frees the bitmap and nulls pBitmap,
    // keeps the decoder's routine name and message, and still calls clear once.
    EXPECT_EQ(run_fake(img, "a.gif"), 0);
    EXPECT_EQ(img.rec.pBitmap, nullptr);
    EXPECT_EQ(err_name(), "decode_FAKE");
    EXPECT_EQ(err_text(), "Corrupt file");
    EXPECT_EQ(g_log.clears, 1);
    g_fakeFails = false;
}

TEST(Dispatch, FatalExitInsideDecoderReleasesBitmapAndPropagates) {
    Image img;
    img.set_name("a.jpg");
    g_log.reset();
    // The exception from ri_FatalExit leaves ri_DecodeWith only after the bitmap has been released
    // and the clear call made.
    EXPECT_THROW(ri_DecodeWith(&img.rec, fatal_decode), FatalExit);
    EXPECT_EQ(img.rec.pBitmap, nullptr);
    EXPECT_EQ(g_log.clears, 1);
}

// A palette file with the image's base name up to its first dot and the extension ".lut" in any
// case replaces palette bytes for 8-bit colour images. Worked example: bytes 3..5 of pic.LUT are
// 255-3, 255-4 and 255-5, so entry 1 becomes 252, 251, 250.
TEST(Dispatch, SidePaletteAndGreyRamp) {
    TempDir dir;
    Bytes lut(768);
    for (int i = 0; i < 768; ++i)
        lut[i] = (uint8_t)(255 - i % 256);
    write_file(dir.file("pic.LUT"), lut);
    // One byte over 768, so this file is ignored and the decoder's 7s remain.
    write_file(dir.file("big.LUT"), Bytes(769, 1));
    write_file(dir.file("short.lut"), {10, 20, 30}); // found case-insensitively

    struct Case {
        const char *name;
        uint32_t bits, space;
        int entry;            // palette entry checked
        uint8_t r, g, b;
        uint32_t spaceAfter;
    } cases[] = {
        {"pic.gif", 8, CS_RGB, 1, 252, 251, 250, CS_RGB},          // 768-byte side file
        {"pic.v1.gif", 8, CS_RGB, 0, 255, 254, 253, CS_RGB},       // ".v1.gif" -> pic.LUT
        {"big.gif", 8, CS_RGB, 0, 7, 7, 7, CS_RGB},                // larger file: ignored
        {"none.gif", 8, CS_RGB, 0, 7, 7, 7, CS_RGB},               // missing: ignored
        {"short.gif", 8, CS_RGB, 0, 10, 20, 30, CS_RGB},           // leading bytes only
        {"short.gif", 8, CS_NOTSET, 1, 7, 7, 7, CS_RGB},           // loaded: space becomes RGB
        {"pic.pgm", 8, CS_GRAY, 200, 200, 200, 200, CS_GRAY},      // grey keeps the ramp
        {"pic.ppm", 24, CS_RGB, 1, 7, 7, 7, CS_RGB},               // deep images: no side file
    };
    for (const Case &c : cases) {
        Image img;
        g_fakeBits = c.bits;
        g_fakeSpace = c.space;
        g_fakeFails = false;
        ASSERT_EQ(run_fake(img, dir.file(c.name)), 1) << c.name;
        // Entry n starts at byte 3n of the palette.
        const uint8_t *e = img.rec.Palette + 3 * c.entry;
        EXPECT_EQ(e[0], c.r) << c.name;
        EXPECT_EQ(e[1], c.g) << c.name;
        EXPECT_EQ(e[2], c.b) << c.name;
        EXPECT_EQ(img.rec.ColorSpace, c.spaceAfter) << c.name;
    }
    g_fakeSpace = CS_RGB;
}

// SETGRAYSCALELUT writes the ramp, so entry 200 (bytes 600 to 602) holds 200, and it leaves Colors
// at 5.
TEST(Dispatch, GreyscaleLutKeepsColourCount) {
    Image img;
    memset(img.rec.Palette, 9, sizeof(img.rec.Palette));
    img.rec.Colors = 5;
    SETGRAYSCALELUT(&img.rec, 0);
    EXPECT_EQ(img.rec.Palette[600], 200);
    EXPECT_EQ(img.rec.Palette[601], 200);
    EXPECT_EQ(img.rec.Palette[602], 200);
    EXPECT_EQ(img.rec.Colors, 5u);
}

// The size rule passes exactly 2^31 bytes (65536 x 32768 x 1) and refuses one row more, as well as
// 40000 x 20000 x 3 = 2.4e9 bytes and any zero dimension.
TEST(Dispatch, AllocBitmapRefusesHugeAndEmptyGeometry) {
    struct Case {
        uint32_t lineWidth, height, components;
        bool ok;
    } cases[] = {
        {4, 4, 1, true},       {0, 4, 1, false},      {4, 0, 1, false},
        {65536, 32768, 1, true}, {65536, 32769, 1, false}, {40000, 20000, 3, false},
    };
    for (const Case &c : cases) {
        RI_IMAGE rec{};
        rec.Width = rec.LineWidth = c.lineWidth;
        rec.Height = c.height;
        if (c.ok) // the test allocator would take 2 GB: only check the size rule
            EXPECT_NE(ri_BitmapBytes(&rec, c.components), 0u);
        else
            EXPECT_EQ(ri_BitmapBytes(&rec, c.components), 0u) << c.lineWidth << "x" << c.height;
    }
    Image img;
    img.rec.Width = 5;
    // A line narrower than the image is refused before any allocation.
    img.rec.LineWidth = 4; // narrower than the image
    img.rec.Height = 1;
    EXPECT_FALSE(ri_AllocBitmap(&img.rec, 1));
}

TEST(DecodeFile, BadNamesAndFiles) {
    TempDir dir;
    write_file(dir.file("empty.gif"), {});
    write_file(dir.file("nodot"), {1});
    std::string unreadable = dir.file("locked.gif");
    write_file(unreadable, {1, 2, 3});
    // With mode 0 the file cannot be opened, unless the process runs as root; rootReads skips that
    // check in that case.
    chmod(unreadable.c_str(), 0);
    bool rootReads = access(unreadable.c_str(), R_OK) == 0; // root ignores the mode

    struct Case {
        std::string name, errName, errText;
    } cases[] = {
        {"", "ri_DecodeFile", "Couldn't open input file"},
        {dir.file("nodot"), "Decode", "Unsupported file type"}, // read first, then dispatched
        {dir.file("missing.gif"), "ri_DecodeFile", "Couldn't open input file"},
        {dir.path + "/dir.gif", "ri_DecodeFile", "Couldn't open input file"},
        {dir.file("empty.gif"), "decode_GIF", ""},
    };
    mkdir((dir.path + "/dir.gif").c_str(), 0755);
    for (const Case &c : cases) {
        Image img;
        img.set_name(c.name);
        // Clearing both buffers stops a message left by the previous case from satisfying the
        // checks.
        g_errName[0] = g_errText[0] = 0;
        EXPECT_EQ(RI_DECODEFILE(&img.rec), 0) << c.name;
        EXPECT_EQ(err_name(), c.errName) << c.name;
        if (!c.errText.empty())
            EXPECT_EQ(err_text(), c.errText) << c.name;
        else
            EXPECT_FALSE(err_text().empty()) << c.name;
        // Every failure path must release the bitmap and the input stream, leaving both pointers
        // null.
        EXPECT_EQ(img.rec.pBitmap, nullptr);
        EXPECT_EQ(img.rec.pStream, nullptr);
    }
    if (!rootReads) {
        Image img;
        img.set_name(unreadable);
        EXPECT_EQ(RI_DECODEFILE(&img.rec), 0);
        EXPECT_EQ(err_text(), "Couldn't open input file");
    }
    // A null record fails with 0.
    EXPECT_EQ(RI_DECODEFILE(nullptr), 0);
}

TEST(Info, BadNamesAndFiles) {
    init_engine();
    TempDir dir;
    write_file(dir.file("empty.gif"), {});
    struct Case {
        std::string name, errText;
    } cases[] = {
        {dir.file("nodot"), "Unsupported file type"},
        {dir.file("x.jpeg"), "Unsupported file type"},
        {dir.file("missing.gif"), "Couldn't open input file"},
        {dir.file("empty.gif"), "Corrupt or unsupported file"},
    };
    for (const Case &c : cases) {
        RI_FILEINFO info{c.name.c_str(), 0, 0, 0};
        EXPECT_EQ(RI_INFO(&info), 0) << c.name;
        EXPECT_EQ(err_name(), "ri_Info") << c.name;
        EXPECT_EQ(err_text(), c.errText) << c.name;
    }
    RI_FILEINFO none{nullptr, 0, 0, 0};
    // A null file name fails with 0.
    EXPECT_EQ(RI_INFO(&none), 0);
}
