// GIF: signature and version warning, colour tables, comments, interlace,
// the LZW decoder's cases (clear codes, the code being defined, the full
// table, streams without a clear code, codes beyond the table), the header
// reader, bad input, and cross-checks against netpbm, ImageMagick and Pillow.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/bmpgif_util.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {


// Variable-length codes packed least significant bit first.
struct CodeWriter {
    // Finished bytes, least significant bits first.
    Bytes bytes;
    // `acc` holds the bits not yet written out, and `bits` counts them, always below 8 between
    // calls.
    uint64_t acc = 0;
    uint32_t bits = 0;
    // The code is placed above the pending bits, and each full byte is flushed from the bottom.
    // `code` must be below 2^size, or it would spill into later codes. For example, put(4, 3) then
    // put(1, 3) leaves acc = 4 | 1 << 3 = 12 with 6 bits pending.
    void put(uint32_t code, uint32_t size) {
        acc |= (uint64_t)code << bits;
        bits += size;
        while (bits >= 8) {
            bytes.push_back((uint8_t)acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    // A partial last byte is written with its high bits zero.
    Bytes finish() {
        if (bits > 0)
            bytes.push_back((uint8_t)acc);
        acc = 0;
        bits = 0;
        return bytes;
    }
};

// Codes given with their sizes, for hand-made streams.
Bytes pack_codes(const std::vector<std::pair<uint32_t, uint32_t>> &codes) {
    CodeWriter w;
    for (const auto &[code, size] : codes)
        w.put(code, size);
    return w.finish();
}

// A GIF LZW encoder that tracks the decoder's table to choose code sizes.
// With `clearFirst` false the stream starts without a clear code; with
// `clearWhenFull` false a full table is kept (no clear code after 4096).
Bytes lzw_encode(const Bytes &px, uint32_t minCodeSize, bool clearFirst = true, bool clearWhenFull = true) {
    // For a minimum code size of 2, the clear code is 4, the end code is 5 and the first free code
    // is 6.
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    CodeWriter out;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    // `next` is the encoder's next dictionary code. `decoderNext` mirrors the decoder's table,
    // which gains no entry for the first code after a clear. The code size grows when the
    // decoder's table passes 2^size − 1.
    uint32_t size = minCodeSize + 1, decoderNext = clear + 2, next = clear + 2;
    bool first = true;
    auto reset = [&] {
        dict.clear();
        size = minCodeSize + 1;
        decoderNext = next = clear + 2;
        first = true;
    };
    auto emit = [&](uint32_t code) {
        out.put(code, size);
        // With size 3 after a clear, the first code adds nothing and the second takes decoderNext
        // to 7. The third takes it to 8 > 7, so every later code, the end code included, is 4
        // bits. The count stops at 4096 and the size at 12.
        if (!first && decoderNext < 4096 && ++decoderNext > (1u << size) - 1 && size < 12)
            ++size;
        first = false;
    };
    if (clearFirst)
        out.put(clear, size);
    // With no pixels the stream is an optional clear code followed by the end code.
    if (px.empty()) {
        out.put(end, size);
        return out.finish();
    }
    // `w` is the code of the longest string matched so far; a single pixel is its own root code.
    uint32_t w = px[0];
    for (size_t i = 1; i < px.size(); ++i) {
        // Greedy matching: the dictionary maps a prefix code plus a next byte to the code of the
        // longer string.
        auto it = dict.find({w, px[i]});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        emit(w);
        // New entries stop at code 4095. Without `clearWhenFull` the full table stays in use and
        // no further strings are added.
        if (next < 4096)
            dict[{w, px[i]}] = next++;
        else if (clearWhenFull) {
            // The clear code goes out at the current width, before reset() shrinks it back to
            // minCodeSize + 1.
            out.put(clear, size);
            reset();
        }
        w = px[i];
    }
    // The string still being matched is written before the end code.
    emit(w);
    out.put(end, size);
    return out.finish();
}

// Sub-blocks of at most 255 bytes and the terminator.
Bytes sub_blocks(const Bytes &data, size_t blockSize = 255) {
    Bytes out;
    // Every block is preceded by its length byte, and a zero length byte ends the list. For
    // example, 600 bytes become blocks of 255, 255 and 90, then 0, and empty data gives only the
    // 0.
    for (size_t i = 0; i < data.size(); i += blockSize) {
        size_t n = std::min(blockSize, data.size() - i);
        out.push_back((uint8_t)n);
        out.insert(out.end(), data.begin() + (ptrdiff_t)i, data.begin() + (ptrdiff_t)(i + n));
    }
    out.push_back(0);
    return out;
}

// Colour table of 2^bits entries, entry i = (i, 255 - i, 3i) shifted by `tint`.
Bytes colour_table(uint32_t bits, uint8_t tint = 0) {
    Bytes t;
    // The byte casts wrap at 256, so with 8 bits entry 100 is (100, 155, 44).
    for (uint32_t i = 0; i < (1u << bits); ++i) {
        t.push_back((uint8_t)(i + tint));
        t.push_back((uint8_t)(255 - i));
        t.push_back((uint8_t)(3 * i));
    }
    return t;
}

// Describes a one-image GIF file: a 4 × 3 screen with a 4-colour global table and LZW codes of
// minimum size 2, unless changed. `pixels` are in the order stored in the file, so for an
// interlaced image they follow the passes.
struct GifSpec {
    std::string signature = "GIF89a";
    uint16_t width = 4, height = 3;
    uint32_t globalBits = 2;  // 0: no global table
    uint32_t localBits = 0;   // 0: no local table
    bool interlaced = false;
    uint16_t imageWidth = 0, imageHeight = 0; // 0: the screen's
    uint16_t left = 0, top = 0;
    std::vector<Bytes> extensions;            // whole blocks, 0x21 first
    uint32_t minCodeSize = 2;
    Bytes codes;              // the LZW stream; empty: the pixels encoded
    Bytes pixels;             // stored order
};

Bytes make_gif(const GifSpec &s) {
    Bytes f(s.signature.begin(), s.signature.end());
    put16le(f, s.width);
    put16le(f, s.height);
    // Packed field: bit 7 marks a global table, and the low three bits are its size minus one, so
    // the table holds 2^globalBits entries. For example, globalBits 2 gives 0x81.
    f.push_back(s.globalBits ? (uint8_t)(0x80 | (s.globalBits - 1)) : 0);
    // Background colour index and aspect ratio, both zero.
    f.push_back(0);
    f.push_back(0);
    if (s.globalBits) {
        Bytes t = colour_table(s.globalBits);
        f.insert(f.end(), t.begin(), t.end());
    }
    for (const Bytes &e : s.extensions)
        f.insert(f.end(), e.begin(), e.end());
    // Image separator, then left, top, width and height.
    f.push_back(0x2C);
    put16le(f, s.left);
    put16le(f, s.top);
    put16le(f, s.imageWidth ? s.imageWidth : s.width);
    put16le(f, s.imageHeight ? s.imageHeight : s.height);
    // Bit 7 marks a local table with the same size rule as the global one, and bit 6 marks
    // interlace.
    f.push_back((uint8_t)((s.localBits ? 0x80 | (s.localBits - 1) : 0) | (s.interlaced ? 0x40 : 0)));
    if (s.localBits) {
        Bytes t = colour_table(s.localBits, 100);
        f.insert(f.end(), t.begin(), t.end());
    }
    // The minimum code size byte comes before the sub-blocks of LZW data, and 0x3B ends the file.
    f.push_back((uint8_t)s.minCodeSize);
    Bytes data = s.codes.empty() ? lzw_encode(s.pixels, s.minCodeSize) : s.codes;
    Bytes blocks = sub_blocks(data);
    f.insert(f.end(), blocks.begin(), blocks.end());
    f.push_back(0x3B);
    return f;
}

Bytes comment_block(const std::vector<std::string> &parts) {
    // Extension introducer and comment label. Each part becomes one sub-block, so an empty list
    // gives a comment with no data.
    Bytes b = {0x21, 0xFE};
    for (const std::string &p : parts) {
        b.push_back((uint8_t)p.size());
        b.insert(b.end(), p.begin(), p.end());
    }
    b.push_back(0);
    return b;
}

// A repeatable pattern of values below `levels`. For example, with 4 levels the first six values
// are 0, 3, 2, 1, 0, 0.
Bytes ramp(size_t n, uint32_t levels) {
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back((uint8_t)((i * 7 + i / 5) % levels));
    return b;
}

// Decodes from memory under a fixed .gif name and returns decode_stream's result, which the tests
// expect to be 1 or 0.
int32_t decode(Image &img, const Bytes &data) { return decode_stream(img, "t.gif", data); }

} // namespace

// ------------------------------------------------------------ header

TEST(GifHeader, SignatureAndVersionWarning) {
    struct Case {
        std::string signature;
        bool decodes, warns;
    } cases[] = {
        {"GIF89a", true, false}, {"GIF87a", true, false}, {"GIF90a", true, true},
        {"GIF8xa", true, true},  {"GIF88a", true, true},  {"JIF89a", false, false},
        {"GI", false, false},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.signature = c.signature;
        s.pixels = ramp(12, 4);
        Image img;
        g_log.reset();
        // Signatures under three characters are given as bare bytes to exercise the short read.
        // All others are full files that differ only in the signature. Any signature starting with
        // "GIF" decodes, and a version other than 87a or 89a adds one warning.
        Bytes file = c.signature.size() < 3 ? Bytes(c.signature.begin(), c.signature.end()) : make_gif(s);
        EXPECT_EQ(decode(img, file), c.decodes ? 1 : 0) << c.signature;
        if (c.decodes)
            EXPECT_EQ(img.pixels(), s.pixels) << c.signature;
        else
            EXPECT_EQ(err_text(), "Not a GIF file") << c.signature;
        std::vector<std::string> expected;
        if (c.warns)
            expected.push_back("Attention!|Warning! unexpected GIF version number");
        // An empty expected list asserts that nothing at all was logged.
        EXPECT_EQ(g_log.messages, expected) << c.signature;
    }
}

TEST(GifHeader, ColourTablesAndGeometry) {
    struct Case {
        const char *what;
        uint32_t globalBits, localBits;
        uint16_t imageWidth, imageHeight;
        uint32_t bits, width, height;
        // The local table is built with tint 100, so entry 1 reads 101 instead of 1.
        uint8_t tint; // 100: the local table
        uint16_t left = 0, top = 0;
    } cases[] = {
        {"global table only", 2, 0, 0, 0, 2, 4, 3, 0},
        {"a local table replaces the global one", 2, 3, 0, 0, 3, 4, 3, 100},
        {"local table without a global one", 0, 1, 0, 0, 1, 4, 3, 100},
        {"8-bit global table", 8, 0, 0, 0, 8, 4, 3, 0},
        {"the image's size replaces the screen's", 2, 0, 2, 5, 2, 2, 5, 0},
        {"a zero image size keeps the screen's", 2, 0, 0, 2, 2, 4, 2, 0},
        {"the image's position is not used", 2, 0, 0, 0, 2, 4, 3, 0, 7, 9},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.globalBits = c.globalBits;
        s.localBits = c.localBits;
        s.imageWidth = c.imageWidth;
        s.imageHeight = c.imageHeight;
        s.left = c.left;
        s.top = c.top;
        // Pixel values stay below 4 even for deeper tables, because the default minimum code size
        // of 2 has only the roots 0..3. For example, bits 8 still gives a ramp of 4 levels.
        s.pixels = ramp((size_t)c.width * c.height, 1u << std::min(c.bits, 2u));
        Image img;
        g_log.reset();
        ASSERT_EQ(decode(img, make_gif(s)), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.rec.BitsPerPixel, c.bits) << c.what;
        EXPECT_EQ(img.rec.Width, c.width) << c.what;
        EXPECT_EQ(img.rec.Height, c.height) << c.what;
        EXPECT_EQ(img.rec.LineWidth, c.width) << c.what;
        // Colors and BitsPerPixel follow the table in use, which is the local table when there is
        // one.
        EXPECT_EQ(img.rec.Colors, 1u << c.bits) << c.what;
        EXPECT_EQ(img.pixels(), s.pixels) << c.what;
        // Palette[3] and Palette[4] are the red and green of entry 1: 1 + tint and 255 − 1.
        EXPECT_EQ(img.rec.Palette[3], 1 + c.tint) << c.what;
        EXPECT_EQ(img.rec.Palette[4], 254) << c.what;
        // A plain image reports only the decompression step; interlaced images add a second title.
        EXPECT_EQ(g_log.titles, std::vector<std::string>{"Decompressing"}) << c.what;
    }
}

TEST(GifHeader, FirstCommentKeepsItsFirstSubBlock) {
    // A graphic control extension with one 4-byte sub-block and its terminator.
    Bytes graphicControl = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
    // An application extension: an 11-byte identifier block, then a 3-byte data block and the
    // terminator.
    Bytes application = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    struct Case {
        const char *what;
        std::vector<Bytes> extensions;
        const char *comment; // null: none
    } cases[] = {
        {"two sub-blocks: the first only", {comment_block({"Hello, ", "world"})}, "Hello, "},
        {"a second comment is ignored", {comment_block({"first"}), comment_block({"second"})}, "first"},
        {"other extensions are skipped", {graphicControl, application, comment_block({"after"})}, "after"},
        {"an empty comment gives none", {comment_block({})}, nullptr},
        {"no comment", {graphicControl}, nullptr},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.extensions = c.extensions;
        s.pixels = ramp(12, 4);
        Image img;
        ASSERT_EQ(decode(img, make_gif(s)), 1) << c.what << ": " << err_text();
        // A null pointer here means no comment is expected to have been kept.
        if (c.comment) {
            ASSERT_NE(img.rec.pComment, nullptr) << c.what;
            EXPECT_STREQ(img.rec.pComment, c.comment) << c.what;
        } else {
            EXPECT_EQ(img.rec.pComment, nullptr) << c.what;
        }
        EXPECT_EQ(img.pixels(), s.pixels) << c.what;
    }
}

TEST(GifInterlace, StoredRowsGoToTheirPasses) {
    struct Case {
        uint16_t height;
        // GIF passes take rows 0, 8, 16, …, then 4, 12, …, then 2, 6, …, then the odd rows. For
        // example, height 10 stores rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        std::vector<uint32_t> order; // bitmap row of each stored row
    } cases[] = {
        {1, {0}},
        {3, {0, 2, 1}},
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.width = 3;
        s.height = c.height;
        // A 32-entry table and code size 5 let the row numbers up to 16 be root codes.
        s.globalBits = 5;
        s.minCodeSize = 5;
        s.interlaced = true;
        for (uint32_t r = 0; r < c.height; ++r) // stored row r holds the value r
            s.pixels.insert(s.pixels.end(), 3, (uint8_t)r);
        Image img;
        g_log.reset();
        ASSERT_EQ(decode(img, make_gif(s)), 1) << c.height << ": " << err_text();
        for (uint32_t r = 0; r < c.height; ++r)
            EXPECT_EQ(img.row(c.order[r]), Bytes(3, (uint8_t)r)) << c.height << " stored row " << r;
        // Interlaced images report an extra "Uninterlacing" step after decompression.
        EXPECT_EQ(g_log.titles, (std::vector<std::string>{"Decompressing", "Uninterlacing"}));
    }
}

// ------------------------------------------------------------ LZW

TEST(GifLzw, HandMadeStreams) {
    // Minimum code size 2: clear 4, end 5, first free code 6.
    struct Case {
        const char *what;
        uint16_t width, height;
        std::vector<std::pair<uint32_t, uint32_t>> codes;
        // Pixels expected after decoding; any pixel left after the data stops reads 0.
        Bytes expected;
    } cases[] = {
        {"the code being defined: previous string plus its first byte", 6, 1,
         {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}}, {1, 1, 1, 1, 1, 1}},
        {"a stream without a clear code starts with an empty table", 6, 1,
         {{1, 3}, {6, 3}, {7, 3}, {5, 4}}, {1, 1, 1, 1, 1, 1}},
        {"strings of earlier codes", 7, 1,
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {5, 4}}, {1, 2, 1, 2, 2, 1, 0}},
        {"a code beyond the table ends the data", 4, 1, {{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 3}}, {1, 0, 0, 0}},
        {"a first code after a clear that is no root ends the data", 3, 1, {{4, 3}, {6, 3}, {1, 3}}, {0, 0, 0}},
        {"an early end code leaves the rest", 2, 2, {{4, 3}, {3, 3}, {5, 3}, {1, 3}}, {3, 0, 0, 0}},
        {"data ending without an end code", 3, 1, {{4, 3}, {2, 3}}, {2, 0, 0}},
        {"repeated clear codes", 2, 1, {{4, 3}, {4, 3}, {4, 3}, {2, 3}, {3, 3}, {5, 3}}, {2, 3}},
        {"a clear code in the middle resets the table", 4, 1,
         {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {3, 3}, {5, 3}}, {1, 2, 3, 3}},
        {"output stops after width x height pixels", 3, 1,
         {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {7, 4}, {5, 4}}, {1, 1, 1}},
        {"a long string cut at the end of the image", 4, 1,
         {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}}, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.width = c.width;
        s.height = c.height;
        // Hand-packed codes bypass the encoder. In the first case, after the clear, 1 gives [1].
        // Then 6 is the code being defined, the previous string plus its own first byte, [1, 1],
        // and 7 gives [1, 1, 1]: six pixels in all. After three codes the width is 4, so the end
        // code 5 takes 4 bits.
        s.codes = pack_codes(c.codes);
        Image img;
        ASSERT_EQ(decode(img, make_gif(s)), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), c.expected) << c.what;
    }
}

