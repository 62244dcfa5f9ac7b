// pxconv's command line, and the library's export list.
#include <set>
#include <sstream>

#include "support/test_support.h"

using namespace pxtest;

namespace {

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
    std::string out = px("types", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(" 0  .bbm  Electronic Arts DeluxePaint Brush\n"), std::string::npos) << out;
    EXPECT_NE(out.find("21  .tif  Tag Image File Format\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
}

TEST(Pxconv, UsageErrorsExit2) {
    const char *cases[] = {"", "bogus", "info", "types extra", "convert", "convert --raw onlyone",
                           "convert --raw --format gif a.gif b.ppm", "convert --nonsense a b", "convert --raw --format"};
    for (const char *args : cases) {
        int status;
        std::string out = px(args, &status);
        EXPECT_EQ(status, 2) << args;
        EXPECT_NE(out.find("usage: pxconv"), std::string::npos) << args;
    }
}

TEST(Pxconv, InfoReportsEachFileAndFailsOnBadOnes) {
    TempDir dir;
    write_file(dir.file("empty.gif"), {});
    int status;
    std::string out = px("info " + shq(dir.file("missing.gif")) + " " + shq(dir.file("x.jpeg")) + " " + shq(dir.file("empty.gif")),
             &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(dir.file("missing.gif") + ": ri_Info: Couldn't open input file\n"), std::string::npos) << out;
    EXPECT_NE(out.find(dir.file("x.jpeg") + ": ri_Info: Unsupported file type\n"), std::string::npos) << out;
    EXPECT_NE(out.find(dir.file("empty.gif") + ": ri_Info: Corrupt or unsupported file\n"), std::string::npos) << out;
}

TEST(Pxconv, ConvertFailuresExit1WithEngineMessage) {
    TempDir dir;
    int status;
    std::string out = px("convert --raw " + shq(dir.file("missing.gif")) + " " + shq(dir.file("o.ppm")), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "ri_DecodeFile: Couldn't open input file\n");
    write_file(dir.file("a.xyz"), {1, 2});
    out = px("convert --raw " + shq(dir.file("a.xyz")) + " " + shq(dir.file("o.ppm")), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Decode: Unsupported file type\n");
}

TEST(Library, ExportsOnlyTheEngineInterface) {
    PX_REQUIRE_TOOL("nm");
    std::string out;
    ASSERT_EQ(run("nm -D --defined-only " + shq(PX_LIBPXDECODE) + " | awk '$2 ~ /^[TDBRVW]$/ {print $3}'", &out), 0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    for (std::string name; std::getline(lines, name);)
        if (!name.empty() && name.rfind("_init", 0) != 0 && name.rfind("_fini", 0) != 0)
            exported.insert(name);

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
    const std::set<std::string> colour = {"CLR_CONVERT", "CLR_IMPLODE", "CLR_DITHER24TO15", "CLR_EXPLODE8TO24",
                                          "RESAMPLE"};
    for (const std::string &name : frame)
        EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    for (const std::string &name : exported)
        EXPECT_TRUE(frame.count(name) || colour.count(name)) << "internal symbol exported: " << name;
}
