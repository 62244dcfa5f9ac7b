// JPEG decoding of damaged input: streams cut anywhere, random damage,
// sizes out of proportion to the data, and the fatal exits as failed files
// for pxconv.  Nothing may read past the stream, write outside the bitmap or
// hang; the sanitizer build runs these too.
#include <random>

#include "jpeg/jpeg.h"
#include "support/jpeg_writer.h"
#include "support/test_support.h"

using namespace pxtest;
using jpegw::Frame;

namespace {

// ok is what decode_stream returns, text is the error text read after the decode, and fatal is
// what decode_stream wrote for a fatal exit; the tests expect fatal to be empty when there was
// none.
struct Outcome {
    int32_t ok;
    std::string text, fatal;
};

Outcome decode(Image &img, const Bytes &data, bool fastDct = false, bool fastUp = false) {
    img.rec.JPEGFastDCT = fastDct;
    img.rec.JPEGFastUnsubsample = fastUp;
    // Cleared first so that a failure which sets no text shows up as "" and not as a message left
    // over from an earlier decode.
    g_errText[0] = 0;
    std::string fatal;
    int32_t ok = decode_stream(img, "t.jpg", data, &fatal);
    return {ok, err_text(), fatal};
}

// Offset just past the scan header.
size_t scan_data_start(const Bytes &b) {
    // Reads the big-endian length after the first FF DA; the length counts its own two bytes, so
    // an SOS at offset 100 with length 12 gives 114. Returns 0 when no SOS and length fit in the
    // data, which callers assert against.
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            return i + 2 + (size_t)(b[i + 2] << 8 | b[i + 3]);
    return 0;
}

// Small files from cjpeg: grey with restarts, 4:2:0 with optimised tables
// and restarts every two MCUs, 4:4:4.
std::vector<Bytes> cjpeg_samples(const TempDir &dir) {
    std::vector<Bytes> out;
    // Fixed seeds keep the pixels, and so the cjpeg output, the same on every run.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes rgb(23 * 19 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (uint8_t)((i * 7 % 200) + byte(rng) / 8);
    write_pnm(dir.file("c.ppm"), 23, 19, 3, rgb);
    write_pnm(dir.file("g.pgm"), 17, 13, 1, Bytes(rgb.begin(), rgb.begin() + 17 * 13));
    const char *commands[] = {
        "cjpeg -quality 75 -restart 1 g.pgm",
        "cjpeg -quality 85 -optimize -restart 2B -sample 2x2 c.ppm",
        "cjpeg -quality 50 -sample 1x1 c.ppm",
    };
    for (const char *cmd : commands) {
        std::string path = dir.file("out.jpg");
        // Each command overwrites out.jpg in the temp dir, so the read that follows takes only
        // that command's output.
        EXPECT_EQ(run("cd " + shq(dir.path) + " && " + cmd + " > out.jpg"), 0) << cmd;
        out.push_back(read_file(path));
    }
    return out;
}

} // namespace

TEST(JpegBadInput, StreamsCutAnywhere) {
    PX_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    for (const Bytes &full : cjpeg_samples(dir)) {
        size_t dataStart = scan_data_start(full);
        ASSERT_GT(dataStart, 0u);
        Image whole;
        ASSERT_EQ(decode(whole, full).ok, 1);
        for (size_t len = 0; len <= full.size(); ++len) {
            Bytes cut(full.begin(), full.begin() + (ptrdiff_t)len);
            Image img;
            // len % 2 and len % 3 == 0 give all four option pairs within the first four lengths: 0
            // gives (off, on), 1 gives (on, off), 2 gives (off, off), 3 gives (on, on).
            Outcome r = decode(img, cut, len % 2, len % 3 == 0);
            EXPECT_EQ(r.fatal, "") << "length " << len;
            // Once the cut reaches the scan data every header is complete, so only the entropy
            // data is short.
            if (len >= dataStart) {
                // Entropy data that ends early decodes what is there.
                EXPECT_EQ(r.ok, 1) << "length " << len << ": " << r.text;
            } else {
                EXPECT_EQ(r.ok, 0) << "length " << len;
                EXPECT_NE(r.text, "") << "length " << len;
            }
        }
        // Without its EOI the file is whole.
        Image noEoi;
        // Drops the final two bytes, the EOI marker; the pixels must equal those of the whole
        // file.
        ASSERT_EQ(decode(noEoi, Bytes(full.begin(), full.end() - 2)).ok, 1);
        EXPECT_EQ(noEoi.pixels(), whole.pixels());
    }
}

