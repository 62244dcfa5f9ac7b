// JPEG decoder: markers and frame set-up, refusals with their routine names
// and messages, colour spaces, record geometry, progress, comments and the
// header reader.  Files are made by the small writer in support/.
#include <ctype.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "formats/formats.h"
#include "jpeg/jpeg.h"
#include "support/jpeg_writer.h"
#include "support/test_support.h"

using namespace pxtest;
using jpegw::Frame;

namespace {

// The value decode_stream returned (the tests expect 1 on success and 0 on a refusal), then the
// error routine name and message read back from the engine afterwards, and the string
// decode_stream writes through its fatal out-parameter; refusal cases expect that string to stay
// empty.
struct Result {
    int32_t ok;
    std::string name, text, fatal;
};

// Resets the engine, the progress log and both error buffers before every decode, so the name,
// text and progress in the result belong to this call alone; then sets the two speed options on
// the record before decoding.
Result decode(Image &img, const Bytes &data, bool fastDct = false, bool fastUp = false) {
    init_engine();
    g_log.reset();
    // Setting the first byte to zero empties both strings, so an earlier test's refusal cannot
    // show up in this result; UnknownMarkerWritesTheTextOnly skips this helper precisely so that
    // an older name survives.
    g_errName[0] = g_errText[0] = 0;
    img.rec.JPEGFastDCT = fastDct;
    img.rec.JPEGFastUnsubsample = fastUp;
    std::string fatal;
    int32_t ok = decode_stream(img, "t.jpg", data, &fatal);
    return {ok, err_name(), err_text(), fatal};
}

// One component, one block per 8x8 of the given size, DC only.
Frame grey(uint32_t w = 8, uint32_t h = 8) {
    Frame f;
    f.width = w;
    f.height = h;
    f.comps = {jpegw::Component{}};
    // layout() runs after the size and components are set; callers that later change factors or
    // height call it again before the blocks are used.
    f.layout();
    return f;
}

// Three components with the given sampling factors of the first one and
// identifiers 1, 2, 3 (chroma 1x1).
Frame colour(uint32_t w, uint32_t h, int yh = 1, int yv = 1) {
    Frame f;
    f.width = w;
    f.height = h;
    jpegw::Component y, cb, cr;
    y.h = (uint8_t)yh;
    y.v = (uint8_t)yv;
    cb.id = 2;
    cr.id = 3;
    // Both chroma components use DC and AC table slot 1, while Y keeps the component defaults.
    cb.td = cb.ta = cr.td = cr.ta = 1;
    f.comps = {y, cb, cr};
    f.layout();
    return f;
}

// Index of the first marker `code` in a file.
size_t find_marker(const Bytes &b, uint8_t code) {
    // Returns the first occurrence of the pair. Callers look only for header markers (SOF, DQT,
    // SOS), which come before any entropy data, so the first match is the marker itself.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code)
            return i;
    // The failure is non-fatal, and the returned 0 makes a caller insert at the start of the file
    // instead of reading past its end.
    ADD_FAILURE() << "no marker " << std::hex << (int)code;
    return 0;
}

// Takes the file by value and returns the copy with `more` spliced in before index `at`; the bytes
// from `at` onward move right, and the caller's buffer is left unchanged.
Bytes insert_at(Bytes b, size_t at, const Bytes &more) {
    b.insert(b.begin() + (ptrdiff_t)at, more.begin(), more.end());
    return b;
}

// Builds one complete marker segment in a fresh buffer, ready for insert_at or jpegw::append.
Bytes segment(uint8_t code, const Bytes &payload) {
    Bytes b;
    jpegw::segment(b, code, payload);
    return b;
}

} // namespace

// ---------------------------------------------------------------- refusals

struct Refusal {
    // The parameter name. make builds the file when the test runs, and name and text are the
    // routine and message the engine must report.
    const char *what;
    std::function<Bytes()> make;
    const char *name;
    const char *text;
};

class JpegRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(JpegRefusal, FailsWithRoutineAndMessage) {
    const Refusal &c = GetParam();
    Image img;
    Result r = decode(img, c.make());
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.fatal, "");
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.text, c.text);
    // For the arithmetic cases the bitmap is allocated before the refusal (see
    // ArithmeticFrameFailsAfterTheBitmapWasAllocated), so this check requires the decode_stream
    // path to release it again.
    EXPECT_EQ(img.rec.pBitmap, nullptr);
}

