// pxconv's command line, and the library's export list.
#include <algorithm>
#include <set>
#include <sstream>

#include "support/test_support.h"

using namespace pxtest;

namespace {

// Runs the pxconv binary with the arguments pasted into a shell command as they are, so callers
// must quote any path with shq. Standard error is merged into the captured text by 2>&1. The exit
// status is stored only when a pointer is passed.
std::string px(const std::string &args, int *status = nullptr) {
    std::string out;
    int rc = run(shq(pxconv()) + " " + args + " 2>&1", &out);
    if (status)
        *status = rc;
    return out;
}

} // namespace

TEST(Pxconv, TypesListsEveryRow) {
    int status;
    // The types command takes no arguments and prints one row for each known type.
    std::string out = px("types", &status);
    EXPECT_EQ(status, 0);
    // The index column is right-aligned to two characters, so index 0 gets a leading space while
    // 21 fills the column.
    EXPECT_NE(out.find(" 0  .bbm  Electronic Arts DeluxePaint Brush\n"), std::string::npos) << out;
    EXPECT_NE(out.find("21  .tif  Tag Image File Format\n"), std::string::npos) << out;
    // Exactly 22 newlines means the rows are indices 0 through 21 with no header or trailing line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
}

TEST(Pxconv, UsageErrorsExit2) {
    // Each case is a malformed command line that is rejected before any file is opened. They
    // cover: no command, an unknown command, info with no files, types with an extra argument,
    // convert with no paths or with one path, --raw with a non-raw format, an unknown option, and
    // --format with its value missing.
    const char *cases[] = {"", "bogus", "info", "types extra", "convert", "convert --raw onlyone",
                           "convert --raw --format gif a.gif b.ppm", "convert --nonsense a b", "convert --raw --format"};
    for (const char *args : cases) {
        int status;
        std::string out = px(args, &status);
        // A usage error exits 2, which sets it apart from the exit 1 used for failures while
        // decoding or writing.
        EXPECT_EQ(status, 2) << args;
        EXPECT_NE(out.find("usage: pxconv"), std::string::npos) << args;
    }
}

TEST(Pxconv, InfoReportsEachFileAndFailsOnBadOnes) {
    TempDir dir;
    // A zero-byte file with a known extension gets past the type check but has no header, so it
    // fails differently from the missing file and the unknown .jpeg.
    write_file(dir.file("empty.gif"), {});
    int status;
    std::string out = px("info " + shq(dir.file("missing.gif")) + " " + shq(dir.file("x.jpeg")) + " " + shq(dir.file("empty.gif")),
             &status);
    // One bad file makes the whole run exit 1. Each file still gets its own line, starting with
    // the path and the engine function name.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(dir.file("missing.gif") + ": ri_Info: Couldn't open input file\n"), std::string::npos) << out;
    EXPECT_NE(out.find(dir.file("x.jpeg") + ": ri_Info: Unsupported file type\n"), std::string::npos) << out;
    EXPECT_NE(out.find(dir.file("empty.gif") + ": ri_Info: Corrupt or unsupported file\n"), std::string::npos) << out;
}