TEST(GifLzw, PixelsAreMaskedToTheTableDepth) {
    GifSpec s;
    s.globalBits = 1; // two colours, but code size 2 has roots 0..3
    s.width = 4;
    s.height = 1;
    // With a 2-entry table, the roots 3, 2, 1 and 0 decode as 1, 0, 1, 0, keeping only the low
    // bit. The fourth code is 4 bits wide because the width grows after three codes.
    s.codes = pack_codes({{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 4}, {5, 4}});
    Image img;
    ASSERT_EQ(decode(img, make_gif(s)), 1) << err_text();
    EXPECT_EQ(img.pixels(), Bytes({1, 0, 1, 0}));
}

TEST(GifLzw, FullTablesWithAndWithoutClearCodesRoundTrip) {
    // 160 x 120 pixels of 256 levels fill the 4096-entry table many times.
    Bytes px;
    uint32_t state = 12345;
    for (int i = 0; i < 160 * 120; ++i) {
        // A fixed linear congruential sequence: every third pixel takes one of 256 levels and the
        // rest one of 6. The repeats fill the table well before the image ends.
        state = state * 1103515245u + 12345u;
        px.push_back((uint8_t)((state >> 16) % (i % 3 == 0 ? 256 : 6)));
    }
    for (bool clearWhenFull : {true, false})
        for (bool interlaced : {false, true}) {
            GifSpec s;
            s.width = 160;
            s.height = 120;
            s.globalBits = 8;
            s.minCodeSize = 8;
            s.interlaced = interlaced;
            // Without clearWhenFull the encoder keeps the full table, so the decoder must run on
            // with no clear code after 4096 entries.
            s.codes = lzw_encode(px, 8, true, clearWhenFull);
            Image img;
            ASSERT_EQ(decode(img, make_gif(s)), 1) << err_text();
            Bytes stored;
            if (!interlaced) {
                stored = img.pixels();
            } else {
                // Rebuilds the stored order by walking the passes from rows 0, 4, 2 and 1 with
                // steps 8, 8, 4 and 2.
                for (uint32_t first : {0u, 4u, 2u, 1u})
                    for (uint32_t y = first; y < 120; y += first == 0 ? 8 : 2 * first) {
                        Bytes r = img.row(y);
                        stored.insert(stored.end(), r.begin(), r.end());
                    }
            }
            EXPECT_EQ(stored, px) << "clear when full " << clearWhenFull << ", interlaced " << interlaced;
        }
}

