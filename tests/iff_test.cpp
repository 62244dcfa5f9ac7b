// IFF decoder: ILBM and PBM forms, the chunk walk, ByteRun1, the ninth
// (DPPS) and mask planes, deep ILBM, errors, the header reader, files made
// by netpbm's ppmtoilbm checked against ilbmtoppm, and the real samples.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// ---- writers ---------------------------------------------------------------

void put_id(Bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }

// A chunk with its pad byte; `length` overrides the stored length.
Bytes chunk(const char *id, const Bytes &data, int64_t length = -1, bool pad = true) {
    Bytes b;
    put_id(b, id);
    // A negative `length` stores the real data size; any other value goes into the header
    // unchanged, so a chunk can claim far more bytes than follow it, e.g. 0x7FFFFFF0 or 0xFFFFFFFF
    // in the lying-length cases.
    put32be(b, length < 0 ? (uint32_t)data.size() : (uint32_t)length);
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte depends on the real data size and not on the stored length. With pad=false an
    // odd chunk stays unpadded, so the next chunk starts at an odd offset, which is the case
    // several real samples show.
    if (pad && (data.size() & 1))
        b.push_back(0);
    return b;
}

Bytes bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t compression, uint32_t masking = 0) {
    // Writes the 20-byte bitmap header: width and height (2 bytes each), a 4-byte origin, one byte
    // each for planes, masking and compression, a pad byte, a 2-byte transparent colour, aspect
    // 10:11, then a page size equal to the picture.
    Bytes b;
    put16be(b, width);
    put16be(b, height);
    put32be(b, 0); // origin
    // The plane count is cut to one byte, so the error cases with 0, 12, 24 and 32 planes reach
    // the decoder exactly as given.
    b.push_back((uint8_t)planes);
    b.push_back((uint8_t)masking);
    b.push_back((uint8_t)compression);
    b.push_back(0);  // pad
    put16be(b, 0);   // transparent colour
    b.push_back(10); // aspect
    b.push_back(11);
    put16be(b, width); // page
    put16be(b, height);
    return b;
}

// "FORM", the length of what follows, the form type, the chunks.
Bytes form(const char *type, const std::vector<Bytes> &chunks) {
    // The FORM length counts the form type plus every chunk with its pad, so a well-formed file is
    // 8 bytes longer than that length.
    Bytes inner;
    put_id(inner, type);
    for (const Bytes &c : chunks)
        inner.insert(inner.end(), c.begin(), c.end());
    Bytes b;
    put_id(b, "FORM");
    put32be(b, (uint32_t)inner.size());
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Planar rows of an index picture: each row holds `stored` planes of
// LineWidth / 8 bytes (LineWidth = width rounded up to 16); planes beyond
// the picture's get `extra` in every byte.
Bytes planar(uint32_t width, uint32_t height, uint32_t planes, const Bytes &pixels, uint32_t stored = 0,
             uint8_t extra = 0xA5) {
    if (stored == 0)
        stored = planes;
    // Bytes per plane row: the width is rounded up to a multiple of 16 pixels and divided by 8.
    // Width 100 gives 112, so 14 bytes; width 1 gives 16, so 2 bytes.
    uint32_t planeBytes = ((width + 15) & ~15u) / 8;
    Bytes out;
    // Rows are interleaved: within each row come plane 0, then plane 1, up to the last stored
    // plane, each `planeBytes` long.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t p = 0; p < stored; ++p)
            for (uint32_t i = 0; i < planeBytes; ++i) {
                uint8_t byte = 0;
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    uint32_t x = i * 8 + bit;
                    // Bit p of a pixel's index goes to plane p, with the leftmost pixel in the
                    // most significant bit; columns past `width` are zero. Planes at or beyond
                    // `planes` repeat the `extra` bit pattern, so a decoder that took them as
                    // index bits would change the indices.
                    bool set = p < planes ? x < width && ((pixels[y * width + x] >> p) & 1)
                                          : ((extra >> (7 - bit)) & 1);
                    byte = (uint8_t)(byte | (set << (7 - bit)));
                }
                out.push_back(byte);
            }
    return out;
}

// 24 planes of an RGB picture (R, G, B samples, red planes first).
Bytes planar24(uint32_t width, uint32_t height, const Bytes &rgb) {
    uint32_t planeBytes = ((width + 15) & ~15u) / 8;
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t p = 0; p < 24; ++p)
            for (uint32_t i = 0; i < planeBytes; ++i) {
                uint8_t byte = 0;
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    uint32_t x = i * 8 + bit;
                    // Plane p takes bit p%8 of sample p/8. Planes 0..7 therefore carry red, 8..15
                    // green and 16..23 blue, each starting at its least significant bit; plane 10,
                    // for example, is bit 2 of green.
                    bool set = x < width && ((rgb[3 * (y * width + x) + p / 8] >> (p % 8)) & 1);
                    byte = (uint8_t)(byte | (set << (7 - bit)));
                }
                out.push_back(byte);
            }
    return out;
}

// Chunky PBM rows: one byte a pixel, rows padded to even length.
Bytes chunky(uint32_t width, uint32_t height, const Bytes &pixels) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        // Copies one row of `width` index bytes. An odd width gets a 0x77 filler byte, so width
        // 101 is stored as 102 bytes, the LineWidth the geometry cases expect. The filler is
        // nonzero, so decoding it as a pixel would show.
        out.insert(out.end(), pixels.begin() + (long)(y * width), pixels.begin() + (long)((y + 1) * width));
        if (width & 1)
            out.push_back(0x77);
    }
    return out;
}