TEST(JpegBadInput, RandomDamage) {
    PX_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    std::vector<Bytes> samples = cjpeg_samples(dir);
    // Hand-made frames too: wide sampling factors, restarts every MCU.
    Frame f;
    f.width = 40;
    f.height = 24;
    f.restart = 1;
    jpegw::Component y, cb, cr;
    y.h = 4;
    y.v = 2;
    cb.id = 2;
    cr.id = 3;
    f.comps = {y, cb, cr};
    f.layout();
    std::mt19937 rng(77);
    for (auto &c : f.comps)
        jpegw::fill_random(c, rng);
    samples.push_back(f.bytes());

    int succeeded = 0, failed = 0, fatal = 0;
    // The rounds take the four samples in turn, three cjpeg files and the hand-made frame.
    for (int round = 0; round < 3000; ++round) {
        Bytes b = samples[(size_t)round % samples.size()];
        // Positions start at 2 to spare the SOI marker; the modulo below keeps p inside b after
        // erases shrink it, and there a wrap can land below 2.
        std::uniform_int_distribution<size_t> at(2, b.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255), kind(0, 9), count(1, 4);
        for (int n = count(rng); n > 0; --n) {
            size_t p = at(rng) % b.size();
            // Kind 0 inserts, 1 erases, 2 writes 0xFF as a false marker prefix, and the other
            // seven of ten overwrite with a random byte.
            switch (kind(rng)) {
            case 0:
                b.insert(b.begin() + (ptrdiff_t)p, (uint8_t)byte(rng));
                break;
            case 1:
                if (b.size() > 4)
                    b.erase(b.begin() + (ptrdiff_t)p);
                break;
            case 2:
                b[p] = 0xFF;
                break;
            default:
                b[p] = (uint8_t)byte(rng);
            }
        }
        Image img;
        Outcome r = decode(img, b, round & 1, round & 2);
        // Only these two fatal exits are allowed; a fatal result is counted apart from the
        // ordinary failures.
        if (!r.fatal.empty()) {
            ++fatal;
            EXPECT_TRUE(r.fatal == "EXIT: Incorrect RST marker" || r.fatal == "EXIT: Use of undefined Huffman table!")
                << r.fatal;
        } else if (r.ok) {
            ++succeeded;
        } else {
            ++failed;
            EXPECT_NE(r.text, "");
        }
    }
    // Together these show the damage reaches every outcome: many decodes succeed, many fail with
    // text, and at least one exits fatally.
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(failed, 50);
    EXPECT_GT(fatal, 0);
}

TEST(JpegBadInput, LargeFrameWithLittleDataDecodesWithoutHanging) {
    Frame f;
    f.width = 2048;
    f.height = 1024;
    f.comps = {jpegw::Component{}};
    Bytes b = f.header();
    // Five bytes of scan data, with FF 00 as one stuffed byte, for a 2048x1024 frame; the decode
    // must still finish and report success.
    b.insert(b.end(), {0x12, 0x34, 0xFF, 0x00, 0x56});
    Image img;
    Outcome r = decode(img, b);
    EXPECT_EQ(r.ok, 1) << r.text;
    EXPECT_EQ(img.rec.Width, 2048u);
}

TEST(JpegBadInput, BitmapBeyondTheLimitIsRefusedBeforeAllocation) {
    Frame f;
    f.width = 65535;
    f.height = 65535;
    f.comps = {jpegw::Component{}, jpegw::Component{}, jpegw::Component{}};
    f.comps[1].id = 2;
    f.comps[2].id = 3;
    Image img;
    // 65535 x 65535 x 3 is about 12.9e9 bytes, so the size check must fail the decode before this
    // callback is ever reached.
    img.rec.BitmapAllocProc = [](uint32_t, RI_IMAGE *, uint8_t **) -> int32_t {
        ADD_FAILURE() << "the host was asked for a bitmap over 2 GiB";
        return 0;
    };
    Outcome r = decode(img, f.header());
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(err_name(), "decode_JPG");
    EXPECT_EQ(r.text, "Out of memory");
}

TEST(JpegBadInput, QuantisationTableNumberAboveThree) {
    Frame f;
    f.comps = {jpegw::Component{}};
    // Table number 9 is above the four slots 0..3, so DCTSetup finds no table to use.
    f.comps[0].tq = 9;
    f.layout();
    Image img;
    Outcome r = decode(img, f.bytes());
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(err_name(), "DCTSetup");
    EXPECT_EQ(r.text, "Missing quantization table");
}

TEST(JpegBadInput, PxconvReportsAFatalExitAsAFailedFile) {
    Frame f;
    f.width = 16;
    f.height = 16;
    f.restart = 1;
    f.comps = {jpegw::Component{}};
    f.layout();
    Bytes b = f.bytes();
    // Turns the first RST0 into RST5, so the first restart has the wrong number and the decode
    // exits fatally.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD0) {
            b[i + 1] = 0xD5;
            break;
        }
    TempDir dir;
    write_file(dir.file("bad.jpg"), b);
    std::string out;
    // 2>&1 puts the fatal message in out along with the normal output.
    int status = run(shq(pxconv()) + " convert --raw --quiet " + shq(dir.file("bad.jpg")) + " " +
                         shq(dir.file("out.pgm")) + " 2>&1",
                     &out);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("EXIT: Incorrect RST marker"), std::string::npos) << out;

    // The same frame without the changed marker must convert with status 0 to all-128 grey, which
    // shows that the status 1 above comes from the marker alone.
    write_file(dir.file("good.jpg"), f.bytes());
    EXPECT_EQ(run(shq(pxconv()) + " convert --raw --quiet " + shq(dir.file("good.jpg")) + " " + shq(dir.file("out.pgm"))), 0);
    Pnm p;
    ASSERT_TRUE(read_pnm(dir.file("out.pgm"), p));
    EXPECT_EQ(p.data, Bytes(16 * 16, 128));
}
