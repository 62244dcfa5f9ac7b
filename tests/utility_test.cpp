// Memory, file and list exports, and the pixel-row helpers.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "engine.h"
#include "f_lib.h"
#include "pixel.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

char *heap_string(const char *s) { return ri_HeapString(s, strlen(s)); }

std::vector<int32_t> keys(C_NODE *list) {
    std::vector<int32_t> k;
    for (C_NODE *n = C_NEXT(list); n; n = C_NEXT(n))
        k.push_back(n->Key);
    return k;
}

std::vector<std::string> strings(SC_NODE *list) {
    std::vector<std::string> s;
    for (SC_NODE *n = SC_NEXT(list); n; n = SC_NEXT(n))
        s.push_back(n->pString);
    return s;
}

} // namespace

// The expected offsets show M_SKIPLN passing the text up to the first line-end character and then
// at most two CR or LF characters. "x\r\r\ny" therefore stops on the LF at offset 3, "x\ny" stops
// at 2, and text with no line end stops on its terminator.
TEST(Memory, SkipLnTakesOneLineEndPairOnly) {
    struct Case {
        const char *text;
        size_t next;
    } cases[] = {
        {"x\r\ny", 3}, {"x\n\ny", 3}, {"x\ny", 2}, {"x\r\r\ny", 3}, {"xyz", 3}, {"", 0}, {"\n", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(M_SKIPLN(c.text) - c.text, (ptrdiff_t)c.next) << c.text;
}

// Only the first two bytes are exchanged, so the third byte of each array keeps its value.
TEST(Memory, SwapExchangesBytes) {
    uint8_t a[] = {1, 2, 3}, b[] = {7, 8, 9};
    M_SWAP(a, b, 2);
    EXPECT_EQ(Bytes(a, a + 3), (Bytes{7, 8, 3}));
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 9}));
}

TEST(Memory, FreeFiguresAreNonZero) {
    EXPECT_GT(M_REPORTFREEMEMORY(), 0u);
    EXPECT_GT(F_REPORTFREEDISK("/tmp"), 0u);
    // A folder that does not exist reports zero free space rather than failing another way.
    EXPECT_EQ(F_REPORTFREEDISK("/no/such/folder"), 0u);
}

TEST(Files, GetDotPosFindsFirstDot) {
    const char *name = "archive.tar.gz";
    // The result points at the first dot, not the last, so ".tar.gz" comes back whole.
    EXPECT_STREQ(F_GETDOTPOS(name), ".tar.gz");
    const char *none = "README";
    // With no dot, the pointer lands on the terminator: "README" is six characters, so none + 6.
    EXPECT_EQ(F_GETDOTPOS(none), none + 6);
}

// The cases show a file exactly MaxLength long loads, and one byte more fails without touching the
// destination. An empty file with MaxLength 0 succeeds without writing. dest[10] staying 0x11
// shows a ten-byte load writes no further than the file's length.
TEST(Files, LoadHonoursMaxLength) {
    init_engine();
    TempDir dir;
    write_file(dir.file("ten"), Bytes(10, 0xAB));
    write_file(dir.file("empty"), {});
    struct Case {
        const char *name;
        int32_t max;
        int32_t result;
        const char *errText;
        uint8_t firstByte; // of the destination afterwards
    } cases[] = {
        {"ten", 10, 1, "", 0xAB},
        {"ten", 9, 0, "File length exceeds MaxLength", 0x11},
        {"empty", 0, 1, "", 0x11},
        {"missing", 100, 0, "Couldn't open input file", 0x11},
    };
    for (const Case &c : cases) {
        uint8_t dest[16];
        memset(dest, 0x11, sizeof(dest));
        // The message is cleared before each case, so a leftover message from an earlier case
        // cannot satisfy the err_text check.
        g_errText[0] = 0;
        EXPECT_EQ(F_LOAD(dir.file(c.name).c_str(), dest, c.max), c.result) << c.name;
        EXPECT_EQ(dest[0], c.firstByte) << c.name;
        EXPECT_EQ(dest[10], 0x11) << c.name;
        if (!c.result) {
            EXPECT_EQ(err_name(), "f_Load");
            EXPECT_EQ(err_text(), c.errText);
        }
    }
}