Bytes test_pixels(uint32_t width, uint32_t height, uint32_t planes) {
    Bytes px(width * height);
    // The mask keeps indices within the plane count: 5 planes give 31, and 8 or more give 255.
    uint32_t mask = planes >= 8 ? 0xFF : (1u << planes) - 1;
    for (uint32_t i = 0; i < px.size(); ++i)
        px[i] = (uint8_t)(((i % width) * 7 + (i / width) * 13 + (i % 5 == 0 ? 9 : 0)) & mask);
    return px;
}

Bytes cmap(uint32_t entries) {
    Bytes b;
    for (uint32_t k = 0; k < entries; ++k) {
        // Entry k is (3k, 255-k, k XOR 0x5A), each cut to a byte. This makes palette copies
        // recognisable and easy to tell apart from the complemented map used in the colour-map
        // cases.
        b.push_back((uint8_t)(k * 3));
        b.push_back((uint8_t)(255 - k));
        b.push_back((uint8_t)(k ^ 0x5A));
    }
    return b;
}

// A whole ILBM or PBM file of the given picture.
Bytes picture_file(char kind, uint32_t width, uint32_t height, uint32_t planes, uint32_t compression,
                   const Bytes &pixels) {
    // ILBM gets planar rows and PBM gets chunky rows. Any nonzero compression sends the whole raw
    // body through packbits.
    Bytes raw = kind == 'I' ? planar(width, height, planes, pixels) : chunky(width, height, pixels);
    Bytes body = compression ? packbits(raw) : raw;
    // "PBM " carries a trailing space to fill the four-byte form type. The CMAP always has
    // 2^planes entries, e.g. 256 for 8 planes.
    return form(kind == 'I' ? "ILBM" : "PBM ",
                {chunk("BMHD", bmhd(width, height, planes, compression)), chunk("CMAP", cmap(1u << planes)),
                 chunk("BODY", body)});
}

std::string decode_error(const Bytes &file, const char *name = "x.iff") {
    Image img;
    // Success returns the literal "decoded", so a case that expects a message fails with a
    // readable difference. A failure returns the error source and text, as in "decode_IFF: ...".
    if (decode_stream(img, name, file))
        return "decoded";
    return err_name() + ": " + err_text();
}

// ---- geometry and pixels ---------------------------------------------------

struct GeometryCase {
    const char *what;
    char kind; // 'I' ILBM, 'P' PBM
    uint32_t width, height, planes, compression;
    // Expected stored row width in pixels: ILBM widths round up to 16, PBM widths round up to an
    // even number.
    uint32_t lineWidth;
};

TEST(Iff, PlanarAndChunkyPicturesDecodeToTheirIndices) {
    // Width 17 with 8 planes rounds to LineWidth 32, and width 1 rounds to 16. The PBM cases round
    // only to even, e.g. 101 becomes 102, while 6 stays 6.
    const GeometryCase cases[] = {
        {"5-plane ILBM, width 100", 'I', 100, 3, 5, 0, 112},
        {"5-plane ILBM, width 100, ByteRun1", 'I', 100, 3, 5, 1, 112},
        {"1-plane ILBM, width 16", 'I', 16, 2, 1, 0, 16},
        {"8-plane ILBM, width 17, ByteRun1", 'I', 17, 5, 8, 1, 32},
        {"3-plane ILBM, width 1", 'I', 1, 4, 3, 1, 16},
        {"PBM, width 101", 'P', 101, 3, 8, 0, 102},
        {"PBM, width 101, ByteRun1", 'P', 101, 3, 8, 1, 102},
        {"PBM, width 6, ByteRun1", 'P', 6, 7, 8, 1, 6},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes px = test_pixels(c.width, c.height, c.planes);
        Image img;
        ASSERT_EQ(decode_stream(img, "pic.lbm", picture_file(c.kind, c.width, c.height, c.planes, c.compression, px)),
                  1)
            << err_text();
        EXPECT_EQ(img.rec.Width, c.width);
        EXPECT_EQ(img.rec.Height, c.height);
        EXPECT_EQ(img.rec.LineWidth, c.lineWidth);
        // BitsPerPixel reports the plane count itself, e.g. 5, rather than a byte-sized depth,
        // while Components stays 1 for every index picture.
        EXPECT_EQ(img.rec.BitsPerPixel, c.planes);
        EXPECT_EQ(img.rec.Components, 1u);
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        EXPECT_EQ(img.pixels(), px);
        // The palette holds 3 bytes per entry, and its first 2^planes entries must equal the CMAP
        // written into the file.
        EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 3 * (1u << c.planes)), cmap(1u << c.planes));
    }
}

TEST(Iff, FivePlanesGiveValuesUpTo31) {
    Bytes px(100);
    // The 100 pixels cycle through every value 0..31, so each of the five planes is set and
    // cleared within ByteRun1 runs.
    for (uint32_t x = 0; x < 100; ++x)
        px[x] = (uint8_t)(x % 32);
    Image img;
    ASSERT_EQ(decode_stream(img, "a.iff", picture_file('I', 100, 1, 5, 1, px)), 1);
    EXPECT_EQ(img.pixels(), px);
}