// The writer still emits the baseline Huffman data of a grey 8x8 file, so any refusal comes from
// the marker code alone.
static Bytes with_sof(uint8_t code) {
    Frame f = grey();
    f.sof = code;
    return f.bytes();
}

// The frame header of a grey 8x8 file with bytes replaced from `field`
// bytes after the length (-2: the length itself).
static Bytes patched_sof(int field, std::initializer_list<uint8_t> bytes) {
    Bytes b = grey().bytes();
    // The offset skips the two marker bytes and the two length bytes. Field 0 is the precision,
    // field 1 the height's high byte, field 3 the width's high byte, and -2 the length itself. For
    // example, {0, 12} sets the length to 12, while one component needs 8 + 3 = 11.
    size_t at = find_marker(b, 0xC0) + (size_t)(4 + field);
    for (uint8_t v : bytes)
        b[at++] = v;
    return b;
}

// Puts seg directly before SOF0 of a grey 8x8 file, so the segment is parsed while no frame is
// known yet.
static Bytes before_frame(const Bytes &seg) {
    Bytes b = grey().bytes();
    return insert_at(b, find_marker(b, 0xC0), seg);
}

// Puts seg directly before SOS, so it is read after the frame header; the colour-space cases show
// that this position changes the recorded space.
static Bytes before_scan(Frame f, const Bytes &seg) {
    Bytes b = f.bytes();
    return insert_at(b, find_marker(b, 0xDA), seg);
}

// patch gets the file and the offset of FF DA: at + 2 and at + 3 hold the length, at + 4 the
// component count and at + 5 the first selector. A one-component scan has length 6 + 2 = 8, so
// writing 9 is refused.
static Bytes sos_patched(Frame f, std::function<void(Bytes &, size_t)> patch) {
    Bytes b = f.bytes();
    patch(b, find_marker(b, 0xDA));
    return b;
}

// Each byte holds H in the high nibble and V in the low nibble, applied to the components in
// order; 0x51 gives H = 5 and V = 1. layout() is not run again, because the refusal comes before
// any block is read.
static Bytes sampling(std::initializer_list<uint8_t> hv) {
    Frame f = colour(16, 16);
    size_t i = 0;
    for (uint8_t s : hv) {
        f.comps[i].h = s >> 4;
        f.comps[i].v = s & 15;
        ++i;
    }
    return f.header(); // refused before the entropy data matters
}