// ------------------------------------------------------------ failures

TEST(GifErrors, MessagesForFilesThatAreRefused) {
    auto with = [](auto change) {
        GifSpec s;
        s.pixels = ramp(12, 4);
        change(s);
        return make_gif(s);
    };
    // A 1 × 1 screen with no global table, followed directly by the trailer.
    Bytes trailerFirst = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
    // A comment sub-block that claims 5 bytes but is cut off after 2.
    Bytes endsInExtension = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 5, 'a', 'b'};
    // A zero byte where a block introducer is expected.
    Bytes strayByte = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x00, 0x2C};
    struct Case {
        const char *what;
        Bytes data;
        const char *text;
    } cases[] = {
        {"empty", {}, "Not a GIF file"},
        {"other signature", {'P', 'N', 'G', '8', '9', 'a'}, "Not a GIF file"},
        {"signature only", {'G', 'I', 'F'}, "No image found"},
        {"trailer before any image", trailerFirst, "No image found"},
        {"data ending inside an extension", endsInExtension, "No image found"},
        {"a stray byte between blocks", strayByte, "Corrupt file"},
        {"no colour table at all", with([](GifSpec &s) { s.globalBits = 0; }), "No color table"},
        {"zero size", with([](GifSpec &s) { s.width = 0, s.height = 0; }), "Couldn't alloc bitmap memory"},
        {"zero height", with([](GifSpec &s) { s.height = 0; }), "Couldn't alloc bitmap memory"},
        {"minimum code size 12", with([](GifSpec &s) { s.minCodeSize = 12, s.codes = {0}; }), "Corrupt file"},
    };
    for (const Case &c : cases) {
        Image img;
        EXPECT_EQ(decode(img, c.data), 0) << c.what;
        EXPECT_EQ(err_name(), "decode_GIF") << c.what;
        EXPECT_EQ(err_text(), c.text) << c.what;
        // A refused file must not leave a bitmap behind.
        EXPECT_EQ(img.rec.pBitmap, nullptr) << c.what;
    }
}