TEST(Pxconv, ConvertFailuresExit1WithEngineMessage) {
    TempDir dir;
    int status;
    // With --raw, a failed decode prints the engine's message as it is: one line, with no path and
    // no "pxconv:" prefix.
    std::string out = px("convert --raw " + shq(dir.file("missing.gif")) + " " + shq(dir.file("o.ppm")), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "ri_DecodeFile: Couldn't open input file\n");
    // An extension the engine does not know is reported by the Decode stage, not by the file
    // opener, even though the file exists.
    write_file(dir.file("a.xyz"), {1, 2});
    out = px("convert --raw " + shq(dir.file("a.xyz")) + " " + shq(dir.file("o.ppm")), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Decode: Unsupported file type\n");
}

TEST(Library, ExportsOnlyTheEngineInterface) {
    // The test is skipped when nm is missing from the system.
    PX_REQUIRE_TOOL("nm");
    std::string out;
    // nm -D --defined-only lists dynamic symbols defined by the library. awk keeps the symbol
    // types T, D, B, R, V and W (code, data, bss, read-only, weak object and weak) and prints the
    // name in the third column.
    ASSERT_EQ(run("nm -D --defined-only " + shq(PX_LIBPXDECODE) + " | awk '$2 ~ /^[TDBRVW]$/ {print $3}'", &out), 0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    for (std::string name; std::getline(lines, name);)
        if (!name.empty() && name.rfind("_init", 0) != 0 && name.rfind("_fini", 0) != 0)
            exported.insert(name);

    // Every name in this set must be exported.
    const std::set<std::string> frame = {
        "PXINITDLL",   "RI_GETTYPEIDX",  "RI_GETTYPEINFO", "RI_ADDEXTERNALTYPE", "RI_FREEEXTERNALTYPES",
        "RI_DECODESTREAM", "RI_DECODEFILE", "RI_INFO",    "SETGRAYSCALELUT",    "M_ALLOC",
        "M_REALLOC",   "M_FREE",         "M_SWAP",         "M_REPORTFREEMEMORY", "M_SKIPLN",
        "F_REPORTFREEDISK", "F_COPY",    "F_MOVE",         "F_READLN",           "F_WRITELN",
        "F_SPAWNEXE",  "F_GETDOTPOS",    "F_LOAD",         "C_ALLOC",            "C_STORE",
        "C_ASTORE",    "C_FETCH",        "C_UNLINK",       "C_LENGTH",           "C_NEXT",
        "C_CLEAR",     "C_FREE",         "SC_ALLOC",       "SC_STORE",           "SC_FETCH",
        "SC_UNLINK",   "SC_LENGTH",      "SC_NEXT",        "SC_SEEK",            "SC_CLEAR",
        "SC_FREE"};
    // These names may be exported but are not required. Any export found in neither set fails the
    // test.
    const std::set<std::string> colour = {"CLR_CONVERT", "CLR_IMPLODE", "CLR_DITHER24TO15", "CLR_EXPLODE8TO24",
                                          "RESAMPLE"};
    // The two loops check both directions: nothing required is missing, and nothing outside the
    // two sets leaks out.
    for (const std::string &name : frame)
        EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    for (const std::string &name : exported)
        EXPECT_TRUE(frame.count(name) || colour.count(name)) << "internal symbol exported: " << name;
}

// ---------------------------------------------------------------- convert

namespace {

// R, G, B pixels of a hand-made picture: a few exact colours (multiples of
// 4, so that a palette of them is lossless) in a pattern.
Bytes four_colours(uint32_t width, uint32_t height) {
    const uint8_t colours[4][3] = {{0, 0, 0}, {252, 252, 252}, {200, 40, 12}, {8, 100, 220}};
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Each run of three columns shares a colour, and the pattern shifts by one colour per
            // row. For example, (x=0..2, y=0) gives colour 0, (x=3, y=0) gives colour 1, and (x=0,
            // y=1) also gives colour 1.
            const uint8_t *c = colours[(x / 3 + y) % 4];
            out.insert(out.end(), c, c + 3);
        }
    return out;
}

// Reads a file of any format through netpbm into R, G, B (or grey) samples.
bool read_via_netpbm(const std::string &path, const std::string &tool, Pnm &out) {
    // The converted copy is written next to the input, with ".pnm" appended to the full name. Tool
    // errors are discarded, and a failing tool makes the function return false.
    std::string pnm = path + ".pnm";
    if (run(tool + " " + shq(path) + " > " + shq(pnm) + " 2>/dev/null") != 0)
        return false;
    return read_pnm(pnm, out);
}

int convert(const std::string &args, std::string *out = nullptr) {
    int status;
    // Adds the convert command and returns the exit status, so a test can assert success and
    // inspect the messages separately.
    std::string text = px("convert " + args, &status);
    if (out)
        *out = text;
    return status;
}

} // namespace

// The default is 24-bit RGB written as an ordinary PPM: a P6 comes back
// byte for byte; a P5 comes back as grey triples.
TEST(PxconvConvert, DefaultIsRgbPpm) {
    TempDir dir;
    const Bytes rgb = four_colours(7, 5);
    write_pnm(dir.file("in.ppm"), 7, 5, 3, rgb);
    ASSERT_EQ(convert(shq(dir.file("in.ppm")) + " " + shq(dir.file("out.ppm"))), 0);
    // The files are compared whole, headers included, so the PPM writer's header must match the
    // one written by write_pnm.
    EXPECT_EQ(read_file(dir.file("out.ppm")), read_file(dir.file("in.ppm")));

    write_pnm(dir.file("grey.pgm"), 3, 1, 1, {0, 77, 255});
    // Grey input with a .ppm output name is expanded to equal R, G, B triples, as checked below.
    ASSERT_EQ(convert(shq(dir.file("grey.pgm")) + " " + shq(dir.file("grey-out.ppm"))), 0);
    Pnm out;
    ASSERT_TRUE(read_pnm(dir.file("grey-out.ppm"), out));
    EXPECT_EQ(out.channels, 3u);
    EXPECT_EQ(out.data, (Bytes{0, 0, 0, 77, 77, 77, 255, 255, 255}));
    // A .pgm name asks for grey levels.
    ASSERT_EQ(convert(shq(dir.file("grey.pgm")) + " " + shq(dir.file("grey-out.pgm"))), 0);
    EXPECT_EQ(read_file(dir.file("grey-out.pgm")), read_file(dir.file("grey.pgm")));
}

// Every output format, read back by an independent reader, holds the same
// pixels, for true colour and for palette output.  The larger picture spans
// several of the writers' batches of rows.
class PxconvFormats : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(PxconvFormats, EveryFormatReadsBack) {
    // Both netpbm readers are needed for the BMP and PNG cases; without them the test is skipped.
    PX_REQUIRE_TOOL("bmptopnm");
    PX_REQUIRE_TOOL("pngtopam");
    TempDir dir;
    const auto [width, height] = GetParam();
    const Bytes rgb = four_colours(width, height);
    write_pnm(dir.file("in.ppm"), width, height, 3, rgb);
    struct FormatCase {
        const char *out;
        const char *options;
        const char *reader; // "" for read_pnm
    };
    // With --depth 2 the palette has four entries, exactly the number of colours in the picture,
    // so palette output must still match the input bytes. The upper-case .PAM name and the
    // extensionless a.out with --format png check how the output format is chosen.
    const FormatCase cases[] = {
        {"a.ppm", "", ""},
        {"a.pam", "", ""},
        {"a.PAM", "--to pal8", ""},
        {"a.bmp", "", "bmptopnm"},
        {"b.bmp", "--to pal8 --depth 2", "bmptopnm"},
        {"a.png", "", "pngtopam"},
        {"b.png", "--to pal8", "pngtopam"},
        {"a.out", "--format png --to pal8", "pngtopam"},
        {"c.ppm", "--to pal8 --depth 2", ""},
    };
    for (const FormatCase &c : cases) {
        std::string text;
        ASSERT_EQ(convert(std::string(c.options) + " " + shq(dir.file("in.ppm")) + " " + shq(dir.file(c.out)), &text), 0)
            << c.out << ": " << text;
        Pnm back;
        // An empty reader string selects read_pnm; any other value names the netpbm tool to run.
        ASSERT_TRUE(*c.reader ? read_via_netpbm(dir.file(c.out), c.reader, back) : read_pnm(dir.file(c.out), back))
            << c.out;
        EXPECT_EQ(back.width, width) << c.out;
        EXPECT_EQ(back.height, height) << c.out;
        EXPECT_EQ(back.channels, 3u) << c.out;
        // The options are printed in the failure message because several cases share a format and
        // differ only in their options.
        EXPECT_EQ(back.data, rgb) << c.out << " " << c.options;
    }
    // Grey output: PGM, a grey PNG and an 8-bit grey BMP.
    Bytes grey;
    for (size_t i = 0; i < rgb.size(); i += 3)
        grey.push_back((uint8_t)((rgb[i] + rgb[i + 1] + rgb[i + 2] + 1) / 3));
    for (const char *out : {"g.pgm", "g.png", "g.bmp", "g.pam"}) {
        ASSERT_EQ(convert("--to gray8 " + shq(dir.file("in.ppm")) + " " + shq(dir.file(out))), 0) << out;
        std::string name = out;
        Pnm back;
        // The reader is chosen by extension: PNG and BMP go through netpbm, and PGM and PAM are
        // read directly.
        bool ok = name.ends_with(".png")   ? read_via_netpbm(dir.file(out), "pngtopam", back)
                  : name.ends_with(".bmp") ? read_via_netpbm(dir.file(out), "bmptopnm", back)
                                           : read_pnm(dir.file(out), back);
        ASSERT_TRUE(ok) << out;
        Bytes samples = back.data;
        if (back.channels == 3) { // BMP readers give grey palettes as colour
            samples.clear();
            for (size_t i = 0; i < back.data.size(); i += 3)
                samples.push_back(back.data[i]);
        }
        EXPECT_EQ(samples, grey) << out;
    }
}

// Odd widths: BMP pads their rows.
INSTANTIATE_TEST_SUITE_P(Sizes, PxconvFormats,
                         ::testing::Values(std::pair<uint32_t, uint32_t>{13, 6},
                                           std::pair<uint32_t, uint32_t>{1001, 300}));

// The colour options reach the engine: fixed palettes, dithering, the
// 15-bit pre-dither and the colour limit.
TEST(PxconvConvert, ColourOptions) {
    TempDir dir;
    // Two colours by red alone.
    write_pnm(dir.file("red.ppm"), 4, 1, 3, {127, 255, 255, 128, 0, 0, 0, 0, 0, 255, 255, 255});
    // With --fixed-palette and --depth 1 the palette is black and white. The expected output turns
    // (127, 255, 255) black and (128, 0, 0) white, so only the red channel decides, and the split
    // falls between 127 and 128.
    ASSERT_EQ(convert("--to pal8 --fixed-palette --depth 1 " + shq(dir.file("red.ppm")) + " " + shq(dir.file("r.ppm"))), 0);
    Pnm out;
    ASSERT_TRUE(read_pnm(dir.file("r.ppm"), out));
    EXPECT_EQ(out.data, (Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}));

    // Mid-grey dithered to black and white: about half white.
    const uint32_t size = 48;
    // A flat grey of 128 lies halfway between black and white.
    write_pnm(dir.file("grey.ppm"), size, size, 3, Bytes(size * size * 3, 128));
    ASSERT_EQ(convert("--to pal8 --fixed-palette --depth 1 --dither " + shq(dir.file("grey.ppm")) + " " +
                      shq(dir.file("d.ppm"))),
              0);
    ASSERT_TRUE(read_pnm(dir.file("d.ppm"), out));
    // Every white pixel contributes three 255 bytes, so dividing by 3 counts pixels. The tolerance
    // of 0.05 allows about 115 of the 2304 pixels either way.
    size_t white = (size_t)std::count(out.data.begin(), out.data.end(), 255) / 3;
    EXPECT_NEAR((double)white / (size * size), 0.5, 0.05);

    // 15-bit pre-dither: five bits a channel left.
    Bytes ramp;
    for (uint32_t i = 0; i < 16 * 16 * 3; ++i)
        ramp.push_back((uint8_t)(i * 7 + 3));
    write_pnm(dir.file("ramp.ppm"), 16, 16, 3, ramp);
    ASSERT_EQ(convert("--depth 15 --dither " + shq(dir.file("ramp.ppm")) + " " + shq(dir.file("15.ppm"))), 0);
    ASSERT_TRUE(read_pnm(dir.file("15.ppm"), out));
    for (uint8_t v : out.data)
        ASSERT_EQ(v & 7, 0);

    // A median cut to at most 2^3 colours.
    ASSERT_EQ(convert("--to pal8 --depth 3 " + shq(dir.file("ramp.ppm")) + " " + shq(dir.file("8.ppm"))), 0);
    ASSERT_TRUE(read_pnm(dir.file("8.ppm"), out));
    std::set<uint32_t> colours;
    for (size_t i = 0; i < out.data.size(); i += 3)
        colours.insert((uint32_t)out.data[i] << 16 | (uint32_t)out.data[i + 1] << 8 | out.data[i + 2]);
    EXPECT_EQ(colours.size(), 8u);
}