INSTANTIATE_TEST_SUITE_P(
    Headers, JpegRefusal,
    ::testing::Values(
        Refusal{"starts with EOI", [] { return Bytes{0xFF, 0xD9, 0xFF, 0xD8}; }, "get_sof", "Not a JPEG file!"},
        Refusal{"one byte", [] { return Bytes{0xFF}; }, "get_sof", "Not a JPEG file!"},
        Refusal{"progressive", [] { return with_sof(0xC2); }, "get_sof", "Unsupported SOF marker"},
        Refusal{"lossless", [] { return with_sof(0xC3); }, "get_sof", "Unsupported SOF marker"},
        Refusal{"reserved 0xC8", [] { return with_sof(0xC8); }, "get_sof", "Unsupported SOF marker"},
        Refusal{"progressive arithmetic", [] { return with_sof(0xCA); }, "get_sof", "Unsupported SOF marker"},
        Refusal{"scan before frame", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}; }, "get_sof",
                "Unsupported SOF marker"},
        Refusal{"second SOI", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD8}; }, "get_sof", "Unsupported SOF marker"},
        Refusal{"height 0 (DNL)", [] { return patched_sof(1, {0, 0}); }, "get_sof",
                "Empty JPEG image (DNL not supported)"},
        Refusal{"width 0", [] { return patched_sof(3, {0, 0}); }, "get_sof", "Empty JPEG image (DNL not supported)"},
        Refusal{"12-bit", [] { return patched_sof(0, {12}); }, "get_sof", "Unsupported JPEG data precision!"},
        Refusal{"SOF length", [] { return patched_sof(-2, {0, 12}); }, "get_sof", "Bogus SOF length!"},
        Refusal{"five components",
                [] {
                    // Precision 8, height 8, width 8, count 5, then three bytes per component
                    // (identifier, factors 0x11, table 0): 6 + 15 = 21 payload bytes.
                    Bytes p{8, 0, 8, 0, 8, 5};
                    for (int i = 0; i < 5; ++i)
                        p.insert(p.end(), {(uint8_t)(i + 1), 0x11, 0});
                    // Only SOI and the frame header, since the count is refused before any table
                    // or scan would be needed.
                    Bytes b{0xFF, 0xD8};
                    jpegw::append(b, segment(0xC0, p));
                    return b;
                },
                "get_sof", "Too many color components!"},
        Refusal{"stream ends in the frame header", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0}; },
                "get_sof", "Premature end of JPEG file"},
        Refusal{"stream ends before a frame", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0, 4, 'h', 'i'}; },
                "read_markers", "Premature end of JPEG file"},
        Refusal{"DHT count", [] {
                    // Class 0, index 0, and every one of the 16 lengths set to 17, which counts
                    // 272 codes, more than 256. The expected error is the count, not a short
                    // segment, even though only 257 value bytes follow.
                    Bytes p(17 + 257, 1);
                    p[0] = 0x00;
                    for (int l = 1; l <= 16; ++l)
                        p[l] = 17; // 272 codes
                    return before_frame(segment(0xC4, p));
                },
                "get_dht", "Bogus DHT count!"},
        Refusal{"DHT index 4", [] { return before_frame(segment(0xC4, jpegw::dht_payload(0, 4, jpegw::std_dc_luma()))); },
                "get_dht", "Bogus DHT index"},
        Refusal{"DHT class 2", [] { return before_frame(segment(0xC4, jpegw::dht_payload(2, 0, jpegw::std_dc_luma()))); },
                "get_dht", "Bogus DHT index"},
        Refusal{"DAC index 32", [] { return before_frame(segment(0xCC, {32, 5})); }, "get_dac", "Bogus DAC index"},
        Refusal{"DAC upper below lower", [] { return before_frame(segment(0xCC, {3, 0x12})); }, "get_dac",
                "Bogus DAC value"},
        Refusal{"DQT table 4", [] { return before_frame(segment(0xDB, jpegw::dqt_payload(4, jpegw::flat_table(1)))); },
                "get_dqt", "Bogus table number"},
        Refusal{"DRI length 5", [] { return before_frame(segment(0xDD, {0, 1, 0})); }, "get_dri",
                "Bogus length in DRI"},
        Refusal{"JFIF 2.01",
                [] { return before_frame(segment(0xE0, {'J', 'F', 'I', 'F', 0, 2, 1, 0, 0, 1, 0, 1, 0, 0})); },
                "get_app0", "Unsupported JFIF revision number"},
        Refusal{"COM longer than the stream", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0, 40, 'x'}; }, "get_com",
                "Premature end of JPEG file"},
        Refusal{"EOI before the scan",
                [] {
                    // header() contains the scan header; cutting the file at FF DA and appending
                    // EOI keeps every table and the frame but leaves no scan.
                    Bytes b = grey().header();
                    b.resize(find_marker(b, 0xDA));
                    b.insert(b.end(), {0xFF, 0xD9});
                    return b;
                },
                "read_scan_header", "Premature End Of Image!"},
        Refusal{"second frame header", [] { return before_scan(grey(), segment(0xC1, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})); },
                "read_scan_header", "Unexpected marker"},
        Refusal{"scan of one of three components",
                [] {
                    return sos_patched(colour(8, 8), [](Bytes &b, size_t at) {
                        b[at + 3] = 8; // length 6 + 2
                        // A component count of 1 out of the frame's 3; the first selector stays
                        // valid, so only the partial scan is refused.
                        b[at + 4] = 1;
                    });
                },
                "get_sos", "Multiscan images not supported"},
        Refusal{"SOS length", [] { return sos_patched(grey(), [](Bytes &b, size_t at) { b[at + 3] = 9; }); },
                "get_sos", "Bogus SOS length"},
        Refusal{"SOS selector", [] { return sos_patched(grey(), [](Bytes &b, size_t at) { b[at + 5] = 7; }); },
                "get_sos", "Invalid component number in SOS"},
        Refusal{"H = 5", [] { return sampling({0x51, 0x11, 0x11}); }, "initial_setup", "Bogus sampling factors!"},
        Refusal{"V = 0", [] { return sampling({0x10, 0x11, 0x11}); }, "initial_setup", "Bogus sampling factors!"},
        Refusal{"11 blocks per MCU", [] { return sampling({0x33, 0x11, 0x11}); }, "jdPipe",
                "Sampling factors too large!"},
        Refusal{"quantisation table 2 undefined",
                [] {
                    Frame f = grey();
                    // The frame asks for table 2 while only tables 0 and 1 are defined; parsing
                    // succeeds, and the gap is found only when the transform is set up.
                    f.comps[0].tq = 2;
                    f.quant = {{0, jpegw::flat_table(1)}, {1, jpegw::flat_table(1)}};
                    return f.bytes();
                },
                "DCTSetup", "Missing quantization table"},
        Refusal{"arithmetic", [] { return with_sof(0xC9); }, "decode_JPG",
                "Sorry, there are legal restrictions on arithmetic coding!"},
        Refusal{"differential arithmetic", [] { return with_sof(0xCD); }, "decode_JPG",
                "Sorry, there are legal restrictions on arithmetic coding!"},
        Refusal{"differential", [] { return with_sof(0xC5); }, "jSelDMCU", "DPCM not supported"},
        Refusal{"CMYK",
                [] {
                    // Four components pass every header stage and are refused only when the
                    // decoded rows are post-processed, as
                    // FourComponentFrameDecodesEveryRowBeforeFailing shows.
                    Frame f = colour(16, 16);
                    jpegw::Component k;
                    k.id = 4;
                    f.comps.push_back(k);
                    f.layout();
                    return f.bytes();
                },
                "PostEpand", "Only 1 or 3 components supported"},
        Refusal{"two components",
                [] {
                    Frame f = colour(16, 16);
                    f.comps.pop_back();
                    f.layout();
                    return f.bytes();
                },
                "PostEpand", "Only 1 or 3 components supported"},
        Refusal{"Y 3x1, Cb 2x1",
                [] {
                    Frame f = colour(48, 8, 3, 1);
                    // With maxH = 3, the Cb factor 2 would need an upsampling ratio of 3 / 2,
                    // which is not a whole number.
                    f.comps[1].h = 2;
                    f.layout();
                    return f.bytes();
                },
                "PostEpand", "Fractional subsampling not supported!"}),
    NameFromWhat());