TEST(GifBadInput, LyingTablesAndShortDataDecodeWhatIsThere) {
    // A colour table that the data cut short keeps what is there.
    GifSpec s;
    s.globalBits = 8;
    s.minCodeSize = 8;
    s.width = 300;
    s.height = 200;
    s.pixels = ramp(300 * 200, 256);
    Bytes file = make_gif(s);
    // The 13-byte header plus 100 of the 256 table entries, so the file ends inside the global
    // table.
    Bytes header(file.begin(), file.begin() + 13 + 3 * 100);
    Image a;
    EXPECT_EQ(decode(a, header), 0);
    EXPECT_EQ(err_text(), "No image found");

    // Image data cut in the middle: the rows decoded so far, zeros after.
    Bytes cut(file.begin(), file.begin() + (ptrdiff_t)(file.size() / 2));
    Image b;
    ASSERT_EQ(decode(b, cut), 1) << err_text();
    Bytes px = b.pixels();
    size_t good = 0;
    // Counts the leading pixels that match the source. At least 1000 must match, and everything
    // from 16 pixels past the first mismatch must be zero.
    while (good < px.size() && px[good] == s.pixels[good])
        ++good;
    EXPECT_GT(good, 1000u);
    EXPECT_EQ(Bytes(px.begin() + (ptrdiff_t)good + 16, px.end()), Bytes(px.size() - good - 16, 0));

    // A screen of 65535 x 65535 with a tiny image inside: the image's size.
    GifSpec big;
    big.width = 65535;
    big.height = 65535;
    big.imageWidth = 2;
    big.imageHeight = 2;
    big.pixels = {1, 2, 3, 0};
    Image c;
    ASSERT_EQ(decode(c, make_gif(big)), 1) << err_text();
    EXPECT_EQ(c.pixels(), big.pixels);

    // Huge image with almost no data: allocated, decoded what is there.
    GifSpec huge = big;
    huge.imageWidth = 4000;
    huge.imageHeight = 4000;
    huge.codes = pack_codes({{4, 3}, {2, 3}});
    Image d;
    ASSERT_EQ(decode(d, make_gif(huge)), 1) << err_text();
    EXPECT_EQ(d.row(0)[0], 2);
    EXPECT_EQ(d.row(3999)[3999], 0);
}