TEST(PxconvConvert, Resize) {
    TempDir dir;
    Bytes grid;
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 4; ++x)
            grid.push_back((uint8_t)(10 * y + x));
    write_pnm(dir.file("grid.pgm"), 4, 4, 1, grid);
    // Halving 4x4 with nearest neighbour samples source index 2 * i + 1 in each direction, i.e.
    // columns and rows 1 and 3. That gives 10 * 1 + 1 = 11, 13, 31 and 33.
    ASSERT_EQ(convert("--resize 2x2 --filter nearest " + shq(dir.file("grid.pgm")) + " " + shq(dir.file("n.pgm"))), 0);
    Pnm out;
    ASSERT_TRUE(read_pnm(dir.file("n.pgm"), out));
    EXPECT_EQ(out.data, (Bytes{11, 13, 31, 33}));

    // Bicubic works on colours: a grey image is expanded first; a uniform
    // picture stays uniform.
    write_pnm(dir.file("flat.pgm"), 9, 7, 1, Bytes(63, 99));
    // No --filter is given, so the default filter is used. The grey input is written as colour
    // output of the requested 20x3 size.
    ASSERT_EQ(convert("--resize 20x3 " + shq(dir.file("flat.pgm")) + " " + shq(dir.file("b.ppm"))), 0);
    ASSERT_TRUE(read_pnm(dir.file("b.ppm"), out));
    EXPECT_EQ(out.width, 20u);
    EXPECT_EQ(out.height, 3u);
    EXPECT_EQ(out.data, Bytes(20 * 3 * 3, 99));

    // --raw keeps the stored bytes, which the cubic filter cannot take.
    std::string text;
    // Without --filter the resize goes to the filter that needs 24-bit data. --raw keeps the 8-bit
    // grey samples, so the engine refuses with exit 1, while nearest accepts them.
    EXPECT_EQ(convert("--raw --resize 2x2 " + shq(dir.file("grid.pgm")) + " " + shq(dir.file("r.pgm")), &text), 1);
    EXPECT_EQ(text, "Resample: Not 24 bit data\n");
    EXPECT_EQ(convert("--raw --resize 2x2 --filter nearest " + shq(dir.file("grid.pgm")) + " " + shq(dir.file("r.pgm"))), 0);
}