// 0xF0 is in the JPGn range. The engine writes only the message, so the routine name set by
// ri_RetErr beforehand must survive; the decode() helper is not used here because it would clear
// both buffers.
TEST(JpegMarkers, UnknownMarkerWritesTheTextOnly) {
    Image img;
    init_engine();
    Bytes data = before_frame(segment(0xF0, {1, 2}));
    ri_RetErr("earlier", "old text");
    std::string fatal;
    EXPECT_EQ(decode_stream(img, "t.jpg", data, &fatal), 0);
    EXPECT_EQ(err_name(), "earlier");
    EXPECT_EQ(err_text(), "DHP, EXP, JPGn, or RESn found! (JPEG Part 3 extensions not yet supported)");
}

TEST(JpegMarkers, FillBytesGarbageAndSkippedSegmentsArePassedOver) {
    Image img;
    Bytes b = grey().bytes();
    // The junk goes before the first DQT, where the decoder is searching for the next marker. APP1
    // claims length 0 and DNL claims length 1, both below the 2 bytes a length field itself takes;
    // APP5 claims 4 and is followed by two bytes.
    size_t at = find_marker(b, 0xDB);
    // Garbage, a stuffed pair, fill bytes, TEM, RST3, an APP1 and a DNL with
    // lying short lengths, then the tables.
    b = insert_at(b, at, {0x12, 0x34, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0xE1, 0x00, 0x00,
                          0xFF, 0xDC, 0x00, 0x01, 0xFF, 0xE5, 0x00, 0x04, 0xAA, 0xBB});
    Result r = decode(img, b);
    EXPECT_EQ(r.ok, 1) << r.name << ": " << r.text;
    // A width of 8 shows that the tables and frame after the junk were still read.
    EXPECT_EQ(img.rec.Width, 8u);
}

TEST(JpegMarkers, JfifShorterThan16BytesIsNotChecked) {
    Image img;
    // Thirteen payload bytes give a segment length of 15. The refused JFIF 2.01 case has 14
    // payload bytes (length 16), so with one byte less the revision byte 2 is never checked.
    Result r = decode(img, before_frame(segment(0xE0, {'J', 'F', 'I', 'F', 0, 2, 1, 0, 0, 1, 0, 1, 0})));
    EXPECT_EQ(r.ok, 1) << r.text;
}