TEST(Iff, DeepIlbmDecodesToBlueGreenRedPixels) {
    const uint32_t w = 21, h = 3;
    Bytes rgb(w * h * 3), bgr(w * h * 3);
    for (uint32_t i = 0; i < w * h; ++i) {
        // Samples wrap modulo 256; for i = 62 red is 682 mod 256 = 170.
        rgb[3 * i] = (uint8_t)(i * 11);
        rgb[3 * i + 1] = (uint8_t)(200 - i);
        rgb[3 * i + 2] = (uint8_t)(i * 37 + 1);
        // The decoder reads planes as R, G, B but stores each pixel as B, G, R. `bgr` is `rgb`
        // with the first and third samples swapped.
        bgr[3 * i] = rgb[3 * i + 2];
        bgr[3 * i + 1] = rgb[3 * i + 1];
        bgr[3 * i + 2] = rgb[3 * i];
    }
    for (uint32_t compression : {0u, 1u}) {
        Bytes raw = planar24(w, h, rgb);
        Bytes file = form("ILBM", {chunk("BMHD", bmhd(w, h, 24, compression)),
                                   chunk("BODY", compression ? packbits(raw) : raw)});
        Image img;
        ASSERT_EQ(decode_stream(img, "deep.iff", file), 1) << err_text();
        EXPECT_EQ(img.rec.BitsPerPixel, 24u);
        EXPECT_EQ(img.rec.Components, 3u);
        // 21 pixels round up to 32, the same rule as for index pictures.
        EXPECT_EQ(img.rec.LineWidth, 32u);
        EXPECT_EQ(img.pixels(), bgr) << "compression " << compression;
        EXPECT_EQ(img.rec.Colors, 256u);
    }
}

// ---- the chunk walk --------------------------------------------------------

TEST(Iff, ChunkWalkRules) {
    // Every case shares one 4-plane picture and a 16-entry map and changes only the framing, so
    // each must yield the same pixels and palette.
    const uint32_t w = 20, h = 2;
    Bytes px = test_pixels(w, h, 4);
    Bytes body = planar(w, h, 4, px);
    Bytes head = chunk("BMHD", bmhd(w, h, 4, 0));
    Bytes map = chunk("CMAP", cmap(16));
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"odd-length chunk followed by its pad byte",
         form("ILBM", {chunk("ANNO", Bytes{'a', 'b', 'c'}), head, map, chunk("BODY", body)})},
        {"zero-length chunks", form("ILBM", {chunk("DEST", {}), head, chunk("GRAB", {}), map, chunk("BODY", body)})},
        {"BMHD not the first chunk", form("ILBM", {map, chunk("CAMG", Bytes{0, 0, 0x80, 0}), head, chunk("BODY", body)})},
        {"FORM length not used", concat({Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, head, map,
                                         chunk("BODY", body)})},
        {"odd-length chunk without its pad byte",
         form("ILBM", {chunk("ANNO", Bytes{'a', 'b', 'c'}, -1, false), head, map, chunk("BODY", body)})},
        {"odd-length last BODY without its pad byte",
         form("ILBM", {head, map, chunk("BODY", concat({body, Bytes{0x55}}), -1, false)})},
        {"form type read by its first letter", form("IXYZ", {head, map, chunk("BODY", body)})},
    };
    // The cases include a FORM that claims only 4 bytes, yet its chunks are still read; an odd
    // ANNO chunk with and without its pad; chunks before BMHD; and form type IXYZ, which decodes
    // as ILBM.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        ASSERT_EQ(decode_stream(img, "w.iff", c.file), 1) << err_text();
        EXPECT_EQ(img.pixels(), px);
        EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 48), cmap(16));
    }
}