TEST(Files, ReadLnDropsCarriageReturns) {
    TempDir dir;
    write_text(dir.file("lines"), "a\r\nb");
    int fd = open(dir.file("lines").c_str(), O_RDONLY);
    char buf[16];
    // F_READLN returns 1 for a line ended by a line end and 0 at end of file. The last line "b",
    // which has no line end, still arrives with the 0. A further call yields an empty string.
    EXPECT_EQ(F_READLN(fd, buf), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(F_READLN(fd, buf), 0);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(F_READLN(fd, buf), 0);
    EXPECT_STREQ(buf, "");
    close(fd);
}

TEST(Files, WriteLnEndsWithCrLfAndCopyCopies) {
    TempDir dir;
    int fd = open(dir.file("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_EQ(F_WRITELN(fd, "hello"), 1);
    close(fd);
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'h', 'e', 'l', 'l', 'o', '\r', '\n'}));

    // Each byte is i * 7 taken modulo 256, so neighbouring bytes differ and a copy shifted by any
    // small offset would not compare equal.
    Bytes big(300000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(i * 7);
    write_file(dir.file("big"), big);
    int src = open(dir.file("big").c_str(), O_RDONLY);
    int dst = open(dir.file("copy").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // F_COPY starts from the source's current offset, which is why the expected bytes begin at
    // big[5].
    lseek(src, 5, SEEK_SET);
    EXPECT_EQ(F_COPY(dst, src, 250000), 1);
    close(src);
    close(dst);
    EXPECT_EQ(read_file(dir.file("copy")), Bytes(big.begin() + 5, big.begin() + 250005));
}

TEST(Files, MoveRenamesAndReplaces) {
    TempDir dir;
    write_text(dir.file("a.txt"), "new");
    write_text(dir.file("b.txt"), "old");
    // The destination comes first and the source second; the existing b.txt is replaced and a.txt
    // no longer exists afterwards.
    EXPECT_NE(F_MOVE(dir.file("b.txt").c_str(), dir.file("a.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("b.txt")), (Bytes{'n', 'e', 'w'}));
    EXPECT_NE(access(dir.file("a.txt").c_str(), F_OK), 0);
    // Moving from a file that does not exist returns 0.
    EXPECT_EQ(F_MOVE(dir.file("c.txt").c_str(), dir.file("missing.txt").c_str()), 0);
}

TEST(Files, MoveAcrossFileSystemsCopiesAndDeletes) {
    // /dev/shm is a separate tmpfs on Linux; skip where it is not.
    TempDir dir;
    std::string shm = "/dev/shm/pxtest-move-" + std::to_string(getpid());
    write_text(dir.file("a.txt"), "payload");
    // The temporary folder and its file are made before this check, so a skipped run still cleans
    // them up through TempDir.
    if (access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not writable here";
    EXPECT_NE(F_MOVE(shm.c_str(), dir.file("a.txt").c_str()), 0);
    EXPECT_EQ(read_file(shm), (Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
    EXPECT_NE(access(dir.file("a.txt").c_str(), F_OK), 0);
    unlink(shm.c_str());
}

TEST(Files, SpawnExeStartsProgramWithQuotedWords) {
    TempDir dir;
    std::string out = dir.file("args");
    // The script's path contains a space and is passed wrapped in quotes. The script writes each
    // argument in brackets to "$0.out", beside itself.
    std::string script = dir.file("echo args.sh");
    write_text(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.out\"\n");
    chmod(script.c_str(), 0755);
    std::string exe = "\"" + script + "\"";
    EXPECT_EQ(F_SPAWNEXE(exe.c_str(), "-p \"two words\" last"), 1);
    // The test does not assume F_SPAWNEXE waits for the child. It polls up to 200 times 10 ms, two
    // seconds in all, for the output file, then waits 20 ms more so the write can finish.
    for (int i = 0; i < 200 && access((script + ".out").c_str(), F_OK) != 0; ++i)
        usleep(10000);
    usleep(20000);
    std::string text;
    for (uint8_t c : read_file(script + ".out"))
        text += (char)c;
    // "two words" arriving as one bracketed argument shows quoted words in the argument string are
    // kept together.
    EXPECT_EQ(text, "[-p]\n[two words]\n[last]\n");
    EXPECT_EQ(F_SPAWNEXE("/no/such/program", ""), 0);
}

TEST(Lists, ItemListKeepsKeyOrderAndReplaces) {
    init_engine();
    // Keys 5, 1, 3 come back as 1, 3, 5, so C_STORE keeps the list sorted whatever the insertion
    // order. C_ASTORE on an existing key swaps in a new block of the given size without adding a
    // node, as the unchanged length of 3 shows.
    C_NODE *list = C_ALLOC();
    for (int32_t k : {5, 1, 3})
        C_STORE(list, k, m_Alloc(4));
    EXPECT_EQ(keys(list), (std::vector<int32_t>{1, 3, 5}));
    void *replacement = C_ASTORE(list, 3, 8);
    EXPECT_EQ(C_FETCH(list, 3), replacement);
    EXPECT_EQ(C_LENGTH(list), 3u);
    C_STORE(list, -7, m_Alloc(1));
    EXPECT_EQ(keys(list), (std::vector<int32_t>{-7, 1, 3, 5}));
    C_UNLINK(list, 1);
    // Unlinking key 42, which is absent, leaves the list as it was.
    C_UNLINK(list, 42);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{-7, 3, 5}));
    EXPECT_EQ(C_FETCH(list, 1), nullptr);
    EXPECT_EQ(C_NEXT(nullptr), nullptr);
    // After C_CLEAR the list is empty but still usable, and C_FREE is then given a list with one
    // node left in it.
    C_CLEAR(list);
    EXPECT_EQ(C_LENGTH(list), 0u);
    C_STORE(list, 2, m_Alloc(2));
    C_FREE(list);
}

TEST(Lists, StringListIsCaseInsensitive) {
    SC_NODE *list = SC_ALLOC();
    // Names compare without regard to case. "A.GIF" and then "a.gif" occupy one slot, and the
    // later spelling is the one kept.
    SC_STORE(list, heap_string("b.gif"));
    SC_STORE(list, heap_string("A.GIF"));
    SC_STORE(list, heap_string("a.gif"));
    EXPECT_EQ(strings(list), (std::vector<std::string>{"a.gif", "b.gif"}));
    EXPECT_STREQ(SC_FETCH(list, "B.GIF"), "b.gif");
    EXPECT_EQ(SC_FETCH(list, "c.gif"), nullptr);
    EXPECT_STREQ(SC_SEEK(list, 0)->pString, "a.gif");
    // A negative index gives the first node, and an index equal to the length gives null.
    EXPECT_STREQ(SC_SEEK(list, -3)->pString, "a.gif");
    EXPECT_EQ(SC_SEEK(list, (int32_t)SC_LENGTH(list)), nullptr);
    SC_UNLINK(list, "A.gif");
    EXPECT_EQ(strings(list), (std::vector<std::string>{"b.gif"}));
    // With letters folded up, 'B' is 0x42 and '_' is 0x5F, so "_x" follows "b.gif".
    SC_STORE(list, heap_string("_x")); // '_' sorts after the letters folded up
    EXPECT_EQ(strings(list), (std::vector<std::string>{"b.gif", "_x"}));
    SC_FREE(list);
}

TEST(PixelHelpers, Examples) {
    uint8_t out[160];

    memset(out, 0xEE, sizeof(out));
    const uint8_t e1[] = {0xA0};
    // Expand1 writes whole source bytes. Three pixels of 0xA0 (bits 1010 0000) fill eight outputs,
    // and only the ninth keeps 0xEE.
    pix_Expand1(3, e1, out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0xEE}));

    const uint8_t e2[] = {0x1B};
    pix_Expand2(4, e2, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 1, 2, 3}));

    const uint8_t e4[] = {0x5C};
    pix_Expand4(2, e4, out);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{5, 12}));

    const uint8_t planes[] = {0xFF, 0x0F};
    // Plane 0 (0xFF) gives bit 0 of every pixel, and plane 1 (0x0F) adds bit 1 to the last four
    // pixels, giving 1 and then 3.
    pix_BitPlanes(2, 8, planes, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 1, 1, 1, 3, 3, 3, 3}));

    const uint8_t p3[] = {10, 11, 20, 21, 30, 31};
    // The source holds three planes of two bytes each, and the output takes the third plane first
    // for each pixel.
    pix_Planes3To24(2, p3, out);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{30, 20, 10, 31, 21, 11}));

    uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    pix_SwapRB(2, rgb);
    EXPECT_EQ(Bytes(rgb, rgb + 6), (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(PixelHelpers, AgreeWithPlainLoopsAtEveryLength) {
    // The helpers work in wide blocks with a byte-wise tail; every length
    // from 0 to 100 pixels must give what the plain definition gives.
    Bytes src(400);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (uint8_t)(i * 151 + 17);
    for (uint32_t n = 0; n <= 100; ++n) {
        Bytes out(8 * 100 + 64, 0xEE), want(8 * 100 + 64, 0xEE);
        pix_Expand1(n, src.data(), out.data());
        // The reference rounds n up to a whole source byte, such as 8 outputs for n = 3. Anything
        // past that must stay 0xEE, which catches a wide block writing too far.
        for (uint32_t i = 0; i < (n + 7) / 8 * 8; ++i)
            want[i] = (src[i / 8] >> (7 - i % 8)) & 1;
        EXPECT_EQ(out, want) << "Expand1 " << n;

        out.assign(out.size(), 0xEE), want.assign(want.size(), 0xEE);
        pix_Expand2(n, src.data(), out.data());
        for (uint32_t i = 0; i < (n + 3) / 4 * 4; ++i)
            want[i] = (src[i / 4] >> (6 - 2 * (i % 4))) & 3;
        EXPECT_EQ(out, want) << "Expand2 " << n;

        out.assign(out.size(), 0xEE), want.assign(want.size(), 0xEE);
        pix_Expand4(n, src.data(), out.data());
        for (uint32_t i = 0; i < (n + 1) / 2 * 2; ++i)
            want[i] = i % 2 ? src[i / 2] & 15 : src[i / 2] >> 4;
        EXPECT_EQ(out, want) << "Expand4 " << n;

        Bytes rgb(src.begin(), src.begin() + 3 * n), swapped = rgb;
        pix_SwapRB(n, swapped.data());
        for (uint32_t i = 0; i < n; ++i)
            std::swap(rgb[3 * i], rgb[3 * i + 2]);
        EXPECT_EQ(swapped, rgb) << "SwapRB " << n;

        out.assign(out.size(), 0xEE), want.assign(want.size(), 0xEE);
        pix_Planes3To24(n, src.data(), out.data());
        // Planes sit n bytes apart in the source, and the output is in reverse plane order: plane
        // 2, then plane 1, then plane 0.
        for (uint32_t i = 0; i < n; ++i) {
            want[3 * i] = src[2 * n + i];
            want[3 * i + 1] = src[n + i];
            want[3 * i + 2] = src[i];
        }
        EXPECT_EQ(out, want) << "Planes3To24 " << n;

        // Plane counts 1, 4 and 7 are tried. Each plane holds (n + 7) / 8 bytes, and the whole
        // last byte is expanded.
        for (uint32_t planes = 1; planes <= 8; planes += 3) {
            uint32_t stride = (n + 7) / 8;
            out.assign(out.size(), 0xEE), want.assign(want.size(), 0xEE);
            pix_BitPlanes(planes, n, src.data(), out.data());
            for (uint32_t i = 0; i < stride * 8; ++i) {
                want[i] = 0;
                for (uint32_t p = 0; p < planes; ++p)
                    want[i] |= (uint8_t)(((src[p * stride + i / 8] >> (7 - i % 8)) & 1) << p);
            }
            EXPECT_EQ(out, want) << "BitPlanes " << planes << "x" << n;
        }
    }
}

TEST(PixelHelpers, BitPlanesOfOddWidthAndEightPlanes) {
    // Width 10: two bytes per plane; 8 planes make every pixel value.
    Bytes src(16);
    for (int p = 0; p < 8; ++p) {
        src[p * 2] = (uint8_t)(p % 2 ? 0xAA : 0x55);
        src[p * 2 + 1] = 0xC0;
    }
    uint8_t out[16];
    pix_BitPlanes(8, 10, src.data(), out);
    // Even planes start with 0x55 (top bit 0) and odd planes with 0xAA (top bit 1). Pixel 0
    // therefore has bits 1, 3, 5 and 7 set, giving 0xAA, and pixel 1 is the reverse.
    EXPECT_EQ(out[0], 0xAA); // bit p of pixel 0 = plane p's first bit
    EXPECT_EQ(out[1], 0x55);
    // The second byte of every plane is 0xC0, so pixels 8 and 9 have all bits set and pixel 10 has
    // none. out[10] is written because the expansion rounds up to 16 pixels.
    EXPECT_EQ(out[8], 0xFF);
    EXPECT_EQ(out[9], 0xFF);
    EXPECT_EQ(out[10], 0x00);
}

// The cases show a control byte c below 0x80 copying c + 1 literal bytes. From 0x80 up, it repeats
// the next byte 257 - c times: 0xFE gives 3, 0xFF gives 2, 0x80 gives 129 and 0x90 gives 113.
// Clipping stops the output at Count, but a clipped literal is still fully consumed.
TEST(PixelHelpers, UnPackRunsLiteralsAndClipping) {
    struct Case {
        uint32_t count;
        Bytes src;
        Bytes expected;
        size_t consumed;
    } cases[] = {
        {4, {0xFE, 7, 0x00, 9}, {7, 7, 7, 9}, 4},
        {129, {0x80, 5}, Bytes(129, 5), 2},
        {2, {0xFF, 4}, {4, 4}, 2},
        {3, {0x03, 1, 2, 3, 4}, {1, 2, 3}, 5},       // last literal clipped at Count
        {3, {0x90, 6}, {6, 6, 6}, 2},                // last run clipped at Count
        {5, {0x04, 1, 2}, {1, 2}, 3},                // source ends inside a literal
        {5, {0xFE}, {}, 1},                          // source ends before the run byte
    };
    for (const Case &c : cases) {
        Bytes out(c.count + 8, 0xEE);
        UnpackResult r = pix_UnPack(c.count, c.src.data(), c.src.size(), out.data());
        EXPECT_EQ(r.written, c.expected.size());
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)c.expected.size()), c.expected);
        EXPECT_EQ(out[r.written], 0xEE) << "nothing written past the output";
    }
}

TEST(Macros, ByteOrderAndFourCC) {
    EXPECT_EQ(SWAPW(0x1234), 0x3412);
    EXPECT_EQ(SWAPD(0x12345678u), 0x78563412u);
    // The first character lands in the lowest byte, so '.' (0x2E) is the low byte of the result.
    EXPECT_EQ(CHAR2FOURC('.', 'b', 'm', 'p'), 0x706D622Eu);
    char s[5];
    // FOURC2STR reverses the packing and ends the four characters with a terminator, as the STREQ
    // on a five-byte buffer requires.
    FOURC2STR(0x706D622Eu, s);
    EXPECT_STREQ(s, ".bmp");
    EXPECT_EQ(MIN(3, 4), 3);
    EXPECT_EQ(MAX(3, 4), 4);
}