TEST(JpegMarkers, DacWithinBoundsAndDhtRedefinitionAreAccepted) {
    Image img;
    // Pairs of index and value. Indices 0, 15 and 31 are accepted while 32 is refused above. The
    // value bytes 0x10 and 0xFF have a high nibble no lower than the low one, unlike the refused
    // 0x12 on index 3.
    Bytes b = before_frame(segment(0xCC, {0, 0x10, 15, 0xFF, 31, 7}));
    // A DHT that redefines slot 0 of the DC tables with the same codes.
    b = insert_at(b, find_marker(b, 0xDA), segment(0xC4, jpegw::dht_payload(0, 0, jpegw::std_dc_luma())));
    EXPECT_EQ(decode(img, b).ok, 1);
}

// ---------------------------------------------------------------- colour space

struct SpaceCase {
    // make builds the file, and space is the value the record must hold after the decode.
    const char *what;
    std::function<Bytes()> make;
    uint32_t space;
};

class JpegColourSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(JpegColourSpace, RecordsTheSpace) {
    Image img;
    // The outcome is ignored on purpose: the four-component frames are refused after decoding, but
    // the colour space must already be on the record.
    decode(img, GetParam().make());
    EXPECT_EQ(img.rec.ColorSpace, GetParam().space);
}

// Only the component identifiers differ from the colour(8, 8) file, so they alone decide the space
// unless a JFIF or Adobe segment is added.
static Frame ids(uint8_t a, uint8_t b, uint8_t c) {
    Frame f = colour(8, 8);
    f.comps[0].id = a;
    f.comps[1].id = b;
    f.comps[2].id = c;
    return f;
}

static Bytes adobe(int transform) {
    // Twelve payload bytes: the identifier, version 100 in two bytes, two two-byte flag words, and
    // the transform as the last byte.
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, (uint8_t)transform});
}

// Version 1.02, units 0, density 1 by 1, no thumbnail: 14 payload bytes, long enough for the
// revision to be checked (compare JfifShorterThan16BytesIsNotChecked).
static Bytes jfif() { return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}); }

// A fourth component with identifier 4 and default fields; layout() runs again so its blocks
// exist.
static Frame cmyk() {
    Frame f = colour(8, 8);
    jpegw::Component k;
    k.id = 4;
    f.comps.push_back(k);
    f.layout();
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, JpegColourSpace,
    ::testing::Values(SpaceCase{"grey", [] { return grey().bytes(); }, CS_GRAY},
                      SpaceCase{"ids 1 2 3", [] { return ids(1, 2, 3).bytes(); }, CS_YCBCR},
                      SpaceCase{"ids R G B", [] { return ids('R', 'G', 'B').bytes(); }, CS_RGB},
                      SpaceCase{"other ids", [] { return ids(0, 1, 2).bytes(); }, CS_YCBCR},
                      SpaceCase{"four components", [] { return cmyk().bytes(); }, CS_CMYK},
                      SpaceCase{"JFIF after the frame on R G B", [] { return before_scan(ids('R', 'G', 'B'), jfif()); },
                                CS_YCBCR},
                      SpaceCase{"JFIF before the frame on R G B",
                                [] {
                                    Frame f = ids('R', 'G', 'B');
                                    // extraHeader places the segment ahead of the frame header,
                                    // which is the opposite position from before_scan.
                                    f.extraHeader = jfif();
                                    return f.bytes();
                                },
                                CS_RGB},
                      SpaceCase{"Adobe 0 after the frame", [] { return before_scan(ids(1, 2, 3), adobe(0)); }, CS_RGB},
                      SpaceCase{"Adobe 0 before the frame",
                                [] {
                                    Frame f = ids(1, 2, 3);
                                    f.extraHeader = adobe(0);
                                    return f.bytes();
                                },
                                CS_RGB},
                      SpaceCase{"Adobe 1 before the frame on R G B",
                                [] {
                                    Frame f = ids('R', 'G', 'B');
                                    f.extraHeader = adobe(1);
                                    return f.bytes();
                                },
                                CS_YCBCR},
                      SpaceCase{"Adobe 2 before a 4-component frame",
                                [] {
                                    Frame f = cmyk();
                                    // Transform 2 changes the space only on four components; the
                                    // next case shows a three-component frame keeps RGB.
                                    f.extraHeader = adobe(2);
                                    return f.bytes();
                                },
                                CS_YCCK},
                      SpaceCase{"Adobe 2 on 3 components changes nothing",
                                [] {
                                    Frame f = ids('R', 'G', 'B');
                                    f.extraHeader = adobe(2);
                                    return f.bytes();
                                },
                                CS_RGB}),
    NameFromWhat());