TEST(Iff, ColourMapRules) {
    const uint32_t w = 16, h = 1;
    Bytes px = test_pixels(w, h, 8);
    Bytes head = chunk("BMHD", bmhd(w, h, 8, 0));
    Bytes body = chunk("BODY", planar(w, h, 8, px));
    // The complemented map differs from cmap(16) in every byte, so the result shows which CMAP was
    // kept.
    Bytes other = cmap(256);
    for (uint8_t &b : other)
        b = (uint8_t)~b;
    Bytes oddMap = cmap(15);
    // 46 bytes hold 15 whole entries (45 bytes) plus one byte; that byte must not become a 16th
    // entry.
    oddMap.push_back(0xEE); // 46 bytes: 15 entries and one stray byte

    struct Case {
        const char *what;
        Bytes file;
        uint32_t filled;  // leading entries that must equal `expect`
        Bytes expect;
    } cases[] = {
        {"16 entries fill 0..15", form("ILBM", {head, chunk("CMAP", cmap(16)), body}), 16, cmap(16)},
        {"CMAP after the BODY is used when none came before",
         form("ILBM", {head, body, chunk("CMAP", cmap(16))}), 16, cmap(16)},
        {"the CMAP before the BODY wins", form("ILBM", {head, chunk("CMAP", cmap(16)), body, chunk("CMAP", other)}),
         16, cmap(16)},
        {"a later CMAP before the BODY replaces", form("ILBM", {head, chunk("CMAP", other), chunk("CMAP", cmap(16)), body}),
         256, concat({cmap(16), Bytes(other.begin() + 48, other.end())})},
        {"CMAP right after an odd-length BODY that lacks its pad byte",
         form("ILBM", {head, chunk("BODY", concat({planar(w, h, 8, px), Bytes{0x11}}), -1, false),
                       chunk("CMAP", cmap(16))}),
         16, cmap(16)},
        {"more than 256 entries: the first 256", form("ILBM", {head, chunk("CMAP", cmap(300)), body}), 256, cmap(256)},
        {"stray bytes after whole entries are not copied", form("ILBM", {head, chunk("CMAP", oddMap), body}), 16,
         concat({cmap(15), Bytes{7, 7, 7}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        img.set_name("m.iff");
        // RI_DECODESTREAM is called directly on a palette pre-filled with 7, so entries the
        // decoder never writes can be seen. In the stray-byte case entry 15 must still read 7, 7,
        // 7.
        memset(img.rec.Palette, 7, sizeof(img.rec.Palette));
        // The copy gives a buffer whose data pointer stays valid for the whole call.
        Bytes copy = c.file;
        img.rec.pStream = copy.data();
        img.rec.StreamSize = (uint32_t)copy.size();
        ASSERT_EQ(RI_DECODESTREAM(&img.rec), 1) << err_text();
        // In the "later CMAP replaces" case, entries 0..15 come from the second map and 16..255
        // keep the first map's values.
        EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 3 * c.filled), c.expect);
        if (c.filled < 256) {
            EXPECT_EQ(img.rec.Palette[3 * c.filled], 7) << "entries after the CMAP stay as they were";
        }
        EXPECT_EQ(img.pixels(), px);
    }
}

TEST(Iff, WithoutColourMapIndicesShowAsGreyLevels) {
    Bytes px = test_pixels(16, 2, 4);
    Image img;
    ASSERT_EQ(decode_stream(img, "g.iff", form("ILBM", {chunk("BMHD", bmhd(16, 2, 4, 1)),
                                                         chunk("BODY", packbits(planar(16, 2, 4, px)))})),
              1);
    // Without a CMAP, index k becomes grey level k*17, which spreads 16 levels over 0..255 (15*17
    // = 255). Only the green byte of each entry is checked.
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(img.rec.Palette[3 * k + 1], k * 17) << k;
    EXPECT_EQ(img.pixels(), px);
}

// ---- the ninth plane and the mask plane -------------------------------------

TEST(Iff, NinthAndMaskPlanesAreSkippedWhenTheBodyHoldsThem) {
    const uint32_t w = 24, h = 5;
    Bytes px8 = test_pixels(w, h, 8);
    Bytes px6 = test_pixels(w, h, 6);
    Bytes map = chunk("CMAP", cmap(256));
    // The DPPS chunk is 110 bytes of 1; the expectations depend only on whether the chunk is
    // present.
    Bytes dpps = chunk("DPPS", Bytes(110, 1));
    // Builds an ILBM with the given planes and masking, a 256-entry map, an optional DPPS before
    // the BODY, and a raw or ByteRun1 body.
    auto ilbm = [&](uint32_t planes, uint32_t masking, bool withDpps, const Bytes &raw, uint32_t compression) {
        std::vector<Bytes> chunks{chunk("BMHD", bmhd(w, h, planes, compression, masking)), map};
        if (withDpps)
            chunks.push_back(dpps);
        chunks.push_back(chunk("BODY", compression ? packbits(raw) : raw));
        return form("ILBM", chunks);
    };
    struct Case {
        const char *what;
        Bytes file;
        Bytes expect;
    };
    std::vector<Case> cases;
    for (uint32_t c : {0u, 1u}) {
        // Extra planes come from planar's `stored` argument: 9 stored planes for 8 model a ninth
        // plane, and 7 for 6 model a mask plane. With DPPS and 8 planes, both nine-plane and
        // eight-plane bodies must decode.
        cases.push_back({"8 planes, DPPS, nine planes a row", ilbm(8, 0, true, planar(w, h, 8, px8, 9), c), px8});
        cases.push_back({"8 planes, DPPS, eight planes a row", ilbm(8, 0, true, planar(w, h, 8, px8), c), px8});
        cases.push_back({"6 planes, DPPS: no extra plane", ilbm(6, 0, true, planar(w, h, 6, px6), c), px6});
        cases.push_back({"6 planes with a mask plane", ilbm(6, 1, false, planar(w, h, 6, px6, 7), c), px6});
        cases.push_back({"8 planes, mask and DPPS", ilbm(8, 1, true, planar(w, h, 8, px8, 9), c), px8});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        ASSERT_EQ(decode_stream(img, "n.iff", c.file), 1) << err_text();
        EXPECT_EQ(img.pixels(), c.expect);
        // BitsPerPixel stays at the header's plane count; neither a ninth plane nor a mask plane
        // raises it.
        EXPECT_EQ(img.rec.BitsPerPixel, c.expect == px8 ? 8u : 6u);
    }
}

TEST(Iff, DppsInAPbmChangesNothing) {
    Bytes px = test_pixels(10, 3, 8);
    Bytes file = form("PBM ", {chunk("BMHD", bmhd(10, 3, 8, 1)), chunk("DPPS", Bytes(4, 0)),
                               chunk("BODY", packbits(chunky(10, 3, px)))});
    Image img;
    // The 4-byte DPPS chunk sits before the BODY, yet a chunky PBM body decodes as if it were
    // absent.
    ASSERT_EQ(decode_stream(img, "p.lbm", file), 1);
    EXPECT_EQ(img.pixels(), px);
}

// ---- errors ----------------------------------------------------------------

TEST(Iff, FailuresSayWhy) {
    Bytes px = test_pixels(16, 2, 4);
    Bytes body = chunk("BODY", planar(16, 2, 4, px));
    // The cases cover bad form types, compression 2, a missing BODY, a BODY before BMHD or before
    // the FORM, plane counts outside 1..8 and 24, and a 24-plane PBM. They also cover zero width
    // and sizes too large to allocate: 65535*65535 is just under 2^32 bytes, three times that for
    // deep.
    struct Case {
        const char *what;
        Bytes file;
        const char *message;
    } cases[] = {
        {"form type ACBM", form("ACBM", {chunk("BMHD", bmhd(16, 2, 4, 0)), body}), "Unsupported planar type"},
        {"compression 2", form("ILBM", {chunk("BMHD", bmhd(16, 2, 4, 2)), body}),
         "Unknown/unsupported encoding scheme"},
        {"no BODY", form("ILBM", {chunk("BMHD", bmhd(16, 2, 4, 0)), chunk("CMAP", cmap(16))}),
         "No recognized info in IFF file"},
        {"empty file", {}, "No recognized info in IFF file"},
        {"not IFF at all", Bytes(40, 'x'), "No recognized info in IFF file"},
        {"BODY before BMHD", form("ILBM", {body, chunk("BMHD", bmhd(16, 2, 4, 0))}),
         "BODY chunk without a BMHD chunk before it"},
        {"BODY before the FORM", concat({body, form("ILBM", {chunk("BMHD", bmhd(16, 2, 4, 0))})}),
         "Unsupported planar type"},
        {"BMHD and BODY without a FORM", concat({chunk("BMHD", bmhd(16, 2, 4, 0)), body}), "Unsupported planar type"},
        {"12 planes", form("ILBM", {chunk("BMHD", bmhd(16, 2, 12, 0)), body}),
         "Only 1 to 8 or 24 bitplanes are supported"},
        {"32 planes", form("ILBM", {chunk("BMHD", bmhd(16, 2, 32, 0)), body}),
         "Only 1 to 8 or 24 bitplanes are supported"},
        {"0 planes", form("ILBM", {chunk("BMHD", bmhd(16, 2, 0, 0)), body}),
         "Only 1 to 8 or 24 bitplanes are supported"},
        {"24-plane PBM", form("PBM ", {chunk("BMHD", bmhd(16, 2, 24, 0)), body}),
         "Only 1 to 8 or 24 bitplanes are supported"},
        {"width 0", form("ILBM", {chunk("BMHD", bmhd(0, 2, 4, 0)), body}), "Image has no pixels (width or height 0)"},
        {"65535 x 65535 x 8", form("ILBM", {chunk("BMHD", bmhd(65535, 65535, 8, 1)), body}),
         "Couldn't alloc bitmap memory"},
        {"65535 x 65535 deep", form("ILBM", {chunk("BMHD", bmhd(65535, 65535, 24, 0)), body}),
         "Couldn't alloc bitmap memory"},
    };
    // Every message starts with the decoder name decode_IFF.
    for (const Case &c : cases)
        EXPECT_EQ(decode_error(c.file), std::string("decode_IFF: ") + c.message) << c.what;
}

TEST(Iff, LyingLengthsDecodeWhatIsThere) {
    const uint32_t w = 32, h = 4;
    Bytes px = test_pixels(w, h, 8);
    Bytes raw = planar(w, h, 8, px);
    Bytes packed = packbits(raw);
    struct Case {
        const char *what;
        Bytes file;
        uint32_t rowsKept; // rows that must come out right
    } cases[] = {
        {"BODY length far beyond the end",
         form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 0)), chunk("BODY", raw, 0x7FFFFFF0)}), h},
        {"BODY length 0xFFFFFFFF, compressed",
         form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 1)), chunk("BODY", packed, 0xFFFFFFFF)}), h},
        {"uncompressed BODY with half the rows",
         form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 0)), chunk("BODY", Bytes(raw.begin(), raw.begin() + 64))}), 2},
        {"CMAP after the BODY with a length beyond the end",
         form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 0)), chunk("BODY", raw), chunk("CMAP", cmap(2), 0xFFFFFFFE)}), h},
    };
    // Lengths past the end are clipped to the bytes present. At 32x4 with 8 planes a row is 8
    // planes of 4 bytes, 32 bytes, so the 64-byte BODY holds exactly rows 0 and 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        ASSERT_EQ(decode_stream(img, "l.iff", c.file), 1) << err_text();
        Bytes got = img.pixels();
        EXPECT_EQ(Bytes(got.begin(), got.begin() + c.rowsKept * w), Bytes(px.begin(), px.begin() + c.rowsKept * w));
        // Rows the BODY never reached must stay zero.
        for (size_t i = c.rowsKept * w; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << "missing rows stay zero, pixel " << i;
    }
}