// Three fixtures, one with a two-part comment, one interlaced with a local 8-colour table and one
// with an 8-bit table, are each given to bmpgif::truncation_sweep.
TEST(GifBadInput, EveryCutOfEveryFixtureIsSafe) {
    std::vector<Bytes> fixtures;
    GifSpec plain;
    plain.pixels = ramp(12, 4);
    plain.extensions = {comment_block({"hi", "there"})};
    fixtures.push_back(make_gif(plain));
    GifSpec interlaced;
    interlaced.width = 5;
    interlaced.height = 9;
    interlaced.interlaced = true;
    interlaced.localBits = 3;
    interlaced.minCodeSize = 3;
    interlaced.pixels = ramp(45, 8);
    fixtures.push_back(make_gif(interlaced));
    GifSpec deep;
    deep.width = 40;
    deep.height = 30;
    deep.globalBits = 8;
    deep.minCodeSize = 8;
    deep.pixels = ramp(1200, 256);
    fixtures.push_back(make_gif(deep));
    for (const Bytes &f : fixtures)
        bmpgif::truncation_sweep("t.gif", f);
}

// ------------------------------------------------------------ header reader

TEST(GifInfo, HeaderReaderAnswers) {
    init_engine();
    TempDir dir;
    struct Case {
        const char *what;
        Bytes data;
        bool ok;
        uint32_t w, h, bits;
    } cases[] = {
        {"global table of 8 bits", {'G', 'I', 'F', '8', '9', 'a', 0x40, 1, 0xF0, 0, 0xF7, 0, 0}, true, 320, 240, 8},
        {"no global table still reports the size code", {'G', 'I', 'F', '8', '7', 'a', 3, 0, 5, 0, 0x02, 0, 0}, true, 3, 5, 3},
        {"any version", {'G', 'I', 'F', '9', '9', 'z', 1, 0, 1, 0, 0x80, 0, 0}, true, 1, 1, 1},
        {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0}, false, 0, 0, 0},
        {"shorter than the screen descriptor", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The same path is rewritten for every case.
        std::string path = dir.file("i.gif");
        write_file(path, c.data);
        RI_FILEINFO info{path.c_str(), 0, 0, 0};
        EXPECT_EQ(RI_INFO(&info), c.ok ? 1 : 0) << c.what;
        if (!c.ok) {
            EXPECT_EQ(err_text(), "Corrupt or unsupported file") << c.what;
            continue;
        }
        EXPECT_EQ(info.Width, c.w) << c.what;
        EXPECT_EQ(info.Height, c.h) << c.what;
        EXPECT_EQ(info.BitsPerPixel, c.bits) << c.what;
    }
}