TEST(JpegColourSpace, RgbFrameIsDeliveredBlueGreenRed) {
    // Components R = 200, G = 100, B = 30 everywhere: DC = (v - 128) * 8.
    Frame f = ids('R', 'G', 'B');
    int values[3] = {200, 100, 30};
    for (int c = 0; c < 3; ++c)
        f.comps[c].blocks[0][0] = (values[c] - 128) * 8;
    Image img;
    ASSERT_EQ(decode(img, f.bytes()).ok, 1);
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
    // Eight pixels of the padded 8-wide row, each stored as B, G, R: the components of an RGB
    // frame are reversed in memory.
    EXPECT_EQ(img.row(0), Bytes({30, 100, 200, 30, 100, 200, 30, 100, 200, 30, 100, 200, 30, 100, 200, 30, 100, 200,
                                 30, 100, 200, 30, 100, 200}));
    // A YCbCr frame keeps Y, Cb, Cr in byte order.
    Frame y = ids(1, 2, 3);
    for (int c = 0; c < 3; ++c)
        y.comps[c].blocks[0][0] = (values[c] - 128) * 8;
    Image img2;
    ASSERT_EQ(decode(img2, y.bytes()).ok, 1);
    Bytes first = img2.row(0);
    first.resize(3);
    EXPECT_EQ(first, Bytes({200, 100, 30}));
}

// ---------------------------------------------------------------- record and progress

namespace {
// Written by recording_alloc on every allocation, so tests can compare the padded size the decoder
// asked for with the Width and Height it reports.
uint32_t g_allocLineWidth, g_allocHeight, g_allocComponents;
int32_t recording_alloc(uint32_t components, RI_IMAGE *img, uint8_t **pp) {
    g_allocLineWidth = img->LineWidth;
    g_allocHeight = img->Height;
    g_allocComponents = components;
    // Forwards to the normal allocator so the decode goes on with a real bitmap.
    return alloc_bitmap(components, img, pp);
}
} // namespace

TEST(JpegRecord, OnePixelGrey) {
    Image img;
    img.rec.BitmapAllocProc = recording_alloc;
    Frame f = grey(1, 1);
    f.comps[0].blocks[0][0] = 80; // all samples 138
    ASSERT_EQ(decode(img, f.bytes()).ok, 1);
    EXPECT_EQ(img.rec.Width, 1u);
    EXPECT_EQ(img.rec.Height, 1u);
    // One pixel still takes a whole 8x8 block: the line width and the allocated height are 8,
    // while Width and Height stay 1.
    EXPECT_EQ(img.rec.LineWidth, 8u);
    EXPECT_EQ(img.rec.BitsPerPixel, 8u);
    EXPECT_EQ(img.rec.Components, 1u);
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_GRAY);
    EXPECT_EQ(g_allocLineWidth, 8u);
    EXPECT_EQ(g_allocHeight, 8u);
    EXPECT_EQ(img.rec.Colors, 256u); // the dispatcher's grey ramp follows
    // All 64 padded samples are checked, not only the visible pixel, so the padding is decoded as
    // well.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(img.rec.pBitmap[i], 138) << i;
}

TEST(JpegRecord, Subsampled17x17) {
    Image img;
    img.rec.BitmapAllocProc = recording_alloc;
    ASSERT_EQ(decode(img, colour(17, 17, 2, 2).bytes()).ok, 1);
    EXPECT_EQ(img.rec.Width, 17u);
    EXPECT_EQ(img.rec.Height, 17u);
    // With Y at 2x2 an MCU spans 16 pixels, and 17 needs two MCUs each way: 2 * 16 = 32.
    EXPECT_EQ(img.rec.LineWidth, 32u);
    EXPECT_EQ(img.rec.BitsPerPixel, 24u);
    EXPECT_EQ(img.rec.Components, 3u);
    EXPECT_EQ(g_allocLineWidth, 32u);
    EXPECT_EQ(g_allocHeight, 32u);
    EXPECT_EQ(g_allocComponents, 3u);
}