// Every prefix of each fixture decodes or fails with a message (the
// sanitizer build checks that no prefix reads or writes out of bounds).
TEST(Iff, TruncatedFilesDecodeWhatIsThereOrFail) {
    const uint32_t w = 40, h = 6;
    Bytes px8 = test_pixels(w, h, 8);
    Bytes rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (uint8_t)(i * 5);
    // The fixtures cover raw and ByteRun1 planar bodies, an odd-width (41) PBM with pad bytes, a
    // deep ByteRun1 body, and a DPPS file whose rows hold a ninth plane.
    std::vector<Bytes> fixtures = {
        picture_file('I', w, h, 5, 0, test_pixels(w, h, 5)),
        picture_file('I', w, h, 8, 1, px8),
        picture_file('P', w + 1, h, 8, 0, test_pixels(w + 1, h, 8)),
        picture_file('P', w + 1, h, 8, 1, test_pixels(w + 1, h, 8)),
        form("ILBM", {chunk("BMHD", bmhd(w, h, 24, 1)), chunk("BODY", packbits(planar24(w, h, rgb)))}),
        form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 1, 0)), chunk("DPPS", Bytes(8, 0)),
                      chunk("BODY", packbits(planar(w, h, 8, px8, 9)))}),
    };
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const Bytes &file = fixtures[f];
        // The file is cut at every length from 0 to its full size. A failing length must name
        // decode_IFF, give a message and leave no bitmap; a succeeding one must leave a bitmap.
        for (size_t len = 0; len <= file.size(); ++len) {
            Image img;
            if (decode_stream(img, "t.iff", Bytes(file.begin(), file.begin() + (long)len)) == 0) {
                EXPECT_EQ(err_name(), "decode_IFF");
                EXPECT_FALSE(err_text().empty());
                EXPECT_EQ(img.rec.pBitmap, nullptr);
            } else {
                ASSERT_NE(img.rec.pBitmap, nullptr) << "fixture " << f << " length " << len;
            }
        }
    }
}