// ------------------------------------------------------------ cross-checks

namespace {

// Decodes `file` and compares its colours with the reference PPM, and the
// header reader's answer with the file's screen descriptor.
void expect_same_picture(const std::string &file, const std::string &ref, const std::string &what) {
    Image img;
    ASSERT_EQ(decode_file(img, file), 1) << what << ": " << err_text();
    uint32_t w, h;
    Bytes rgb;
    ASSERT_TRUE(bmpgif::read_rgb(ref, w, h, rgb)) << what << ": no reference picture";
    ASSERT_EQ(img.rec.Width, w) << what;
    ASSERT_EQ(img.rec.Height, h) << what;
    EXPECT_EQ(bmpgif::differing_pixels(img.rgb(), rgb), 0u) << what;
    Bytes head = read_file(file);
    ASSERT_GE(head.size(), 13u);
    RI_FILEINFO info{file.c_str(), 0, 0, 0};
    ASSERT_EQ(RI_INFO(&info), 1) << what;
    // The header reader's answers must equal the screen descriptor bytes: width and height
    // little-endian at 6–9, and depth from the low three bits of byte 10.
    EXPECT_EQ(info.Width, (uint32_t)(head[6] | head[7] << 8)) << what;
    EXPECT_EQ(info.Height, (uint32_t)(head[8] | head[9] << 8)) << what;
    EXPECT_EQ(info.BitsPerPixel, (head[10] & 7) + 1u) << what;
}

// Whether the first image of a GIF file has its interlace flag set.
bool first_image_interlaced(const Bytes &b) {
    if (b.size() < 13)
        return false;
    // Skips the 13-byte header and, when bit 7 of the flags is set, a table of 3 × 2^(n+1) bytes.
    // For example, flags 0x81 skip 12 bytes.
    size_t at = 13 + ((b[10] & 0x80) ? 3u * (2u << (b[10] & 7)) : 0u);
    // Each extension is skipped past its introducer and label, then sub-block by sub-block through
    // the zero terminator.
    while (at < b.size() && b[at] == 0x21) { // extensions
        at += 2;
        while (at < b.size() && b[at] != 0)
            at += 1 + b[at];
        ++at;
    }
    // Byte 9 after the image separator is the image's packed field, and bit 6 is interlace. The
    // bound check makes truncated files answer false.
    return at + 9 < b.size() && b[at] == 0x2C && (b[at + 9] & 0x40);
}

struct Size {
    uint32_t w, h;
};
// Four sizes times four colour counts give sixteen test pictures.
const Size kSizes[] = {{1, 1}, {7, 5}, {13, 9}, {33, 3}};
const uint32_t kColours[] = {2, 5, 16, 200};

} // namespace