TEST(JpegRecord, PaddedSizes) {
    // Width 17, factors 2x2, 1x1, 1x1: padded width 32, chroma 16; height 8
    // gives padded height 16.
    jpg::jpeg_state st;
    Bytes b = colour(17, 8, 2, 2).bytes();
    st.in = ByteReader(b.data(), b.size());
    Image img;
    // The state is built by hand (reader over the file, comment slot), so only the frame header
    // and geometry code run; no record or entropy decoding takes part.
    st.commentSlot = &img.rec.pComment;
    ASSERT_EQ(jpg::get_sof(&st), 1);
    ASSERT_EQ(jpg::initial_setup(&st), 1);
    EXPECT_EQ(st.padWidth, 32u);
    // The height 8 rounds up to one 16-row MCU. Chroma, with factor 1 against maxV 2, covers half
    // of that: 8 rows, just as its width is 32 / 2 = 16.
    EXPECT_EQ(st.padHeight, 16u);
    EXPECT_EQ(st.comp[0]->padWidth, 32u);
    EXPECT_EQ(st.comp[1]->padWidth, 16u);
    EXPECT_EQ(st.comp[1]->padHeight, 8u);
}

TEST(JpegRecord, OneComponentWithFactorsDecodesBlockByBlock) {
    // A grey frame written with factors 2x2 (as cjpeg -sample 2x2 does) is
    // one scan of single blocks in raster order, 3 x 2 blocks here.
    Frame f = grey(24, 16);
    f.comps[0].h = f.comps[0].v = 2;
    f.layout();
    for (size_t i = 0; i < f.comps[0].blocks.size(); ++i)
        f.comps[0].blocks[i][0] = (int)(i * 8 - 24) * 8;
    Image img;
    ASSERT_EQ(decode(img, f.bytes()).ok, 1);
    // 24 rather than a multiple of 16 shows that padding follows 8-pixel blocks here, not the
    // 16-pixel span the factors describe.
    EXPECT_EQ(img.rec.LineWidth, 24u);
    for (uint32_t by = 0; by < 2; ++by)
        for (uint32_t bx = 0; bx < 3; ++bx)
            EXPECT_EQ(img.rec.pBitmap[(by * 8 + 4) * 24 + bx * 8 + 4], 128 + ((by * 3 + bx) * 8 - 24)) << bx << by;
}

struct ProgressCase {
    // MCU rows of a grey file, 8 pixel rows each; percents is the exact sequence of progress
    // reports.
    uint32_t mcuRows;
    std::vector<uint32_t> percents;
};

class JpegProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(JpegProgress, EveryFourthMcuRowAndTheEnd) {
    Image img;
    ASSERT_EQ(decode(img, grey(8, 8 * GetParam().mcuRows).bytes()).ok, 1);
    // One and three rows report only the final 100. Four rows report once at the fourth row and
    // once at the end, and eight and nine rows report twice plus the end.
    EXPECT_EQ(g_log.percents, GetParam().percents);
    // Exactly two stages are titled, in this order.
    EXPECT_EQ(g_log.titles, std::vector<std::string>({"Decompressing", "Post processing"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, JpegProgress,
                         ::testing::Values(ProgressCase{1, {100}}, ProgressCase{3, {100}}, ProgressCase{4, {100, 100}},
                                           ProgressCase{8, {42, 100, 100}}, ProgressCase{9, {37, 87, 100}}));

TEST(JpegProgress, FourComponentFrameDecodesEveryRowBeforeFailing) {
    Frame f = cmyk();
    // 64 rows give 8 MCU rows, matching the eight-row progress case; layout() runs again for the
    // new height.
    f.height = 64;
    f.layout();
    Image img;
    Result r = decode(img, f.bytes());
    EXPECT_EQ(r.text, "Only 1 or 3 components supported");
    // The progress is identical to a grey eight-row file, so every row was decoded before the
    // refusal.
    EXPECT_EQ(g_log.percents, std::vector<uint32_t>({42, 100, 100}));
    // Components and depth are already on the record when the refusal comes.
    EXPECT_EQ(img.rec.Components, 4u);
    EXPECT_EQ(img.rec.BitsPerPixel, 32u);
}

TEST(JpegRecord, ArithmeticFrameFailsAfterTheBitmapWasAllocated) {
    Image img;
    init_engine();
    Bytes b = with_sof(0xC9);
    // decode_JPG is called directly with the stream fields set by hand, so b must stay alive
    // during the call and no bitmap release happens afterwards.
    img.rec.pStream = b.data();
    img.rec.StreamSize = (uint32_t)b.size();
    EXPECT_EQ(decode_JPG(&img.rec), 0);
    EXPECT_NE(img.rec.pBitmap, nullptr); // released by the dispatcher
    EXPECT_EQ(img.rec.Height, 8u);
    EXPECT_EQ(err_text(), "Sorry, there are legal restrictions on arithmetic coding!");
}

TEST(JpegRecord, BitmapRefusedByTheHost) {
    Image img;
    // An allocator that always returns 0, so the decoder's allocation fails.
    img.rec.BitmapAllocProc = [](uint32_t, RI_IMAGE *, uint8_t **) -> int32_t { return 0; };
    Result r = decode(img, grey().bytes());
    EXPECT_EQ(r.name, "decode_JPG");
    EXPECT_EQ(r.text, "Out of memory");
}

// ---------------------------------------------------------------- comments

TEST(JpegComment, LastCommentWinsAndEmptyOnesStoreNothing) {
    struct Case {
        std::vector<Bytes> coms;
        const char *expect; // null: no comment
    };
    // Cases: an empty comment alone stores nothing, one comment is kept, the later of two comments
    // wins, and an empty comment after a non-empty one keeps the earlier text.
    const Case cases[] = {
        {{{}}, nullptr},
        {{{'h', 'i'}}, "hi"},
        {{{'f', 'i', 'r', 's', 't'}, {'s', 'e', 'c'}}, "sec"},
        {{{'o', 'n', 'e'}, {}}, "one"},
    };
    for (const Case &c : cases) {
        Bytes extra;
        for (const Bytes &text : c.coms)
            jpegw::append(extra, segment(0xFE, text));
        Frame f = grey();
        f.extraHeader = extra;
        Image img;
        ASSERT_EQ(decode(img, f.bytes()).ok, 1);
        if (c.expect)
            EXPECT_STREQ(img.rec.pComment, c.expect);
        else
            EXPECT_EQ(img.rec.pComment, nullptr);
    }
}

// ---------------------------------------------------------------- header reader

struct InfoCase {
    // ok is info_JPG's expected return; width, height and bpp are checked only when it is 1.
    const char *what;
    std::function<Bytes()> make;
    int32_t ok;
    uint32_t width, height, bpp;
};

class JpegInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(JpegInfo, ReadsSizeAndDepth) {
    TempDir dir;
    std::string path = dir.file("x.jpg");
    // info_JPG reads through a file descriptor, so each case is written to a temporary file first.
    write_file(path, GetParam().make());
    // Zero-initialised so that fields the reader does not set hold no garbage.
    RI_FILEINFO info{};
    info.pFileName = path.c_str();
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info_JPG(&info, fd), GetParam().ok);
    close(fd);
    if (GetParam().ok) {
        EXPECT_EQ(info.Width, GetParam().width);
        EXPECT_EQ(info.Height, GetParam().height);
        EXPECT_EQ(info.BitsPerPixel, GetParam().bpp);
    }
}

// The header reader accepts extended sequential (0xC1) but refuses four components, progressive
// frames and a DAC segment before the frame, although the full decoder accepts that DAC.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegInfo,
    ::testing::Values(InfoCase{"grey", [] { return grey(37, 21).bytes(); }, 1, 37, 21, 8},
                      InfoCase{"colour with JFIF and comment",
                               [] {
                                   Frame f = colour(40, 24, 2, 1);
                                   f.jfif = true;
                                   f.extraHeader = segment(0xFE, {'c'});
                                   return f.bytes();
                               },
                               1, 40, 24, 24},
                      InfoCase{"extended sequential", [] { return with_sof(0xC1); }, 1, 8, 8, 8},
                      InfoCase{"four components", [] { return cmyk().bytes(); }, 0, 0, 0, 0},
                      InfoCase{"progressive", [] { return with_sof(0xC2); }, 0, 0, 0, 0},
                      InfoCase{"DAC before the frame", [] { return before_frame(segment(0xCC, {0, 0x10})); }, 0, 0, 0, 0},
                      InfoCase{"not a JPEG", [] { return Bytes{'G', 'I', 'F', '8'}; }, 0, 0, 0, 0},
                      InfoCase{"truncated", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}; }, 0, 0, 0, 0},
                      InfoCase{"empty", [] { return Bytes{}; }, 0, 0, 0, 0}),
    NameFromWhat());

TEST(JpegInfo, ThroughTheRegistryAndPxconv) {
    TempDir dir;
    std::string path = dir.file("x.jpg");
    write_file(path, colour(40, 24, 2, 2).bytes());
    std::string out;
    EXPECT_EQ(run(shq(pxconv()) + " info " + shq(path), &out), 0);
    // The info command prints the path, then width x height x bits per pixel; three components
    // give 24.
    EXPECT_EQ(out, path + ": 40x24x24\n");
}