// Bytes of the headers and lengths changed at random (a fixed sequence):
// every variant decodes or fails with a message, within bounds.
TEST(Iff, DamagedHeadersNeverEscapeTheirBuffers) {
    const uint32_t w = 24, h = 5;
    const Bytes base = form("ILBM", {chunk("BMHD", bmhd(w, h, 8, 1)), chunk("CMAP", cmap(256)),
                                     chunk("DPPS", Bytes(8, 0)), chunk("BODY", packbits(planar(w, h, 8, test_pixels(w, h, 8))))});
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run damages the same bytes. The
    // low 8 bits are dropped as the least random.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 3000; ++round) {
        Bytes file = base;
        for (int k = 0, n = 1 + (int)(next() % 4); k < n; ++k) {
            size_t at = next() % 64; // the FORM, BMHD and the start of CMAP
            if (round % 3 == 0)
                at = 40 + 768 + next() % 40; // around the DPPS and BODY headers
            if (at < file.size())
                file[at] = (uint8_t)next();
        }
        Image img;
        // Success is accepted as is; only a failure's source name is checked.
        if (decode_stream(img, "d.iff", file) == 0) {
            ASSERT_EQ(err_name(), "decode_IFF") << round;
        }
    }
}

// ---- progress --------------------------------------------------------------

TEST(Iff, ReportsDecompressingThenConvertingWithPercents) {
    const uint32_t h = 40;
    Image img;
    g_log.reset();
    // 16x40 with 2 planes and ByteRun1 needs both an unpack step and a planar-to-index conversion
    // step.
    ASSERT_EQ(decode_stream(img, "p.iff", picture_file('I', 16, h, 2, 1, test_pixels(16, h, 2))), 1);
    EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Decompressing", "Converting"}));
    // Before rows 14 and 30: (y + 1) * 100 / 40.
    EXPECT_EQ(g_log.percents, (std::vector<uint32_t>{37, 77}));

    Image chunkyImg;
    g_log.reset();
    ASSERT_EQ(decode_stream(chunkyImg, "p.lbm", picture_file('P', 16, h, 8, 0, test_pixels(16, h, 8))), 1);
    // An uncompressed PBM needs neither step, so no progress titles are reported.
    EXPECT_TRUE(g_log.titles.empty());
}

// ---- header reader ---------------------------------------------------------

TEST(Iff, InfoReadsTheFixedOffsets) {
    // RI_INFO reads width, height and planes at fixed offsets, as if BMHD were the first chunk. In
    // the "BMHD not first" case the CMAP data sits there: bytes 1,2 give width 258, bytes 0,3 give
    // height 3, and data byte 8 gives 6 planes.
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        bool ok;
        uint32_t width, height, bits;
    } cases[] = {
        {"ILBM", picture_file('I', 100, 7, 5, 1, test_pixels(100, 7, 5)), true, 100, 7, 5},
        {"PBM", picture_file('P', 33, 2, 8, 0, test_pixels(33, 2, 8)), true, 33, 2, 8},
        {"deep", form("ILBM", {chunk("BMHD", bmhd(300, 200, 24, 1))}), true, 300, 200, 24},
        {"BMHD not first: the fixed offsets all the same",
         form("ILBM", {chunk("CMAP", Bytes{1, 2, 0, 3, 0, 0, 0, 0, 6, 0, 0, 0}), chunk("BMHD", bmhd(16, 2, 4, 0))}),
         true, 258, 3, 6},
        {"compression 2", form("ILBM", {chunk("BMHD", bmhd(16, 2, 4, 2))}), false, 0, 0, 0},
        {"form type ACBM", form("ACBM", {chunk("BMHD", bmhd(16, 2, 4, 0))}), false, 0, 0, 0},
        {"not FORM", Bytes(40, 0), false, 0, 0, 0},
        {"too short", Bytes{'F', 'O', 'R', 'M'}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("info.lbm");
        write_file(path, c.file);
        RI_FILEINFO info{};
        info.pFileName = path.c_str();
        // The engine is initialised before each RI_INFO call, after the file for that case is
        // written to the same path.
        init_engine();
        ASSERT_EQ(RI_INFO(&info), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
            EXPECT_EQ(info.BitsPerPixel, c.bits);
        } else {
            // Every rejected header gives the same general message, whatever the reason.
            EXPECT_EQ(err_text(), "Corrupt or unsupported file");
        }
    }
}

// ---- independent tools -----------------------------------------------------

// A netpbm picture as R, G, B samples of maxval 255.
Bytes scaled_rgb(const Pnm &p) {
    Bytes out(p.data.size());
    // Rescales each sample by v*255/maxval with integer division; for maxval 15, sample 7 gives
    // 1785/15 = 119.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (uint8_t)(p.data[i] * 255u / p.maxval);
    return out;
}