TEST(GifCrossCheck, NetpbmImageMagickAndPillowWriters) {
    PX_REQUIRE_TOOL("pamtogif");
    PX_REQUIRE_TOOL("giftopnm");
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    // Writers: netpbm plain and interlaced, ImageMagick plain and
    // interlaced (one convert each for all inputs), Pillow (one run).
    // Readers: giftopnm for every file, Pillow for Pillow's own.
    // ImageMagick reads netpbm's GIFs (its colour reduction of a PPM takes
    // long even for tiny pictures) and writes its own.
    std::string script = "cd " + shq(dir.path) + " && set -e";
    std::string all;
    std::vector<std::string> names;
    for (size_t k = 0; k < std::size(kSizes); ++k)
        for (size_t c = 0; c < std::size(kColours); ++c) {
            char name[32];
            // Picture names are s<size index>-<colour index>.
            snprintf(name, sizeof(name), "s%zu-%zu", k, c);
            bmpgif::write_test_picture(dir.file(std::string(name) + ".ppm"), kSizes[k].w, kSizes[k].h, kColours[c]);
            names.push_back(name);
            all.append(" nb-").append(name).append(".gif");
            script.append("\npamtogif ").append(name).append(".ppm > nb-").append(name).append(".gif 2>/dev/null");
            script.append("\npamtogif -interlace ").append(name).append(".ppm > ni-").append(name).append(".gif 2>/dev/null");
        }
    // +adjoin writes one file per input, numbered in input order, so ImageMagick's outputs are
    // found by index i below.
    script += "\nconvert" + all + " +adjoin im-%d.gif";
    script += "\nconvert" + all + " -interlace GIF +adjoin ii-%d.gif";
    bool pillow = bmpgif::have_pillow();
    if (pillow) {
        script += "\n" + std::string(bmpgif::pillow_python()) +
                  " -c 'import sys\nfrom PIL import Image\nfor n in sys.argv[1:]:\n"
                  "    Image.open(n + \".ppm\").save(\"pl-\" + n + \".gif\")\n"
                  "    Image.open(\"pl-\" + n + \".gif\").convert(\"RGB\").save(\"pr-\" + n + \".ppm\")'";
        for (const std::string &n : names)
            script.append(" ").append(n);
    }
    // Each pair is a GIF and the PPM it is compared with; an empty reference is filled in below.
    std::vector<std::pair<std::string, std::string>> files; // GIF, reference
    for (size_t i = 0; i < names.size(); ++i) {
        for (const char *writer : {"nb-", "ni-"})
            files.push_back({dir.file(writer + names[i] + ".gif"), ""});
        for (const char *writer : {"im-", "ii-"})
            files.push_back({dir.file(writer + std::to_string(i) + ".gif"), ""});
        if (pillow) {
            files.push_back({dir.file("pl-" + names[i] + ".gif"), dir.file("pr-" + names[i] + ".ppm")});
            // Pillow's GIF is listed twice, once against Pillow's own reading and once against
            // giftopnm's.
            files.push_back({dir.file("pl-" + names[i] + ".gif"), ""});
        }
    }
    // Every GIF without a reference gets one from giftopnm, normalised to PPM by ppmtoppm.
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].second.empty()) {
            files[i].second = dir.file("ref" + std::to_string(i) + ".ppm");
            script.append("\ngiftopnm ").append(shq(files[i].first)).append(" 2>/dev/null | ppmtoppm > ");
            script.append(shq(files[i].second));
        }
    write_text(dir.file("make.sh"), script + "\n");
    std::string log;
    // All writers and readers run in one script, and its output is shown if any step fails.
    ASSERT_EQ(run("bash " + shq(dir.file("make.sh")) + " 2>&1", &log), 0) << log;

    for (const auto &[gif, ref] : files) {
        expect_same_picture(gif, ref, gif + " against " + ref);
        // The writer prefix is the first three characters of the file name after the directory and
        // its slash.
        std::string writer = gif.substr(dir.path.size() + 1, 3);
        if (writer == "ni-" || writer == "ii-") {
            EXPECT_TRUE(first_image_interlaced(read_file(gif))) << gif;
        }
    }
    // The pictures are the sources too (the writers keep up to 256 colours).
    for (size_t i = 0; i < names.size(); ++i)
        expect_same_picture(dir.file("nb-" + names[i] + ".gif"), dir.file(names[i] + ".ppm"), names[i]);
}