TEST(PxconvConvert, Failures) {
    TempDir dir;
    write_pnm(dir.file("in.ppm"), 2, 2, 3, Bytes(12, 50));
    const std::string in = shq(dir.file("in.ppm"));
    struct UsageCase {
        const char *args;
        const char *problem;
    };
    // These are all rejected while the arguments are parsed: exit 2 and a single reason starting
    // with "pxconv: ". --depth 33 is caught here, whereas 9 and 0 reach the engine below.
    const UsageCase usage[] = {
        {"--to rgb16", "--to takes rgb24, gray8 or pal8"},
        {"--depth x", "--depth takes a number"},
        {"--depth 33", "--depth takes a number"},
        {"--resize 0x5", "--resize takes WIDTHxHEIGHT"},
        {"--resize 5", "--resize takes WIDTHxHEIGHT"},
        {"--resize 3x3 --filter lanczos", "--filter takes nearest or bicubic"},
        {"--filter nearest", "--filter needs --resize"},
        {"--to pal8 --format pgm", "pgm holds grey levels"},
        {"--raw --to gray8", "--raw writes the stored bytes"},
        {"--raw --format png", "--raw writes ppm, pgm or pam"},
        {"--format gif", "unknown format"},
    };
    for (const UsageCase &c : usage) {
        std::string text;
        EXPECT_EQ(convert(std::string(c.args) + " " + in + " " + shq(dir.file("o.ppm")), &text), 2) << c.args;
        // rfind(..., 0) == 0 checks that the text starts with the prefix, so any text after the
        // reason is allowed.
        EXPECT_EQ(text.rfind(std::string("pxconv: ") + c.problem, 0), 0u) << c.args << ": " << text;
    }
    struct EngineCase {
        const char *args;
        const char *message;
    };
    // The parser accepts these depths, but palette reduction in the engine allows only 1 to 8. The
    // result is exit 1 and the engine's exact message.
    const EngineCase engine[] = {
        {"--to pal8 --depth 9", "clr_Implode: NewDepth not in [1..8]\n"},
        {"--to pal8 --depth 0", "clr_Implode: NewDepth not in [1..8]\n"},
    };
    for (const EngineCase &c : engine) {
        std::string text;
        EXPECT_EQ(convert(std::string(c.args) + " " + in + " " + shq(dir.file("o.ppm")), &text), 1) << c.args;
        EXPECT_EQ(text, c.message) << c.args;
    }
    std::string text;
    EXPECT_EQ(convert(in + " " + shq(dir.file("no/such/folder/o.ppm")), &text), 1);
    // Only the start of the message is checked: the prefix, the path and ": ". The rest is left
    // open.
    EXPECT_EQ(text.rfind("pxconv: " + dir.file("no/such/folder/o.ppm") + ": ", 0), 0u) << text;
}

// The progress bar shows on a terminal only, and not with --quiet.
TEST(PxconvConvert, ProgressOnTerminal) {
    // The script tool runs the command under a pseudo-terminal, so pxconv sees a terminal on
    // standard error.
    PX_REQUIRE_TOOL("script");
    TempDir dir;
    write_pnm(dir.file("in.ppm"), 64, 200, 3, four_colours(64, 200));
    const std::string args = "--to pal8 --dither " + shq(dir.file("in.ppm")) + " " + shq(dir.file("o.ppm"));
    auto on_terminal = [&](const std::string &extra) {
        std::string out;
        // The inner shq quotes the binary path, and the outer one quotes the whole command for
        // script -c. /dev/null receives the typescript file.
        run("script -qec " + shq(shq(pxconv()) + " convert " + extra + args) + " /dev/null", &out);
        return out;
    };
    std::string shown = on_terminal("");
    EXPECT_NE(shown.find("Dithering"), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Computing colors"), std::string::npos) << shown;
    // With --quiet nothing is printed, not even on a terminal.
    EXPECT_EQ(on_terminal("--quiet "), "");
    EXPECT_EQ(px("convert " + args), ""); // standard error is a pipe here
}