TEST(IffTools, PpmtoilbmPicturesMatchIlbmtoppm) {
    PX_REQUIRE_TOOL("ppmtoilbm");
    PX_REQUIRE_TOOL("ilbmtoppm");
    TempDir dir;
    const uint32_t w = 53, h = 11;
    Bytes rgb(w * h * 3);
    for (uint32_t i = 0; i < w * h; ++i) {
        // Each colour k covers three adjacent columns and changes by 5 per row, so rows hold runs
        // for ByteRun1.
        uint32_t k = ((i % w) / 3 + (i / w) * 5) % 200; // up to 200 colours
        rgb[3 * i] = (uint8_t)(k * 7);
        rgb[3 * i + 1] = (uint8_t)(255 - k);
        rgb[3 * i + 2] = (uint8_t)(k * 29);
    }
    write_pnm(dir.file("in.ppm"), w, h, 3, rgb);
    // A raw P4 header for 53x11, then 7 bytes per row (53 bits round up to 56), each byte 0x0F.
    write_file(dir.file("mask.pbm"), concat({Bytes{'P', '4', ' ', '5', '3', ' ', '1', '1', '\n'}, Bytes(7 * 11, 0x0F)}));
    // pnmquant makes pictures of few colours for the small plane counts.
    ASSERT_EQ(run("cd " + shq(dir.path) +
                  " && pnmquant 4 in.ppm > q4.ppm 2>/dev/null && pnmquant 16 in.ppm > q16.ppm 2>/dev/null"),
              0);
    const std::pair<const char *, uint32_t> runs[] = {
        {"-fixplanes 8 -compress in.ppm", 8},
        {"-fixplanes 8 -nocompress in.ppm", 8},
        {"-maxplanes 8 -compress in.ppm", 7}, // 68 colours
        {"-fixplanes 8 -compress -maskfile mask.pbm in.ppm", 8},
        {"-compress in.ppm", 24}, // more than 32 colours: a deep ILBM
        {"-nocompress in.ppm", 24},
        {"-fixplanes 2 -compress q4.ppm", 2},
        {"-fixplanes 4 -nocompress q16.ppm", 4},
        {"-fixplanes 5 -compress q16.ppm", 5},
        {"-fixplanes 5 -compress -maskfile mask.pbm q16.ppm", 5},
    };
    // Each run writes x.iff with ppmtoilbm and converts it back with ilbmtoppm. Then the plane
    // count and the RGB this decoder produces are compared with the reference.
    for (const auto &[args, planes] : runs) {
        SCOPED_TRACE(args);
        std::string iff = dir.file("x.iff"), ref = dir.file("x.ppm");
        ASSERT_EQ(run("cd " + shq(dir.path) + " && ppmtoilbm " + std::string(args) + " > x.iff 2>/dev/null"), 0);
        ASSERT_EQ(run("ilbmtoppm " + shq(iff) + " > " + shq(ref) + " 2>/dev/null"), 0);
        Pnm expect;
        ASSERT_TRUE(read_pnm(ref, expect));
        Image img;
        ASSERT_TRUE(decode_file(img, iff)) << err_text();
        EXPECT_EQ(img.rec.BitsPerPixel, planes);
        EXPECT_EQ(img.rgb(), scaled_rgb(expect));
    }
}

TEST(IffTools, PxconvRawWritesTheIndices) {
    PX_REQUIRE_TOOL("ppmtoilbm");
    TempDir dir;
    Bytes grey(20 * 3);
    // The grey values cycle 0, 80, 160, 240, so a 2-plane ILBM can hold the four levels as four
    // palette indices.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = (uint8_t)((i % 4) * 80);
    write_pnm(dir.file("in.pgm"), 20, 3, 1, grey);
    ASSERT_EQ(run("cd " + shq(dir.path) + " && pgmtoppm white in.pgm | ppmtoilbm -fixplanes 2 > a.lbm 2>/dev/null"), 0);
    ASSERT_EQ(run(shq(pxconv()) + " convert --raw " + shq(dir.file("a.lbm")) + " " + shq(dir.file("o.pgm"))), 0);
    Pnm out;
    ASSERT_TRUE(read_pnm(dir.file("o.pgm"), out));
    EXPECT_EQ(out.width, 20u);
    EXPECT_EQ(out.height, 3u);
    // Raw output must hold palette indices, not colours: four distinct values, none above 3.
    std::set<uint8_t> values(out.data.begin(), out.data.end());
    EXPECT_EQ(values.size(), 4u);
    EXPECT_LE(*values.rbegin(), 3);
}

// ---- real files ------------------------------------------------------------

// Offset of the first occurrence of a chunk identifier, or the size.
size_t find_id(const Bytes &file, const char *id) {
    // Scans every byte offset, not only chunk boundaries, and returns the file size when the
    // identifier never occurs.
    for (size_t i = 0; i + 4 <= file.size(); ++i)
        if (memcmp(&file[i], id, 4) == 0)
            return i;
    return file.size();
}

// The indices of a real file as the independent readers give them: ilbmtoppm
// with the colour map and the display mode ignored writes each index as a
// grey level; where it refuses a file, FFmpeg's palette output.
bool reference_indices(const TempDir &dir, const std::string &path, uint32_t width, uint32_t height, Bytes &out) {
    std::string ref = dir.file("ref.ppm");
    // Ignoring CAMG and CMAP makes ilbmtoppm write each index as a grey level, so the red sample
    // of each pixel is its index.
    if (run("ilbmtoppm -ignore CAMG -ignore CMAP " + shq(path) + " > " + shq(ref) + " 2>/dev/null") == 0) {
        Pnm p;
        if (!read_pnm(ref, p))
            return false;
        out.clear();
        for (size_t i = 0; i < p.data.size(); i += 3)
            out.push_back(p.data[i]);
        return true;
    }
    std::string raw;
    if (run("ffmpeg -v error -i " + shq(path) + " -f rawvideo -pix_fmt pal8 - 2>/dev/null", &raw) != 0)
        return false;
    // The pal8 output starts with width*height index bytes; any shorter output is treated as no
    // reference.
    if (raw.size() < (size_t)width * height)
        return false;
    out.assign(raw.begin(), raw.begin() + (long)width * height);
    return true;
}