TEST(GifCrossCheck, StreamsWithoutClearCodesAndFullTablesReadLikeGiflibReaders) {
    PX_REQUIRE_TOOL("giftopnm");
    TempDir dir;
    Bytes px;
    uint32_t state = 99;
    for (int i = 0; i < 64 * 64; ++i) {
        state = state * 1103515245u + 12345u;
        // Alternates pixels of 4 and of 256 levels over 64 × 64 pixels.
        px.push_back((uint8_t)((state >> 16) % (i % 2 ? 256 : 4)));
    }
    struct Case {
        const char *what;
        bool clearFirst, clearWhenFull;
    } cases[] = {
        {"no clear code first", false, true},
        {"table kept full (deferred clear)", true, false},
        {"neither", false, false},
    };
    for (const Case &c : cases) {
        GifSpec s;
        s.width = 64;
        s.height = 64;
        s.globalBits = 8;
        s.minCodeSize = 8;
        s.codes = lzw_encode(px, 8, c.clearFirst, c.clearWhenFull);
        std::string gif = dir.file("t.gif"), ref = dir.file("ref.ppm");
        write_file(gif, make_gif(s));
        std::string log;
        // giftopnm's reading of the same stream is the reference for the colours.
        ASSERT_EQ(run("giftopnm " + shq(gif) + " 2>/dev/null | ppmtoppm > " + shq(ref)), 0) << c.what;
        expect_same_picture(gif, ref, c.what);
        Image img;
        ASSERT_EQ(decode_file(img, gif), 1);
        // Beyond matching the colours, the palette indices must equal the encoded pixels exactly.
        EXPECT_EQ(img.pixels(), px) << c.what;
    }
}

TEST(GifCrossCheck, BundledLogoAndPxconvRaw) {
    PX_REQUIRE_TOOL("giftopnm");
    TempDir dir;
    std::string logo = source_dir() + "/data/PXLOGO.GIF", ref = dir.file("ref.ppm"), out = dir.file("out.pgm");
    ASSERT_EQ(run("giftopnm " + shq(logo) + " 2>/dev/null | ppmtoppm > " + shq(ref)), 0);
    expect_same_picture(logo, ref, "PXLOGO.GIF");
    Image img;
    ASSERT_EQ(decode_file(img, logo), 1);
    // The bundled logo is expected to carry a comment extension.
    EXPECT_NE(img.rec.pComment, nullptr);

    // pxconv --raw writes the palette indices as decoded.
    ASSERT_EQ(run(shq(pxconv()) + " convert --raw --quiet " + shq(logo) + " " + shq(out)), 0);
    Pnm raw;
    ASSERT_TRUE(read_pnm(out, raw));
    EXPECT_EQ(raw.channels, 1u);
    // A raw conversion must give one channel holding exactly the decoded indices.
    EXPECT_EQ(raw.data, img.pixels());
}