TEST(IffReal, SamplesDecodeToWhatTheIndependentReadersShow) {
    PX_REQUIRE_SHARED();
    PX_REQUIRE_TOOL("ilbmtoppm");
    PX_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    std::string real = shared_dir() + "/corpus/real/";
    int files = 0;
    for (const std::string &name : real_files({"ilbm-", "pbm-"})) {
        if (name == "ilbm-004.iff")
            continue; // checked below: no independent reader shows it right
        SCOPED_TRACE(name);
        ++files;
        Image img;
        ASSERT_TRUE(decode_file(img, real + name)) << err_text();
        expect_info_matches(real + name, img);
        Bytes expect;
        ASSERT_TRUE(reference_indices(dir, real + name, img.rec.Width, img.rec.Height, expect));
        EXPECT_EQ(img.pixels(), expect);

        // Colours: the colour map, also one after the BODY, as FFmpeg reads
        // it; without one, ilbmtoppm's grey levels.  Display modes are not
        // interpreted: hold-and-modify pictures are left out, and of an
        // extra-half-brite picture only the stored colours 0..31 are
        // compared (FFmpeg computes 32..63 as halves; we show the file's).
        Bytes file = read_file(real + name);
        size_t camg = find_id(file, "CAMG");
        // The CAMG mode is the 4 bytes after the chunk's 8-byte header. Bit 0x800 marks
        // hold-and-modify, which is skipped, and bit 0x80 marks extra-half-brite, where only
        // entries 0..31 are stored.
        uint32_t mode = camg + 12 <= file.size() ? load_u32be(&file[camg + 8]) : 0;
        if (mode & 0x800)
            continue;
        uint32_t stored = mode & 0x80 ? 32 : 256;
        size_t map = find_id(file, "CMAP");
        if (map < file.size()) {
            // Several samples lack the pad byte after their odd-length BODY,
            // so that the CMAP after it starts at an odd offset; we find it
            // there, FFmpeg reads it once the pad byte is put in.
            std::string source = real + name;
            // An odd CMAP offset means the BODY before it lacks its pad byte. A zero is inserted
            // and a padded copy is written for FFmpeg to read.
            if (map & 1) {
                file.insert(file.begin() + (long)map, 0);
                source = dir.file("padded.iff");
                write_file(source, file);
            }
            std::string raw;
            ASSERT_EQ(run("ffmpeg -v error -i " + shq(source) + " -f rawvideo -pix_fmt pal8 - 2>/dev/null", &raw), 0);
            // After the indices FFmpeg writes 256 palette entries of 4 bytes each, B, G, R, A,
            // hence the extra 1024 bytes.
            ASSERT_EQ(raw.size(), expect.size() + 1024);
            const uint8_t *bgra = reinterpret_cast<const uint8_t *>(raw.data()) + expect.size();
            // Only indices that occur in the picture are compared; each FFmpeg entry is reordered
            // from B, G, R to R, G, B.
            for (uint32_t v : std::set<uint8_t>(expect.begin(), expect.end())) {
                if (v < stored) {
                    EXPECT_EQ(Bytes(img.rec.Palette + 3 * v, img.rec.Palette + 3 * v + 3),
                              (Bytes{bgra[4 * v + 2], bgra[4 * v + 1], bgra[4 * v]}))
                        << "entry " << v;
                }
            }
        } else {
            std::string ref = dir.file("c.ppm");
            ASSERT_EQ(run("ilbmtoppm " + shq(real + name) + " > " + shq(ref) + " 2>/dev/null"), 0);
            Pnm grey;
            ASSERT_TRUE(read_pnm(ref, grey));
            // With no CMAP the whole picture must match ilbmtoppm's grey output, rescaled to
            // 0..255.
            EXPECT_EQ(img.rgb(), scaled_rgb(grey));
        }
    }
    // At least 40 samples must have been checked, so an empty or misplaced corpus does not pass
    // silently.
    EXPECT_GE(files, 40) << "ilbm-* and pbm-* samples expected in " << real;
}

// rgb8c.ilbm: ByteRun1 runs cross row boundaries; ilbmtoppm refuses the file
// and FFmpeg, which unpacks row by row, shows noise.  The picture is four
// labelled squares: red, green, blue and a black-to-yellow ramp.
TEST(IffReal, RunsAcrossRowsDecodeTheWholePicture) {
    PX_REQUIRE_SHARED();
    std::string path = shared_dir() + "/corpus/real/ilbm-004.iff";
    Image img;
    ASSERT_TRUE(decode_file(img, path)) << err_text();
    ASSERT_EQ(img.rec.Width, 199u);
    ASSERT_EQ(img.rec.Height, 199u);
    auto colour = [&](uint32_t x, uint32_t y) {
        // Reads the index at row y, column x of the bitmap, using LineWidth as the row stride, and
        // returns its palette entry.
        const uint8_t *e = img.rec.Palette + 3 * img.rec.pBitmap[y * img.rec.LineWidth + x];
        return Bytes(e, e + 3);
    };
    EXPECT_EQ(colour(10, 10), (Bytes{255, 0, 0}));
    EXPECT_EQ(colour(190, 10), (Bytes{0, 255, 0}));
    EXPECT_EQ(colour(10, 190), (Bytes{0, 0, 255}));
    EXPECT_EQ(colour(105, 105), (Bytes{0, 0, 0}));
    // The black-to-yellow ramp should be near yellow at its far corner: high red and green, low
    // blue.
    Bytes corner = colour(197, 197);
    EXPECT_GT(corner[0], 200);
    EXPECT_GT(corner[1], 200);
    EXPECT_LT(corner[2], 60);
}

} // namespace
