// TIFF decoder: directory rules, strip layouts, LZW, warnings and refusals on
// tiny hand-made files; cross-checks on files made at test time by netpbm and
// libtiff's tools against tifftopnm and Pillow; damaged and hostile input.
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "support/test_support.h"

using namespace pxtest;

namespace {

// Type codes as written into a directory entry's type field; they decide how TiffFile::encode lays
// out each value.
enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4 };

// ------------------------------------------------------------------ writers

// A small TIFF writer: the 8-byte header, the first directory and its
// out-of-line values, and the strip bytes.  Strip offsets are given relative
// to the strip bytes and become file offsets when the file is built.
struct TiffFile {
    // true writes an "MM" (big-endian) file; false writes "II" (little-endian). put16 and put32
    // follow it for every number in the file.
    bool big = false;
    // Without directoryFirst the strip bytes start right after the 8-byte header, and the
    // directory follows them.
    bool directoryFirst = false; // directory before the strip bytes (else after)
    Bytes data;                  // strip bytes
    // One directory entry. For ASCII, count includes the terminating zero that text() appends.
    struct Field {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint32_t> numbers; // SHORT, LONG or BYTE values
        Bytes text;                    // ASCII values
        bool raw = false;              // numbers[0] is the 4-byte value field as is
        bool stripOffsets = false;     // numbers count from the strip bytes
    };
    // Entries are written in this order, not sorted by tag, so tests can repeat a tag or leave
    // them out of order.
    std::vector<Field> fields;
    uint32_t countOverride = 0; // nonzero: the directory's entry count

    // Writes a 16-bit number in the file's byte order, high byte first when big is set.
    void put16(Bytes &b, uint32_t v) const {
        if (big)
            b.insert(b.end(), {(uint8_t)(v >> 8), (uint8_t)v});
        else
            b.insert(b.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
    }
    void put32(Bytes &b, uint32_t v) const {
        if (big)
            b.insert(b.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
        else
            b.insert(b.end(), {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)});
    }
    // Returns the first entry with this tag, or appends an empty one. Replacing through slot keeps
    // the entry's place in the directory.
    Field &slot(uint16_t tag) {
        for (Field &f : fields)
            if (f.tag == tag)
                return f;
        fields.push_back(Field{tag, 0, 0, {}, {}});
        return fields.back();
    }
    // Sets a tag to SHORT, LONG or BYTE numbers (replacing an earlier one).
    TiffFile &set(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values) {
        // The whole entry is replaced, so raw and stripOffsets are reset to false; offsets() sets
        // stripOffsets again after calling this.
        slot(tag) = Field{tag, type, (uint32_t)values.size(), values, {}};
        return *this;
    }
    // Adds a second entry of a tag that is already there.
    TiffFile &again(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values) {
        // Appended after the earlier entry, so the directory holds both and the decoder meets this
        // one second.
        fields.push_back(Field{tag, type, (uint32_t)values.size(), values, {}});
        return *this;
    }
    TiffFile &text(uint16_t tag, const std::string &s, bool again = false) {
        // The count includes the zero added next: "abc" has count 4, and an empty string has count
        // 1 and a single zero byte.
        Field f{tag, ASCII, (uint32_t)s.size() + 1, {}, Bytes(s.begin(), s.end())};
        f.text.push_back(0);
        if (again)
            fields.push_back(f);
        else
            slot(tag) = f;
        return *this;
    }
    // A tag whose 4-byte value field is given as is (lying counts and offsets).
    TiffFile &raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        // A raw entry always goes into the 4-byte value field as is, however large its count. That
        // is how the tests make tags that point outside the file or claim more values than exist.
        slot(tag) = Field{tag, type, count, {field}, {}, true};
        return *this;
    }
    // Strip offsets counted from the strip bytes.
    TiffFile &offsets(uint16_t type, const std::vector<uint32_t> &values) {
        set(273, type, values).slot(273).stripOffsets = true;
        return *this;
    }
    // Removes every entry with this tag, including repeats added by again().
    TiffFile &remove(uint16_t tag) {
        fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const Field &f) { return f.tag == tag; }),
                     fields.end());
        return *this;
    }
    // Strips stored one after the other, offsets (273) and counts (279).
    TiffFile &strips(const std::vector<Bytes> &list, uint16_t offsetType = LONG, uint16_t countType = LONG) {
        // The strips replace the strip bytes. Each start is the strip's offset within those bytes,
        // which build() later turns into a file offset.
        data.clear();
        std::vector<uint32_t> starts, counts;
        for (const Bytes &s : list) {
            starts.push_back((uint32_t)data.size());
            counts.push_back((uint32_t)s.size());
            data.insert(data.end(), s.begin(), s.end());
        }
        // Offsets and byte counts are written as tags 273 and 279, with the offset entry marked
        // for relocation.
        return offsets(offsetType, starts).set(279, countType, counts);
    }

    // The value of a field in the file's byte order.
    Bytes encode(const Field &f, uint32_t dataAt) const {
        // ASCII values are the stored text bytes, zero included; a raw ASCII entry falls through
        // and is written as its 4-byte number.
        if (f.type == ASCII && !f.raw)
            return f.text;
        Bytes b;
        for (uint32_t v : f.numbers) {
            // Strip offsets are shifted by dataAt, the file offset of the strip bytes; other
            // values are written unchanged.
            v += f.stripOffsets ? dataAt : 0;
            // Raw and LONG values take 4 bytes and SHORT values 2. Any other type, BYTE here,
            // keeps only the low byte.
            if (f.raw || f.type == LONG)
                put32(b, v);
            else if (f.type == SHORT)
                put16(b, v);
            else
                b.push_back((uint8_t)v);
        }
        return b;
    }

    Bytes build() const {
        // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte offset of the next
        // directory. The usual 9 entries give 2 + 108 + 4 = 114 bytes.
        size_t dirSize = 2 + 12 * fields.size() + 4;
        size_t extraSize = 0;
        // Only the size of each value matters here, so encoding with dataAt 0 is enough. Values
        // over 4 bytes go out of line, each rounded up to an even length, matching the padding the
        // write loop adds.
        for (const Field &f : fields)
            if (!f.raw && encode(f, 0).size() > 4)
                extraSize += (encode(f, 0).size() + 1) & ~(size_t)1;
        // With directoryFirst the directory sits right after the header. Otherwise it follows the
        // strip bytes, padded to an even length, the same padding added when the strips are
        // written.
        size_t dir = directoryFirst ? 8 : 8 + ((data.size() + 1) & ~(size_t)1);
        // The strip bytes come after the directory and its out-of-line values, or right after the
        // 8-byte header.
        uint32_t dataAt = (uint32_t)(directoryFirst ? 8 + dirSize + extraSize : 8);
        // Out-of-line values follow the directory directly, in the same order as their entries.
        size_t extraAt = dir + dirSize;

        // Bytes 0-1 give the byte order, bytes 2-3 the version 42 and bytes 4-7 the offset of the
        // first directory.
        Bytes out = {(uint8_t)(big ? 'M' : 'I'), (uint8_t)(big ? 'M' : 'I')};
        put16(out, 42);
        put32(out, (uint32_t)dir);
        Bytes directory, extra;
        // countOverride lets the entry count claim entries that are not there.
        put16(directory, countOverride ? countOverride : (uint32_t)fields.size());
        for (const Field &f : fields) {
            put16(directory, f.tag);
            put16(directory, f.type);
            put32(directory, f.count);
            Bytes value = encode(f, dataAt);
            // Values of up to 4 bytes, and every raw value, live in the entry itself. Three 8-bit
            // BitsPerSample SHORTs take 6 bytes and go out of line instead.
            if (f.raw || value.size() <= 4) {
                value.resize(4, 0); // left-justified in the value field
                directory.insert(directory.end(), value.begin(), value.end());
            } else {
                // The entry points to where this value will land in the out-of-line area.
                put32(directory, (uint32_t)(extraAt + extra.size()));
                extra.insert(extra.end(), value.begin(), value.end());
                // Each out-of-line value starts on an even offset, which the extraSize sum
                // accounts for.
                if (extra.size() & 1)
                    extra.push_back(0);
            }
        }
        put32(directory, 0); // no next directory
        Bytes strips = data;
        // Padding only matters when the directory follows the strips; with the directory first the
        // strips end the file, so an odd length is kept.
        if (!directoryFirst && (strips.size() & 1))
            strips.push_back(0);
        // Header, then directory and values then strips, or strips then directory and values.
        for (const Bytes *part : directoryFirst ? std::vector<const Bytes *>{&directory, &extra, &strips}
                                                : std::vector<const Bytes *>{&strips, &directory, &extra})
            out.insert(out.end(), part->begin(), part->end());
        return out;
    }
};

// A one-strip image with the usual tags.
TiffFile tiff_image(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric,
                    const Bytes &strip, bool big = false) {
    // The usual tags: 256 width, 257 height, 258 one bits value per sample, 259 compression 1
    // (none) and 262 photometric. Then come the strip tables (273 offsets, 279 counts), 277
    // samples per pixel and 278 rows per strip. Rows per strip equal to the height makes one
    // strip.
    TiffFile t;
    t.big = big;
    t.set(256, SHORT, {width}).set(257, SHORT, {height});
    // A bits value per sample, so a 3-sample picture gets three entries that go out of line.
    t.set(258, SHORT, std::vector<uint32_t>(samples, bits));
    t.set(259, SHORT, {1}).set(262, SHORT, {photometric});
    // strips() appends 273 and 279 before 277 and 278 are set, so StripOffsets is entry 5 of 9,
    // which the directory-count test relies on.
    t.strips({strip});
    t.set(277, SHORT, {samples}).set(278, LONG, {height});
    return t;
}

// MSB-first bit packer for LZW codes.
struct BitWriter {
    // acc collects codes; the low `bits` bits of it are not yet written.
    Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    void put(uint32_t code, int width) {
        // The code goes in below the pending bits, most significant bit first.
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            // The top 8 pending bits form the next byte; the bits above them are no longer read.
            out.push_back((uint8_t)(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    Bytes finish() {
        // A final partial byte is padded with zero bits on the right.
        if (bits > 0)
            out.push_back((uint8_t)(acc << (8 - bits)));
        bits = 0;
        return out;
    }
};

// Packs codes at the widths a TIFF LZW decoder reads them: 9 bits after a
// clear, one more each time its next free code reaches 511, 1023, 2047.
struct LzwCodes {
    // The widths follow the decoder's table: width grows when the decoder's next free code reaches
    // 511, 1023 or 2047, and stays 12 after that.
    BitWriter w;
    int width = 9;
    // The first free code after the clear code (256) and the end code (257).
    int next = 258;
    bool first = true;
    // Each code is written at the current width, and only then is the width updated for the code
    // after it.
    void code(uint32_t c) {
        w.put(c, width);
        // A clear code resets the decoder's table, so the width goes back to 9.
        if (c == 256) {
            width = 9;
            next = 258;
            first = true;
            return;
        }
        // The first code after a clear adds no table entry, so it does not count. After it, 253
        // more codes take next from 258 to 511 and switch to 10 bits. Counting stops at 4096,
        // where the decoder's table is full.
        if (!first && next < 4096 && ++next == (1 << width) - 1 && width < 12)
            ++width;
        first = false;
    }
};

// TIFF LZW encoder: a clear code first and whenever the table is full, or
// (clears = false) never, letting the table stop growing at 4096 entries.
Bytes lzw_encode(const Bytes &in, bool clears = true) {
    // Codes 0-255 are the single bytes; table maps (prefix code, next byte) to the codes made
    // while coding.
    LzwCodes out;
    std::map<std::pair<int, int>, int> table;
    int next = 258;
    if (clears)
        out.code(256);
    // w is the code of the longest string matched so far; -1 means nothing is held yet.
    int w = -1;
    for (uint8_t c : in) {
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = table.find({w, c});
        if (it != table.end()) {
            w = it->second;
            continue;
        }
        // No longer string is known, so the code for w is written and w plus this byte becomes a
        // new entry.
        out.code((uint32_t)w);
        // Without clears the table stops growing at 4096 and later strings reuse the entries made
        // so far.
        if (next < 4096)
            table[{w, c}] = next++;
        // With clears, once 4094 is the next free code, a clear code resets both this table and
        // the decoder's before the codes outgrow 12 bits.
        if (clears && next == 4094) {
            out.code(256);
            table.clear();
            next = 258;
        }
        w = c;
    }
    // The last string still held is written before the end code; empty input gives only clear and
    // end codes.
    if (w >= 0)
        out.code((uint32_t)w);
    // 257 is the end-of-information code.
    out.code(257);
    return out.w.finish();
}

// Writes the given codes exactly, with no string table. The hostile streams use it to send
// undefined or misplaced codes, while LzwCodes still picks the widths a decoder would read.
Bytes lzw_codes(const std::vector<uint32_t> &codes) {
    LzwCodes out;
    for (uint32_t c : codes)
        out.code(c);
    return out.w.finish();
}

// Deterministic picture bytes: a gradient with noise, so that LZW sees both
// repeats and fresh strings.
Bytes picture(size_t n, uint32_t seed, int levels = 256) {
    // A fixed seed gives every run the same bytes. Value i is ((i / 7) * 3 + noise 0..22) mod
    // levels, so levels limits the values for sub-byte depths.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t)(((i / 7) * 3 + (rng() % 23)) % (uint32_t)levels);
    return b;
}

// Horizontal differencing of rows of `width` pixels of `samples` bytes.
Bytes predict(const Bytes &in, uint32_t width, uint32_t samples) {
    // TIFF predictor 2. Each byte except those of a row's first pixel becomes itself minus the
    // same sample of the pixel before, wrapping at 256. A grey row 10, 12, 15 becomes 10, 2, 3.
    // The sums are taken from the untouched input, so the order of the loop does not matter.
    Bytes out = in;
    size_t row = (size_t)width * samples;
    for (size_t r = 0; r * row < in.size(); ++r)
        for (size_t x = row - 1; x >= samples; --x)
            out[r * row + x] = (uint8_t)(in[r * row + x] - in[r * row + x - samples]);
    return out;
}

// The decoded bitmap holds 3-byte pixels blue first, so red-first reference data is swapped before
// comparing. A trailing partial triple is left alone.
Bytes rgb_to_bgr(Bytes b) {
    for (size_t i = 0; i + 2 < b.size(); i += 3)
        std::swap(b[i], b[i + 2]);
    return b;
}

// Palette entries are three bytes each, red, green, blue.
Bytes palette_entry(const Image &img, uint32_t i) {
    return Bytes(img.rec.Palette + 3 * i, img.rec.Palette + 3 * i + 3);
}

// The ".tif" name is what selects the TIFF decoder.
int32_t decode(Image &img, const Bytes &file) { return decode_stream(img, "t.tif", file); }

// Decodes and expects failure with the given routine name and message.
void expect_refused(const Bytes &file, const std::string &routine, const std::string &message) {
    // Failure must come from the named routine with exactly this text, and leave neither bitmap
    // nor comment in the record.
    Image img;
    EXPECT_EQ(decode(img, file), 0) << message;
    EXPECT_EQ(err_name(), routine);
    EXPECT_EQ(err_text(), message);
    EXPECT_EQ(img.rec.pBitmap, nullptr);
    EXPECT_EQ(img.rec.pComment, nullptr) << "the description goes with the failed decode";
}

// ------------------------------------------------------------ edge cases

TEST(Tiff, RgbChunkyInBothByteOrders) {
    // 2x2 RGB: red, green / blue, white.
    Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The same 2 x 2 red, green, blue, white picture is written little- and big-endian and must
    // decode the same.
    for (bool big : {false, true}) {
        Image img;
        ASSERT_EQ(decode(img, tiff_image(2, 2, 8, 3, 2, rgb, big).build()), 1) << err_text();
        EXPECT_EQ(img.rec.Width, 2u);
        EXPECT_EQ(img.rec.Height, 2u);
        EXPECT_EQ(img.rec.BitsPerPixel, 24u);
        EXPECT_EQ(img.rec.Components, 3u);
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        EXPECT_EQ(img.pixels(), rgb_to_bgr(rgb)) << "big-endian " << big;
    }
}

// Grey 3 x 40 with RowsPerStrip 16: 48, 48 and 24 strip bytes. Big-endian SHORT offsets and counts
// check that 16-bit values are read in big-endian order.
TEST(Tiff, BigEndianShortRowsPerStripOf16) {
    // 3 x 40 grey, RowsPerStrip SHORT 16: strips of 16, 16 and 8 rows.
    Bytes pixels = picture(120, 1);
    TiffFile t = tiff_image(3, 40, 8, 1, 1, {}, true);
    t.strips({Bytes(pixels.begin(), pixels.begin() + 48), Bytes(pixels.begin() + 48, pixels.begin() + 96),
              Bytes(pixels.begin() + 96, pixels.end())},
             SHORT, SHORT);
    // Replaces the RowsPerStrip of 40 that tiff_image wrote.
    t.set(278, SHORT, {16});
    Image img;
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    EXPECT_EQ(img.pixels(), pixels);
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_GRAY);
    // Black-is-zero 8-bit grey gets a straight ramp, so entry 200 is 200, 200, 200.
    EXPECT_EQ(palette_entry(img, 200), Bytes({200, 200, 200}));
}

// A 1 x 1 three-sample picture whose BitsPerSample entry is replaced per case. Mixed values and a
// count that differs from SamplesPerPixel are refused while the directory is read, and so is a
// LONG-typed entry. Depths the directory accepts but the decoder does not are refused later, in
// decode_TIF.
TEST(Tiff, BitsPerSampleRules) {
    struct Case {
        std::vector<uint32_t> bits;
        uint16_t type;
        const char *routine, *message; // null: decodes
    } cases[] = {
        {{8, 8, 8}, SHORT, nullptr, nullptr},
        {{8, 8, 16}, SHORT, "tif_ReadIFD", "Can't handle different bits per pixel per color component"},
        {{8, 4, 12}, SHORT, "tif_ReadIFD", "Can't handle different bits per pixel per color component"},
        {{8, 8, 8, 8}, SHORT, "tif_ReadIFD", "Unsupported bits per sample"},
        {{8, 8}, SHORT, "tif_ReadIFD", "Unsupported bits per sample"},
        {{8, 8, 8}, LONG, "tif_ReadIFD", "Bad TIFF Tag"},
        {{16, 16, 16}, SHORT, "decode_TIF", "Samples of more than 8 bits not supported"},
        {{4, 4, 4}, SHORT, "decode_TIF", "Unsupported bits/pixel"},
    };
    for (const Case &c : cases) {
        // Six strip bytes, more than one 24-bit pixel needs, so the pixel data never decides a
        // case.
        TiffFile t = tiff_image(1, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6});
        // Replaces the three 8s that tiff_image wrote, in the same directory slot.
        t.set(258, c.type, c.bits);
        if (!c.message) {
            Image img;
            EXPECT_EQ(decode(img, t.build()), 1) << err_text();
        } else {
            SCOPED_TRACE(c.message);
            expect_refused(t.build(), c.routine, c.message);
        }
    }
}

// Sub-byte rows start on a byte: 13 one-bit pixels take 2 bytes per row, and bits run from the
// most significant. The bitmap's LineWidth is 16 for width 13 here and 8 for width 3 at 4 bits,
// while row() still returns one index per pixel.
TEST(Tiff, SubByteRowsArePaddedToAByteAndGetTheirRamps) {
    // 1-bit white-is-zero, width 13: rows of two bytes; LineWidth 16.
    {
        // Of each 16 bits only the first 13 are pixels; the last 3 are row padding.
        Bytes rows = {0xAA, 0xA8, 0x0F, 0xF8}; // 1010101010101, 0000111111111
        Image img;
        ASSERT_EQ(decode(img, tiff_image(13, 2, 1, 1, 0, rows).build()), 1) << err_text();
        EXPECT_EQ(img.rec.LineWidth, 16u);
        EXPECT_EQ(img.rec.BitsPerPixel, 1u);
        EXPECT_EQ(img.row(0), Bytes({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
        EXPECT_EQ(img.row(1), Bytes({0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        // Photometric 0 (white is zero) makes index 0 white and index 1 black.
        EXPECT_EQ(palette_entry(img, 0), Bytes({255, 255, 255})); // white
        EXPECT_EQ(palette_entry(img, 1), Bytes({0, 0, 0}));
        EXPECT_EQ(img.rec.Colors, 2u);
    }
    // 4-bit black-is-zero, width 3: rows of two bytes.
    {
        // 0x01 0x20 give 0, 1, 2 and a padding nibble; 0xEF 0x50 give 14, 15, 5.
        Bytes rows = {0x01, 0x20, 0xEF, 0x50};
        Image img;
        ASSERT_EQ(decode(img, tiff_image(3, 2, 4, 1, 1, rows).build()), 1) << err_text();
        EXPECT_EQ(img.rec.LineWidth, 8u);
        EXPECT_EQ(img.pixels(), Bytes({0, 1, 2, 14, 15, 5}));
        Bytes expected;
        for (int j = 0; j < 16; ++j) {
            // The 4-bit black-is-zero ramp: 0 and 255 at the ends, 16 * j + 8 between, so entry 1
            // is 24 and entry 14 is 232.
            uint8_t v = j == 0 ? 0 : j == 15 ? 255 : (uint8_t)(16 * j + 8);
            expected.insert(expected.end(), {v, v, v});
        }
        EXPECT_EQ(Bytes(img.rec.Palette, img.rec.Palette + 48), expected); // 0, 24, 40, ..., 232, 255
    }
    // 2-bit, width 5: rows of two bytes; white-is-zero ramp 255, 159, 95, 0.
    {
        // Two bits per pixel from the top: 0x1B is 0, 1, 2, 3 and 0x40 gives 1; 0xE4 is 3, 2, 1, 0
        // and 0xC0 gives 3.
        Bytes rows = {0x1B, 0x40, 0xE4, 0xC0};
        Image img;
        ASSERT_EQ(decode(img, tiff_image(5, 2, 2, 1, 0, rows).build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), Bytes({0, 1, 2, 3, 1, 3, 2, 1, 0, 3}));
        EXPECT_EQ(palette_entry(img, 1), Bytes({159, 159, 159}));
        EXPECT_EQ(palette_entry(img, 2), Bytes({95, 95, 95}));
        EXPECT_EQ(palette_entry(img, 3), Bytes({0, 0, 0}));
    }
    // 8-bit white-is-zero: an inverted ramp, RGB colour space.
    {
        Image img;
        ASSERT_EQ(decode(img, tiff_image(2, 1, 8, 1, 0, {0, 200}).build()), 1) << err_text();
        // An inverted ramp is not reported as grey; the colour space is RGB.
        EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        // Entry 200 is 255 - 200 = 55.
        EXPECT_EQ(palette_entry(img, 200), Bytes({55, 55, 55}));
        EXPECT_EQ(palette_entry(img, 0), Bytes({255, 255, 255}));
    }
}

// Tag 262 is removed from each file. One sample without a colour map must come out white-is-zero
// (entry 0 white), with a ColorMap (320) as palette, and three samples as RGB.
TEST(Tiff, MissingPhotometricGetsADefault) {
    struct Case {
        uint32_t bits, samples;
        bool colorMap;
        Bytes palette0; // expected first palette entry (1 sample)
    } cases[] = {
        {1, 1, false, {255, 255, 255}}, // white is zero
        {8, 1, false, {255, 255, 255}},
        {4, 1, true, {0x12, 0x34, 0x56}}, // palette
        {8, 3, false, {}},                // RGB
    };
    for (const Case &c : cases) {
        // Two pixels of 0x10 in every sample, enough for every depth used here.
        Bytes strip(c.samples * 2, 0x10);
        TiffFile t = tiff_image(2, 1, c.bits, c.samples, 0, strip);
        t.remove(262);
        if (c.colorMap) {
            std::vector<uint32_t> map(48, 0);
            // The ColorMap's three thirds of 16 values give red, green and blue; entry 0 takes the
            // high bytes 0x12, 0x34 and 0x56.
            map[0] = 0x1200, map[16] = 0x3400, map[32] = 0x5600;
            t.set(320, SHORT, map);
        }
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        if (c.samples == 3) {
            EXPECT_EQ(img.rec.Components, 3u);
            EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_RGB);
        } else {
            EXPECT_EQ(palette_entry(img, 0), c.palette0) << c.bits;
        }
    }
}

// A 4 x 6 grey picture in three 2-row strips, decoded under every combination of offset type,
// count type and byte order. Then come strips without counts, odd RowsPerStrip values and a
// repeated tag.
TEST(Tiff, StripTablesAndTheirTypes) {
    Bytes pixels = picture(4 * 6, 2);
    // Rows `from` to `from + rows - 1` of the 4-pixel-wide picture.
    auto band = [&](int from, int rows) {
        return Bytes(pixels.begin() + from * 4, pixels.begin() + (from + rows) * 4);
    };
    // SHORT and LONG offsets with SHORT and LONG counts (libtiff writes SHORT
    // counts for small strips).
    for (uint16_t offsetType : {SHORT, LONG})
        for (uint16_t countType : {SHORT, LONG})
            for (bool big : {false, true}) {
                TiffFile t = tiff_image(4, 6, 8, 1, 1, {}, big);
                t.strips({band(0, 2), band(2, 2), band(4, 2)}, offsetType, countType);
                t.set(278, SHORT, {2});
                Image img;
                ASSERT_EQ(decode(img, t.build()), 1) << err_text();
                EXPECT_EQ(img.pixels(), pixels);
            }
    // No StripByteCounts: the only strip runs to the end of the file.
    {
        TiffFile t = tiff_image(4, 6, 8, 1, 1, pixels);
        // With the directory first, the only strip is the last thing in the file, so reading it to
        // the end of the file yields exactly its bytes.
        t.directoryFirst = true;
        t.remove(279);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), pixels);
    }
    // Without counts, every strip reads up to the end of the file.
    {
        // The first strip's read runs on through the second strip and the directory, but only its
        // own 3 rows may be taken from it.
        TiffFile t = tiff_image(4, 6, 8, 1, 1, {});
        t.strips({band(0, 3), band(3, 3)});
        t.set(278, SHORT, {3}).remove(279);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), pixels);
    }
    // Rows per strip above the height, and 0, mean one strip.
    for (uint32_t rows : {0u, 7u, 65535u}) {
        TiffFile t = tiff_image(4, 6, 8, 1, 1, pixels);
        t.set(278, SHORT, {rows});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), pixels) << rows;
    }
    // A later entry with the same tag wins.
    {
        TiffFile t = tiff_image(4, 6, 8, 1, 1, pixels);
        // A second ImageHeight entry of 3 follows the first; the picture must come out 3 rows high
        // from the first 12 strip bytes.
        t.again(257, SHORT, {3});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.rec.Height, 3u);
        EXPECT_EQ(img.pixels(), band(0, 3));
    }
}

// PlanarConfiguration (284) 2: with one row per strip, every red row comes first, then every green
// row, then every blue row. That makes 6 strips for 2 rows. The decoder must interleave them into
// blue-first 3-byte pixels.
TEST(Tiff, PlanarRgbHasAStripPerPlaneForEachBand) {
    // 3x2, one row per strip: R0 R1 G0 G1 B0 B1.
    Bytes r = {10, 11, 12, 13, 14, 15}, g = {20, 21, 22, 23, 24, 25}, b = {30, 31, 32, 33, 34, 35};
    // Row y of one plane: three bytes starting at 3 * y.
    auto row = [](const Bytes &p, int y) { return Bytes(p.begin() + 3 * y, p.begin() + 3 * y + 3); };
    for (bool big : {false, true}) {
        TiffFile t = tiff_image(3, 2, 8, 3, 2, {}, big);
        t.strips({row(r, 0), row(r, 1), row(g, 0), row(g, 1), row(b, 0), row(b, 1)});
        t.set(278, SHORT, {1}).set(284, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        Bytes expected;
        for (int i = 0; i < 6; ++i)
            expected.insert(expected.end(), {b[i], g[i], r[i]});
        EXPECT_EQ(img.pixels(), expected);
    }
    // With one sample per pixel the planar configuration changes nothing.
    {
        // One sample with planar configuration 2 must decode like the chunky layout.
        TiffFile t = tiff_image(3, 2, 8, 1, 1, r);
        t.set(284, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), r);
    }
    TiffFile t = tiff_image(3, 2, 8, 3, 2, Bytes(18, 0));
    // Only 1 and 2 are planar configurations; 3 must be refused.
    t.set(284, SHORT, {3});
    expect_refused(t.build(), "decode_TIF", "Unsupported planar type");
}

// Predictor 2 (tag 317) is undone only for LZW strips (compression 5); uncompressed strips keep
// their differences.
TEST(Tiff, PredictorUndoneAfterLzwOnly) {
    Bytes rgb = picture(5 * 3 * 3, 3);
    Bytes differenced = predict(rgb, 5, 3);
    // LZW with predictor 2: de-predicted.
    {
        TiffFile t = tiff_image(5, 3, 8, 3, 2, lzw_encode(differenced));
        t.set(259, SHORT, {5}).set(317, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), rgb_to_bgr(rgb));
    }
    // Uncompressed with predictor 2: the bytes as stored.
    {
        TiffFile t = tiff_image(5, 3, 8, 3, 2, differenced);
        t.set(317, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), rgb_to_bgr(differenced));
    }
    // Grey 8-bit and palette 4-bit: one running sum per row, 4-bit sums wrap at 16.
    {
        // 8-bit grey: the running sum covers one sample per pixel and restarts each row.
        Bytes grey = picture(7 * 2, 4);
        TiffFile t = tiff_image(7, 2, 8, 1, 1, lzw_encode(predict(grey, 7, 1)));
        t.set(259, SHORT, {5}).set(317, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), grey);
    }
    {
        // Row 9, 1, 15 (4-bit): differences 9, 8 (1 - 9 mod 16), 14.
        TiffFile t = tiff_image(3, 1, 4, 1, 3, lzw_encode({0x98, 0xE0}));
        // Photometric 3 with no ColorMap given; only the indices are checked.
        t.set(259, SHORT, {5}).set(317, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), Bytes({9, 1, 15}));
    }
}

// An unknown predictor is reported once through the message procedure, and the strip is used as
// decoded.
TEST(Tiff, UnknownPredictorWarnsAndDecodes) {
    Bytes grey = {1, 2, 3, 4};
    TiffFile t = tiff_image(4, 1, 8, 1, 1, lzw_encode(grey));
    t.set(259, SHORT, {5}).set(317, SHORT, {3});
    Image img;
    g_log.reset();
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    // The host records messages as "caption|text".
    EXPECT_EQ(g_log.messages, std::vector<std::string>({"Attention!|Warning! Unknown predictor!"}));
    EXPECT_EQ(img.pixels(), grey);
}

// Each compression code other than none, LZW, PackBits and the JPEG case below is refused by
// tif_ReadIFD. The three CCITT codes have their own texts; every other code, however large, gets
// "Unknown compression scheme".
TEST(Tiff, CompressionsRefusedWithTheirMessages) {
    struct Case {
        uint32_t compression;
        const char *message;
    } cases[] = {
        {2, "CCITT group 3 - 1D fax compression not supported"},
        {3, "CCITT group 3 fax compression not supported!"},
        {4, "CCITT group 4 fax compression not supported!"},
        {7, "Unknown compression scheme"},
        {8, "Unknown compression scheme"},
        {32946, "Unknown compression scheme"},
        {65536 + 5, "Unknown compression scheme"}, // a LONG is not cut to 16 bits
    };
    for (const Case &c : cases) {
        // An 8 x 1 one-bit white-is-zero picture: one strip byte.
        TiffFile t = tiff_image(8, 1, 1, 1, 0, {0});
        // A SHORT holds only 16 bits, so 65541 must be written as LONG; read as 16 bits it would
        // be 5 (LZW).
        t.set(259, c.compression > 65535 ? LONG : SHORT, {c.compression});
        SCOPED_TRACE(c.compression);
        expect_refused(t.build(), "tif_ReadIFD", c.message);
    }
}

// Compression 6 decodes to success but leaves each strip undecoded. Three one-row strips give
// three identical warnings and a bitmap that stays zero-filled.
TEST(Tiff, JpegStripsWarnOncePerStripAndStayUndecoded) {
    TiffFile t = tiff_image(4, 3, 8, 1, 1, {});
    t.strips({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    t.set(259, SHORT, {6}).set(278, SHORT, {1});
    Image img;
    g_log.reset();
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    EXPECT_EQ(g_log.messages, std::vector<std::string>(3, "Attention!|JPEG-in-a-TIFF not supported"));
    EXPECT_EQ(img.pixels(), Bytes(12, 0));
}

// Tag 320 holds three thirds of 2^bits values each; palette entries take the high byte of each
// value, so the low byte 0xFF in the red third is ignored.
TEST(Tiff, ColorMapFillsThePalette) {
    // 3 x 16 values fill entries 0..15 from the high bytes of each third.
    {
        std::vector<uint32_t> map(48);
        for (uint32_t i = 0; i < 16; ++i)
            map[i] = (i * 16) << 8 | 0xFF, map[16 + i] = (255 - i) << 8, map[32 + i] = 0x8000 + i;
        // One byte 0x0F at 4 bits: pixels 0 and 15.
        TiffFile t = tiff_image(2, 1, 4, 1, 3, {0x0F});
        t.set(320, SHORT, map);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), Bytes({0, 15}));
        EXPECT_EQ(palette_entry(img, 0), Bytes({0, 255, 0x80}));
        EXPECT_EQ(palette_entry(img, 15), Bytes({240, 240, 0x80}));
        // Entries past the 16 the map defines stay zero.
        EXPECT_EQ(palette_entry(img, 16), Bytes({0, 0, 0}));
    }
    // More than 768 values: 256 entries, green and blue from their own thirds.
    {
        // 512 values per third. Only 256 entries are filled, but green and blue must still come
        // from the starts of their own thirds at 512 and 1024.
        std::vector<uint32_t> map(3 * 512);
        for (uint32_t i = 0; i < 512; ++i)
            map[i] = (i & 255) << 8, map[512 + i] = 0x4000, map[1024 + i] = 0x9000;
        TiffFile t = tiff_image(1, 1, 8, 1, 3, {255});
        t.set(320, SHORT, map);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(palette_entry(img, 255), Bytes({255, 0x40, 0x90}));
        // Entry 7 takes red from map[7], whose high byte is 7.
        EXPECT_EQ(palette_entry(img, 7), Bytes({7, 0x40, 0x90}));
    }
    TiffFile t = tiff_image(1, 1, 8, 1, 3, {0});
    // A ColorMap entry typed LONG is refused as a bad tag.
    t.set(320, LONG, std::vector<uint32_t>(768, 0));
    expect_refused(t.build(), "tif_ReadIFD", "Bad TIFF Tag");
}

// ImageDescription (tag 270) becomes the record's comment, in both byte orders; an empty
// description still gives a comment, the empty string.
TEST(Tiff, ImageDescriptionBecomesTheComment) {
    struct Case {
        std::string text;
        bool big;
    } cases[] = {{"abc", false}, {"abc", true}, {"a longer description", false}, {"", false}};
    for (const Case &c : cases) {
        TiffFile t = tiff_image(1, 1, 8, 1, 1, {0}, c.big);
        t.text(270, c.text);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        ASSERT_NE(img.rec.pComment, nullptr);
        EXPECT_EQ(std::string(img.rec.pComment), c.text);
    }
    // Three characters without their zero, in the value field itself.
    {
        TiffFile t = tiff_image(1, 1, 8, 1, 1, {0});
        // A count of 3 with no zero among the bytes; the comment must still end after three
        // characters.
        t.raw(270, ASCII, 3, 0x78797A7A); // "zzyx" little-endian; count 3 takes "zzy"
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        ASSERT_NE(img.rec.pComment, nullptr);
        EXPECT_EQ(std::string(img.rec.pComment), "zzy");
    }
    // A description that runs past the end of the file is cut there.
    {
        // The first build only measures the file. Adding the 270 entry grows the directory by 12
        // bytes and moves the end, so the offset is set a second time from the new length. The
        // build after that points it exactly at the end of the file.
        TiffFile t = tiff_image(1, 1, 8, 1, 1, {0});
        Bytes file = t.build();
        uint32_t at = (uint32_t)file.size();
        t.raw(270, ASCII, 1000, at);
        file = t.build();
        at = (uint32_t)file.size(); // the directory grew by one entry
        t.raw(270, ASCII, 1000, at);
        file = t.build();
        // Only four of the 1000 claimed bytes exist.
        for (char ch : std::string("tail"))
            file.push_back((uint8_t)ch);
        Image img;
        ASSERT_EQ(decode(img, file), 1) << err_text();
        ASSERT_NE(img.rec.pComment, nullptr);
        EXPECT_EQ(std::string(img.rec.pComment), "tail");
    }
    // The first description is kept.
    {
        TiffFile t = tiff_image(1, 1, 8, 1, 1, {0});
        t.text(270, "first");
        // The second entry is appended after the first. Unlike ImageHeight, where the later entry
        // wins, the description keeps the first.
        t.text(270, "second", true);
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(std::string(img.rec.pComment), "first");
    }
    // A failed decode takes its description with it.
    {
        // 16-bit samples are refused after the directory was read, and expect_refused checks the
        // comment was freed too.
        TiffFile t = tiff_image(1, 1, 16, 1, 1, {0, 0});
        t.text(270, "gone");
        expect_refused(t.build(), "decode_TIF", "Samples of more than 8 bits not supported");
    }
}

// Photometric 6 with YCbCrSubSampling (530) of 1, 1. The samples are stored as given, not turned
// round or converted, and the colour space says YCbCr.
TEST(Tiff, ThreeSampleColourSpaces) {
    TiffFile t = tiff_image(2, 1, 8, 3, 6, {100, 110, 120, 200, 210, 220});
    t.set(530, SHORT, {1, 1});
    Image img;
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    EXPECT_EQ(img.rec.ColorSpace, (uint32_t)CS_YCBCR);
    EXPECT_EQ(img.pixels(), Bytes({100, 110, 120, 200, 210, 220}));
    // The default 2 x 2 subsampling stores another layout: refused.
    t.remove(530);
    // With tag 530 gone, the default subsampling applies and the file is refused.
    expect_refused(t.build(), "decode_TIF", "Subsampled YCbCr not supported");
    // Three samples called grey or separated are taken as RGB.
    for (uint32_t photometric : {1u, 5u}) {
        Image rgb;
        // Three samples under photometric 1 (grey) or 5 (separated) are decoded as RGB and stored
        // blue first.
        ASSERT_EQ(decode(rgb, tiff_image(1, 1, 8, 3, photometric, {1, 2, 3}).build()), 1) << err_text();
        EXPECT_EQ(rgb.rec.ColorSpace, (uint32_t)CS_RGB);
        EXPECT_EQ(rgb.pixels(), Bytes({3, 2, 1}));
    }
}

TEST(Tiff, HeaderAndDirectoryRefusals) {
    struct Case {
        const char *what;
        Bytes file;
        const char *routine, *message;
    };
    // A valid 2 x 1 grey file that the cases below damage one field at a time.
    Bytes good = tiff_image(2, 1, 8, 1, 1, {1, 2}).build();
    Bytes badOrder = good;
    badOrder[0] = 'X';
    Bytes badVersion = good;
    badVersion[2] = 43;
    Bytes farDirectory = good;
    // The directory offset becomes 0x7FFFFFF0 (little-endian), far past the end of the file.
    farDirectory[4] = 0xF0, farDirectory[5] = 0xFF, farDirectory[6] = 0xFF, farDirectory[7] = 0x7F;
    std::vector<Case> cases = {
        {"empty", {}, "tif_ReadHdr", "Not a TIFF file!"},
        {"short", {'I', 'I', 42, 0}, "tif_ReadHdr", "Not a TIFF file!"},
        {"byte order", badOrder, "tif_ReadHdr", "Not a TIFF file!"},
        {"version", badVersion, "tif_ReadHdr", "Unknown TIFF version!"},
        {"directory outside the file", farDirectory, "tif_ReadHdr", "No image found in this file!"},
        {"no strip offsets", tiff_image(2, 1, 8, 1, 1, {1, 2}).remove(273).build(), "tif_ReadHdr",
         "No image found in this file!"},
        {"width count 2", tiff_image(2, 1, 8, 1, 1, {1, 2}).set(256, SHORT, {2, 2}).build(), "tif_ReadIFD",
         "Bad TIFF Tag"},
        {"height count 0", tiff_image(2, 1, 8, 1, 1, {1, 2}).set(257, SHORT, {}).build(), "tif_ReadIFD",
         "Bad TIFF Tag"},
        {"rows per strip count 2", tiff_image(2, 1, 8, 1, 1, {1, 2}).set(278, SHORT, {1, 1}).build(), "tif_ReadIFD",
         "Bad TIFF Tag"},
        {"strip offsets as ASCII", tiff_image(2, 1, 8, 1, 1, {1, 2}).raw(273, ASCII, 1, 8).build(), "tif_ReadIFD",
         "Bad TIFF Tag"},
        {"strip counts as BYTE", tiff_image(2, 1, 8, 1, 1, {1, 2}).set(279, BYTE, {2}).build(), "tif_ReadIFD",
         "Bad TIFF Tag"},
        {"strip table outside the file", tiff_image(2, 1, 8, 1, 1, {1, 2}).raw(273, LONG, 0x40000000, 8).build(),
         "tif_ReadIFD", "Bad TIFF Tag"},
        {"two samples", tiff_image(2, 1, 8, 2, 1, {1, 2, 3, 4}).set(258, SHORT, {8}).build(), "decode_TIF",
         "Only 1 or 3 samples per pixel supported"},
        {"four samples", tiff_image(1, 1, 8, 4, 5, {1, 2, 3, 4}).set(258, SHORT, {8}).build(), "decode_TIF",
         "Only 1 or 3 samples per pixel supported"},
        {"16-bit grey", tiff_image(1, 1, 16, 1, 1, {1, 2}).build(), "decode_TIF",
         "Samples of more than 8 bits not supported"},
        {"3-bit grey", tiff_image(1, 1, 3, 1, 1, {1}).build(), "decode_TIF", "Unsupported bits/pixel"},
        {"zero width", tiff_image(0, 1, 8, 1, 1, {1}).build(), "decode_TIF", "Couldn't alloc bitmap memory"},
        {"no height", tiff_image(1, 1, 8, 1, 1, {1}).remove(257).build(), "decode_TIF",
         "Couldn't alloc bitmap memory"},
        {"2^31 bytes", tiff_image(65535, 65535, 8, 1, 1, {1}).build(), "decode_TIF",
         "Couldn't alloc bitmap memory"},
        {"4G pixels wide", tiff_image(1, 1, 8, 3, 2, {1}).set(256, LONG, {0xFFFFFFFF}).build(), "decode_TIF",
         "Couldn't alloc bitmap memory"},
    };
    // Each file must fail in its named routine with its exact text, leaving no bitmap or comment.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.file, c.routine, c.message);
    }
}

// Sixteen one-row strips, each its own LZW stream with predictor 2. The log must show exactly the
// titles "Decompressing", "Converting" and "De-predicting", in that order, and the percentages 43
// and 93.
TEST(Tiff, ProgressTitlesAndPercents) {
    // 16 strips of one row, LZW with predictor.
    Bytes rgb = picture(2 * 16 * 3, 5);
    Bytes diff = predict(rgb, 2, 3);
    std::vector<Bytes> strips;
    for (int y = 0; y < 16; ++y)
        strips.push_back(lzw_encode(Bytes(diff.begin() + y * 6, diff.begin() + y * 6 + 6)));
    TiffFile t = tiff_image(2, 16, 8, 3, 2, {});
    t.strips(strips);
    t.set(259, SHORT, {5}).set(317, SHORT, {2}).set(278, SHORT, {1});
    Image img;
    g_log.reset();
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    EXPECT_EQ(img.pixels(), rgb_to_bgr(rgb));
    EXPECT_EQ(g_log.titles, std::vector<std::string>({"Decompressing", "Converting", "De-predicting"}));
    EXPECT_EQ(g_log.percents, std::vector<uint32_t>({43, 93}));

    // Uncompressed 8-bit grey goes straight into the bitmap: no title.
    Image grey;
    g_log.reset();
    // Uncompressed 8-bit grey is read without any step the engine titles.
    ASSERT_EQ(decode(grey, tiff_image(2, 1, 8, 1, 1, {1, 2}).build()), 1);
    EXPECT_TRUE(g_log.titles.empty());
}

// ------------------------------------------------------------------- LZW

TEST(TiffLzw, RoundTripsWithAndWithoutClearCodes) {
    // 96 x 64 RGB: long enough to fill the table many times over.
    Bytes rgb = picture(96 * 64 * 3, 6);
    // 96 x 64 x 3 = 18432 bytes fill the 4096-entry table several times. With clears the coder
    // resets the table; without them the table stays full and every later code stays 12 bits wide.
    for (bool clears : {true, false}) {
        Bytes strip = lzw_encode(rgb, clears);
        for (bool big : {false, true}) {
            TiffFile t = tiff_image(96, 64, 8, 3, 2, strip, big);
            t.set(259, SHORT, {5});
            Image img;
            ASSERT_EQ(decode(img, t.build()), 1) << err_text();
            EXPECT_EQ(img.pixels(), rgb_to_bgr(rgb)) << "clear codes " << clears;
        }
    }
}

// Each stream fills a 6 x 1 grey strip. Decoding must succeed with whatever the stream yields
// before it goes wrong; the rest of the row stays zero.
TEST(TiffLzw, HostileCodeStreamsDecodeWhatIsThere) {
    struct Case {
        const char *what;
        Bytes strip;
        Bytes pixels; // 6 x 1 grey
    } cases[] = {
        {"string of the next code (KwKwK)", lzw_codes({256, 65, 258, 259, 257}), {65, 65, 65, 65, 65, 65}},
        {"no clear code first", lzw_codes({65, 66, 258, 257}), {65, 66, 65, 66, 0, 0}},
        {"code beyond the table", lzw_codes({256, 65, 300, 66, 257}), {65, 0, 0, 0, 0, 0}},
        {"next code without a previous one", lzw_codes({256, 258, 66, 257}), {0, 0, 0, 0, 0, 0}},
        {"no end code", lzw_codes({256, 1, 2, 3}), {1, 2, 3, 0, 0, 0}},
        {"clear codes only", lzw_codes(std::vector<uint32_t>(2000, 256)), {0, 0, 0, 0, 0, 0}},
        {"end code first", lzw_codes({257, 1, 2}), {0, 0, 0, 0, 0, 0}},
        {"more data than the strip holds", lzw_encode(Bytes(5000, 7)), {7, 7, 7, 7, 7, 7}},
        {"cut inside a code", Bytes({0x80, 0x10, 0x60}), {65, 0, 0, 0, 0, 0}},
        {"empty", {}, {0, 0, 0, 0, 0, 0}},
    };
    // Clear code 256 is 9 bits 1 0000 0000, so "cut inside a code" (0x80 0x10 0x60) reads 256,
    // then 65, then only 6 bits. In the KwKwK case, 258 arrives before it is defined and means the
    // previous string plus its first byte: A, AA, AAA.
    for (const Case &c : cases) {
        TiffFile t = tiff_image(6, 1, 8, 1, 1, c.strip);
        t.set(259, SHORT, {5});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), c.pixels) << c.what;
    }
}

TEST(TiffLzw, LongStringsStopAtTheEndOfTheBitmap) {
    // The last strip's strings overrun the bitmap's last row by far; widths
    // around the 8-byte copy steps.
    for (uint32_t width = 1; width <= 19; ++width) {
        // 4000 equal bytes make strings far longer than the 3 * width bytes the one-row bitmap
        // holds; only those may be written.
        Bytes strip = lzw_encode(Bytes(4000, (uint8_t)width));
        TiffFile t = tiff_image(width, 1, 8, 3, 2, strip);
        t.set(259, SHORT, {5});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), Bytes((size_t)width * 3, (uint8_t)width));
    }
}

TEST(TiffLzw, RandomStripsNeverFault) {
    // The fixed seed makes all 300 rounds repeatable.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        Bytes strip(1 + rng() % 200);
        for (uint8_t &b : strip)
            b = (uint8_t)rng();
        // A first byte of 0x80 makes the first 9-bit code 256 or 257, depending on the top bit of
        // the next byte.
        if (round % 2)
            strip[0] = 0x80; // start with a clear code
        // 9 x 7 grey with predictor 2: every third round at 4 bits, the others at 8. Every random
        // strip must still decode with success.
        TiffFile t = tiff_image(9, 7, round % 3 ? 8 : 4, 1, 1, strip);
        t.set(259, SHORT, {5}).set(317, SHORT, {2});
        Image img;
        EXPECT_EQ(decode(img, t.build()), 1) << round;
    }
}

// ---------------------------------------------------------- bad input

TEST(TiffBadInput, StripsOutsideTheFileOrTheImage) {
    // 4 x 4 grey in two 2-row strips of 8 bytes. Each case then replaces the strip tables with
    // offsets (counted from the strip bytes) and counts. The expected result is what remains when
    // strips that cannot be read are left zero.
    Bytes pixels = picture(4 * 4, 7);
    // Rows `from` and `from + 1`: 8 bytes.
    auto band = [&](int from) { return Bytes(pixels.begin() + from * 4, pixels.begin() + from * 4 + 8); };
    struct Case {
        const char *what;
        std::vector<uint32_t> offsets, counts; // relative to the strip bytes
        Bytes expected;
    };
    Bytes top = Bytes(pixels.begin(), pixels.begin() + 8);
    Bytes topOnly = top;
    // Only the top 2 rows, the rest zero.
    topOnly.resize(16, 0);
    std::vector<Case> cases = {
        {"second strip past the end", {0, 0x7FFFFF00}, {8, 8}, topOnly},
        {"count past the end", {0, 8}, {8, 0xFFFFFFF0}, pixels},
        {"offset at 2^32 - 1", {0, 0xFFFFFFFF - 8}, {8, 8}, topOnly},
        {"more strips than rows", {0, 8, 0, 8, 0}, {8, 8, 8, 8, 8}, pixels},
        {"fewer strips than rows", {0}, {8}, topOnly},
        {"fewer counts than strips", {0, 8}, {8}, pixels},
        {"zero counts", {0, 8}, {0, 0}, Bytes(16, 0)},
    };
    for (const Case &c : cases) {
        TiffFile t = tiff_image(4, 4, 8, 1, 1, {});
        t.strips({band(0), band(2)});
        // Replaces the offsets strips() wrote, still relative to the strip bytes.
        t.offsets(LONG, c.offsets);
        t.set(279, LONG, c.counts).set(278, SHORT, {2});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << c.what << ": " << err_text();
        EXPECT_EQ(img.pixels(), c.expected) << c.what;
    }
    // A strip longer than its rows writes only its rows, for every encoding.
    for (uint32_t compression : {1u, 5u, 32773u}) {
        // 64 bytes of 0x09 for a 3 x 2 picture at 4 bits, whose rows are 2 bytes. Each row reads
        // 0x09 0x09, so its pixels are 0, 9 and 0; the rest of every strip must be ignored.
        Bytes big(64, 9);
        // The same 64 bytes stored raw, LZW coded or PackBits coded (32773).
        Bytes strip = compression == 5 ? lzw_encode(big) : compression == 32773 ? packbits(big) : big;
        TiffFile t = tiff_image(3, 2, 4, 1, 1, {});
        t.strips({strip, strip});
        t.set(259, SHORT, {compression}).set(278, SHORT, {1});
        Image img;
        ASSERT_EQ(decode(img, t.build()), 1) << err_text();
        EXPECT_EQ(img.pixels(), Bytes({0, 9, 0, 0, 9, 0}));
    }
}

TEST(TiffBadInput, DirectoryCountPastTheEnd) {
    // The count claims 500 entries; the ones that are there are read.
    TiffFile t = tiff_image(2, 1, 8, 1, 1, {5, 6});
    // The count claims 500 entries; only the 9 that exist may be used.
    t.countOverride = 500;
    Image img;
    ASSERT_EQ(decode(img, t.build()), 1) << err_text();
    EXPECT_EQ(img.pixels(), Bytes({5, 6}));
    // Cut inside the sixth entry: the strip tags are lost.
    Bytes file = t.build();
    // The cut below depends on StripOffsets being entry 5 (the sixth).
    ASSERT_EQ(t.fields[5].tag, 273);
    // The directory ends the file here. Dropping the 4-byte next offset and the 12-byte entries
    // from index 5 on, then keeping 6 bytes, cuts the file inside the StripOffsets entry.
    // StripByteCounts, SamplesPerPixel and RowsPerStrip go with it.
    file.resize(file.size() - 4 - 12 * (t.fields.size() - 5) + 6);
    expect_refused(file, "tif_ReadHdr", "No image found in this file!");
}

// Decodes every prefix of a file: each either fails with a message or
// succeeds; with the directory first, a success holds the rows the prefix has.
void truncation_sweep(const Bytes &file, const char *what, bool directoryFirst, size_t dataAt,
                      size_t rowBytesUncompressed) {
    // The whole file must decode first; its pixels are the measure for every prefix.
    Image whole;
    ASSERT_EQ(decode(whole, file), 1) << what << ": " << err_text();
    Bytes full = whole.pixels();
    // Every prefix shorter than the file, down to empty, is decoded.
    for (size_t len = 0; len < file.size(); ++len) {
        Bytes cut(file.begin(), file.begin() + (long)len);
        Image img;
        int32_t ok = decode(img, cut);
        // A refusal must carry an error text and leave no bitmap.
        if (!ok) {
            EXPECT_FALSE(err_text().empty()) << what << " at " << len;
            EXPECT_EQ(img.rec.pBitmap, nullptr);
            continue;
        }
        Bytes got = img.pixels();
        // A prefix that decodes must still give a full-size picture.
        ASSERT_EQ(got.size(), full.size()) << what << " at " << len;
        // Row checks need the strip offset and the uncompressed row size; callers pass 0 for
        // layouts where a byte count does not map to rows.
        if (directoryFirst && rowBytesUncompressed && len >= dataAt) {
            // Rows wholly inside the prefix. With dataAt 100, 21-byte rows and a 150-byte prefix,
            // rows is 2: rows 0 and 1 must match, row 2 is skipped, and rows 3 on must be zero.
            size_t rows = (len - dataAt) / rowBytesUncompressed;
            // Bytes per row as pixels() returns them, Width x Components.
            size_t rowPixels = full.size() / whole.rec.Height;
            for (size_t y = 0; y < whole.rec.Height; ++y) {
                Bytes expected = y < rows ? Bytes(full.begin() + (long)(y * rowPixels),
                                                  full.begin() + (long)((y + 1) * rowPixels))
                                          : y > rows ? Bytes(rowPixels, 0) : Bytes();
                if (!expected.empty()) {
                    EXPECT_EQ(Bytes(got.begin() + (long)(y * rowPixels), got.begin() + (long)((y + 1) * rowPixels)),
                              expected)
                        << what << " at " << len << " row " << y;
                }
            }
        }
    }
}

TEST(TiffBadInput, TruncationSweepOverHandMadeFiles) {
    Bytes rgb = picture(7 * 5 * 3, 8);
    Bytes grey4 = picture(4 * 9, 9, 256);
    {
        TiffFile t = tiff_image(7, 5, 8, 3, 2, rgb);
        t.directoryFirst = true;
        // With the directory first, the 105 strip bytes end the file, so their start is its size
        // minus 105; a row is 7 x 3 = 21 bytes.
        truncation_sweep(t.build(), "uncompressed RGB", true, t.build().size() - rgb.size(), 21);
    }
    {
        TiffFile t = tiff_image(7, 5, 8, 3, 2, rgb, true);
        // A description longer than 4 bytes is stored out of line, so truncation can also cut into
        // it.
        t.text(270, "a description long enough to lie at an offset");
        truncation_sweep(t.build(), "big-endian RGB with description", false, 0, 0);
    }
    {
        TiffFile t = tiff_image(7, 5, 8, 3, 2, lzw_encode(predict(rgb, 7, 3)));
        t.set(259, SHORT, {5}).set(317, SHORT, {2});
        t.directoryFirst = true;
        // LZW rows do not map to byte counts, so only the refusal and size rules are checked.
        truncation_sweep(t.build(), "LZW RGB with predictor", true, 0, 0);
    }
    {
        // 7 pixels at 4 bits take 4 bytes per row, so 36 bytes give 9 rows, coded with PackBits
        // (32773) and read through a 16-entry ColorMap.
        TiffFile t = tiff_image(7, 9, 4, 1, 3, packbits(grey4), true);
        t.set(259, SHORT, {32773});
        std::vector<uint32_t> map(48, 0x5A5A);
        t.set(320, SHORT, map);
        truncation_sweep(t.build(), "PackBits 4-bit palette", false, 0, 0);
    }
    {
        TiffFile t = tiff_image(3, 2, 8, 3, 2, {});
        // Planar RGB: six one-row strips, one per row of each plane.
        t.strips({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}});
        t.set(278, SHORT, {1}).set(284, SHORT, {2});
        t.directoryFirst = true;
        truncation_sweep(t.build(), "planar RGB", true, 0, 0);
    }
    {
        TiffFile t = tiff_image(13, 9, 1, 1, 0, picture(2 * 9, 10));
        t.directoryFirst = true;
        Bytes file = t.build();
        // 13 one-bit pixels take 2 bytes per row; the 18 strip bytes end the file.
        truncation_sweep(file, "1-bit", true, file.size() - 18, 2);
    }
}

// Each byte of a two-strip LZW file with a description is set to five values in turn, about five
// decodes per byte. Nothing is checked per decode; at least one of them must succeed.
TEST(TiffBadInput, MutatedFilesNeverFault) {
    // Every byte of a small LZW file set to a few hostile values in turn.
    Bytes rgb = picture(5 * 4 * 3, 12);
    TiffFile t = tiff_image(5, 4, 8, 3, 2, {});
    // Each strip is its own LZW stream of 2 rows of 5 RGB pixels, 30 bytes.
    t.strips({lzw_encode(Bytes(rgb.begin(), rgb.begin() + 30)), lzw_encode(Bytes(rgb.begin() + 30, rgb.end()))});
    t.set(259, SHORT, {5}).set(317, SHORT, {2}).set(278, SHORT, {2}).text(270, "mutated file");
    Bytes file = t.build();
    int decoded = 0;
    for (size_t i = 0; i < file.size(); ++i)
        for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes m = file;
            m[i] = v;
            Image img;
            decoded += decode(img, m);
        }
    EXPECT_GT(decoded, 0);
}

// ------------------------------------------------------------------ RI_INFO

TEST(TiffInfo, Answers) {
    // This test calls RI_INFO before any decode, so the engine is started here.
    init_engine();
    TempDir dir;
    struct Case {
        const char *name;
        Bytes file;
        int32_t ok;
        uint32_t width, height, bits;
    };
    // RI_INFO reads only the directory, so several files have empty strips. Files whose
    // compression or sample layout is refused must fail in ri_Info with one common message. The
    // bilevel file has no BitsPerSample and must report 1 bit.
    std::vector<Case> cases = {
        {"rgb.tif", tiff_image(7, 5, 8, 3, 2, Bytes(105, 0)).build(), 1, 7, 5, 24},
        {"rgb-mm.tif", tiff_image(7, 5, 8, 3, 2, Bytes(105, 0), true).build(), 1, 7, 5, 24},
        {"long-mm.tif", tiff_image(1, 1, 8, 1, 1, {0}, true).set(256, LONG, {70000}).set(257, LONG, {3}).build(), 1,
         70000, 3, 8},
        {"grey4.tif", tiff_image(3, 2, 4, 1, 1, {0, 0}).build(), 1, 3, 2, 4},
        {"bilevel.tif", tiff_image(13, 2, 1, 1, 0, {0, 0, 0, 0}).remove(258).build(), 1, 13, 2, 1},
        {"lzw.TIFF", tiff_image(7, 5, 8, 1, 1, {}).set(259, SHORT, {5}).build(), 1, 7, 5, 8},
        {"packbits.tif", tiff_image(7, 5, 8, 1, 1, {}).set(259, SHORT, {32773}).build(), 1, 7, 5, 8},
        {"g3.tif", tiff_image(8, 1, 1, 1, 0, {0}).set(259, SHORT, {3}).build(), 0, 0, 0, 0},
        {"jpeg.tif", tiff_image(8, 1, 8, 1, 1, {0}).set(259, SHORT, {6}).build(), 0, 0, 0, 0},
        {"cmyk.tif", tiff_image(1, 1, 8, 4, 5, {0, 0, 0, 0}).set(258, SHORT, {8}).build(), 0, 0, 0, 0},
        {"gif.tif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 0, 0, 0, 0},
        {"version.tif", {'I', 'I', 43, 0, 8, 0, 0, 0}, 0, 0, 0, 0},
        {"cut.tif", {'M', 'M', 0, 42, 0, 0, 1, 0}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        write_file(path, c.file);
        // The file name first, then width, height and bits, all zero.
        RI_FILEINFO info{path.c_str(), 0, 0, 0};
        EXPECT_EQ(RI_INFO(&info), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(info.Width, c.width) << c.name;
            EXPECT_EQ(info.Height, c.height) << c.name;
            EXPECT_EQ(info.BitsPerPixel, c.bits) << c.name;
        } else {
            EXPECT_EQ(err_name(), "ri_Info");
            EXPECT_EQ(err_text(), "Corrupt or unsupported file");
        }
    }
}

// ------------------------------------------------- independent tools

// Runs a shell command that must succeed.
void must_run(const std::string &command) { ASSERT_EQ(run("{ " + command + "; } 2>/dev/null"), 0) << command; }

// A failed decode is recorded but does not stop the caller, which checks pBitmap before using the
// picture.
Bytes decode_tif_file(Image &img, const std::string &path) {
    Bytes file = read_file(path);
    EXPECT_EQ(decode_stream(img, path, file), 1) << path << ": " << err_name() << ": " << err_text();
    return file;
}

// Compares our decode of a TIFF with tifftopnm's picture of it (made 8-bit by
// pamdepth): 3-byte pixels directly, palette images through the palette,
// grey images by level.
void expect_like_reference(const std::string &tif, const std::string &pnm, const std::string &label) {
    SCOPED_TRACE(label);
    Image img;
    decode_tif_file(img, tif);
    // Nothing to compare when the decode failed; the failure was already reported.
    if (!img.rec.pBitmap)
        return;
    Pnm ref;
    ASSERT_TRUE(read_pnm(pnm, ref));
    ASSERT_EQ(ref.width, img.rec.Width);
    ASSERT_EQ(ref.height, img.rec.Height);
    Bytes ours = img.pixels();
    if (img.rec.Components == 3) {
        // 3-byte pixels match the reference once its bytes are put blue first.
        ASSERT_EQ(ref.channels, 3u);
        EXPECT_EQ(ours, rgb_to_bgr(ref.data));
        return;
    }
    // A colour reference for a one-byte picture means a palette image; each index is replaced with
    // its palette entry, red first.
    if (ref.channels == 3) { // palette: compare colours
        Bytes colours;
        for (uint8_t i : ours)
            colours.insert(colours.end(), img.rec.Palette + 3 * i, img.rec.Palette + 3 * i + 3);
        EXPECT_EQ(colours, ref.data);
        return;
    }
    // Grey: our indices scaled to 0..255 the way netpbm scales its levels;
    // white-is-zero images (palette entry 0 white) are inverted.
    uint32_t top = (1u << img.rec.BitsPerPixel) - 1;
    // White-is-zero files are reported as RGB with palette entry 0 white, so their indices count
    // down from top.
    bool inverted = img.rec.ColorSpace != CS_GRAY && img.rec.Palette[0] == 255;
    Bytes expected;
    for (uint8_t i : ours) {
        uint32_t level = inverted ? top - i : i;
        expected.push_back((uint8_t)((level * 255 + top / 2) / top));
    }
    EXPECT_EQ(expected, ref.data);
}

// TIFF files made by the tools, each with tifftopnm's reference picture,
// all made by one shell script (tool runs are the slow part of these tests).
struct ToolFiles {
    // All tool runs share this folder; files are named by their position in `files`.
    TempDir dir;
    // With set -e the script stops at the first failing command, and check() sees a nonzero
    // status.
    std::string script = "set -e\n";
    std::vector<std::pair<std::string, std::string>> files; // label, path

    // `command` writes the TIFF to "$OUT"; returns its path.
    std::string add(const std::string &label, const std::string &command) {
        std::string path = dir.file(std::to_string(files.size()) + ".tif");
        // Each command sees its output path in $OUT.
        script += "OUT=" + shq(path) + "\n" + command + "\n";
        // tifftopnm's picture is brought to maxval 255 by pamdepth, so every reference has 8-bit
        // samples.
        script += "tifftopnm \"$OUT\" | pamdepth 255 > \"$OUT.pnm\"\n";
        files.push_back({label, path});
        return path;
    }
    // The script runs once for all files. Its stderr is captured to explain a failure, then every
    // file is compared with its reference.
    void check() {
        std::string file = dir.file("make.sh"), errors;
        write_text(file, script);
        // "2>&1 >/dev/null" sends the script's stderr into the captured output and discards its
        // stdout.
        ASSERT_EQ(run("sh " + shq(file) + " 2>&1 >/dev/null", &errors), 0) << errors;
        for (auto &[label, path] : files)
            expect_like_reference(path, path + ".pnm", label);
    }
};

// tiffcp and pnmtotiff write the files, tifftopnm and pamdepth make the references; a test without
// them is skipped.
#define PX_REQUIRE_TIFF_TOOLS()                                                                   \
    PX_REQUIRE_TOOL("tiffcp");                                                                    \
    PX_REQUIRE_TOOL("tifftopnm");                                                                 \
    PX_REQUIRE_TOOL("pnmtotiff");                                                                 \
    PX_REQUIRE_TOOL("pamdepth")

TEST(TiffTools, RgbVariantsMatchTifftopnm) {
    PX_REQUIRE_TIFF_TOOLS();
    ToolFiles tools;
    // tiffcp options: -c sets compression (lzw:2 adds predictor 2), -B and -L force big- or
    // little-endian, -r sets rows per strip, -p separate stores planes.
    const char *options[] = {"-c none",     "-c lzw",      "-c lzw:2",     "-c packbits",
                             "-B -c lzw:2", "-L -B -c packbits", "-r 1 -c lzw:2", "-B -r 2",
                             "-p separate", "-p separate -c lzw:2 -r 2", "-B -p separate -c packbits -r 1"};
    // Four sizes x (one pnmtotiff file + 11 tiffcp copies) = 48 files.
    uint32_t sizes[][2] = {{1, 1}, {7, 5}, {13, 9}, {301, 67}};
    for (auto &size : sizes) {
        std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        std::string ppm = tools.dir.file(name + ".ppm");
        write_pnm(ppm, size[0], size[1], 3, picture((size_t)size[0] * size[1] * 3, size[0]));
        // The pnmtotiff file is both a case of its own and the source of every tiffcp copy.
        std::string src = tools.add(name + " pnmtotiff", "pnmtotiff -truecolor " + shq(ppm) + " > \"$OUT\"");
        for (const char *opt : options)
            tools.add(name + " tiffcp " + opt, std::string("tiffcp ") + opt + " " + shq(src) + " \"$OUT\"");
    }
    tools.check();
}

TEST(TiffTools, GreyDepthsAtOddWidthsMatchTifftopnm) {
    PX_REQUIRE_TIFF_TOOLS();
    PX_REQUIRE_TOOL("pgmtopbm");
    ToolFiles tools;
    for (uint32_t bits : {1u, 2u, 4u, 8u})
        for (uint32_t width : {1u, 3u, 7u, 13u}) {
            // pnmtotiff takes the depth from the maximum value; 1-bit from a PBM.
            uint32_t maxval = (1u << bits) - 1;
            std::string name = std::to_string(bits) + "-bit width " + std::to_string(width);
            std::string pgm = tools.dir.file(std::to_string(bits) + "-" + std::to_string(width) + ".pgm");
            Bytes levels = picture((size_t)width * 5, width * 10 + bits, (int)maxval + 1);
            // The 1-bit source is written as a PGM of only 0 and 255 and made 1-bit by pgmtopbm
            // -threshold.
            std::string head = "P5\n" + std::to_string(width) + " 5\n" + std::to_string(bits == 1 ? 255 : maxval) + "\n";
            Bytes file(head.begin(), head.end());
            for (uint8_t v : levels)
                file.push_back(bits == 1 ? (uint8_t)(v ? 255 : 0) : v);
            write_file(pgm, file);
            std::string src = bits == 1 ? "pgmtopbm -threshold " + shq(pgm) + " | " : "cat " + shq(pgm) + " | ";
            // The black-is-zero file is the source of the three tiffcp copies; white-is-zero gets
            // one copy of its own.
            std::string black = tools.add(name + " black is zero", src + "pnmtotiff -minisblack > \"$OUT\"");
            for (const char *opt : {"-c lzw", "-B -c packbits", "-L -r 2 -c lzw"})
                tools.add(name + " " + opt, std::string("tiffcp ") + opt + " " + shq(black) + " \"$OUT\"");
            std::string white = tools.add(name + " white is zero", src + "pnmtotiff -miniswhite > \"$OUT\"");
            tools.add(name + " white is zero -B -r 3 -c lzw", "tiffcp -B -r 3 -c lzw " + shq(white) + " \"$OUT\"");
        }
    tools.check();
}

TEST(TiffTools, PredictorPaletteAndOneBitFromNetpbm) {
    PX_REQUIRE_TIFF_TOOLS();
    PX_REQUIRE_TOOL("pnmquant");
    PX_REQUIRE_TOOL("pamthreshold");
    ToolFiles tools;
    std::string grey = tools.dir.file("g.pgm");
    write_pnm(grey, 61, 23, 1, picture(61 * 23, 13));
    // Grey through pnmtotiff's own options, including predictor 2 and -msb2lsb bit order.
    for (const char *opt : {"-lzw -predictor 2", "-lzw -predictor 2 -rowsperstrip 4", "-packbits", "-lzw -msb2lsb"})
        tools.add(std::string("grey ") + opt, "pnmtotiff " + std::string(opt) + " " + shq(grey) + " > \"$OUT\"");
    // 1-bit from pamthreshold.
    std::string bilevel = tools.add("pamthreshold", "pamthreshold -simple " + shq(grey) +
                                                        " | pamtopnm | pnmtotiff > \"$OUT\"");
    for (const char *opt : {"-c lzw", "-c packbits -B", "-r 3 -c lzw"})
        tools.add(std::string("1-bit ") + opt, std::string("tiffcp ") + opt + " " + shq(bilevel) + " \"$OUT\"");
    // Palette images from pnmquant: 1-, 2- and 4-bit (indexbits) and 8-bit.
    std::string rgb = tools.dir.file("c.ppm");
    write_pnm(rgb, 29, 17, 3, picture(29 * 17 * 3, 14));
    for (const char *colours : {"2", "4", "13", "200"}) {
        std::string quant = tools.dir.file(std::string("q") + colours + ".ppm");
        must_run("pnmquant " + std::string(colours) + " " + shq(rgb) + " > " + shq(quant));
        std::vector<std::string> opts = {"", "-lzw -predictor 2", "-packbits"};
        // For up to 16 colours, -indexbits 1,2,4 lets pnmtotiff write 1-, 2- or 4-bit indices
        // instead of 8.
        if (atoi(colours) <= 16)
            opts = {"-indexbits 1,2,4", "-lzw -indexbits 1,2,4", "-packbits -indexbits 1,2,4 -rowsperstrip 5"};
        for (const std::string &opt : opts)
            tools.add(std::string("palette ") + colours + " " + opt, "pnmtotiff " + opt + " " + shq(quant) + " > \"$OUT\"");
    }
    tools.check();
    // pnmtotiff's ImageDescription is the comment.
    Image img;
    // The last file added is a pnmtotiff file, which carries pnmtotiff's description.
    decode_tif_file(img, tools.files.back().second);
    ASSERT_NE(img.rec.pComment, nullptr);
    EXPECT_EQ(std::string(img.rec.pComment), "converted PNM file");
}

TEST(TiffTools, PillowAgrees) {
    // Pillow is used through /usr/bin/python3 only; without it the test is skipped.
    if (run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "Debian's python3 with Pillow (python3-pil) is not installed";
    TempDir dir;
    // Pillow reads a missing photometric as white-is-zero, as we do; it also
    // reads an LZW file with predictor.
    std::vector<std::pair<std::string, Bytes>> files;
    {
        // Photometric removed: Pillow and the decoder must both read 0 as white.
        TiffFile t = tiff_image(4, 1, 8, 1, 0, {0, 50, 100, 255});
        files.push_back({"nophoto8.tif", t.remove(262).build()});
        TiffFile b = tiff_image(8, 1, 1, 1, 0, {0xF0});
        files.push_back({"nophoto1.tif", b.remove(262).build()});
        Bytes rgb = picture(33 * 9 * 3, 16);
        TiffFile l = tiff_image(33, 9, 8, 3, 2, lzw_encode(predict(rgb, 33, 3)), true);
        files.push_back({"lzw.tif", l.set(259, SHORT, {5}).set(317, SHORT, {2}).build()});
    }
    for (auto &[name, bytes] : files) {
        std::string path = dir.file(name);
        write_file(path, bytes);
        std::string out;
        // Pillow writes raw bytes to stdout: 'L' for one-sample pictures, 'RGB' otherwise.
        ASSERT_EQ(run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]);"
                      " im = im.convert('L') if im.mode in ('1', 'L') else im.convert('RGB');"
                      " sys.stdout.buffer.write(im.tobytes())\" " +
                          shq(path),
                      &out),
                  0)
            << name;
        Image img;
        decode_tif_file(img, path);
        Bytes ours;
        // RGB pictures are put back red first; one-sample pictures are compared through the red
        // byte of each palette entry.
        if (img.rec.Components == 3) {
            ours = rgb_to_bgr(img.pixels());
        } else {
            for (uint8_t i : img.pixels())
                ours.push_back(img.rec.Palette[3 * i]);
        }
        EXPECT_EQ(ours, Bytes(out.begin(), out.end())) << name;
    }
}

TEST(TiffTools, PxconvConvertAndInfo) {
    PX_REQUIRE_TOOL("tiffcp");
    PX_REQUIRE_TOOL("tifftopnm");
    PX_REQUIRE_TOOL("pnmtotiff");
    TempDir dir;
    std::string ppm = dir.file("p.ppm");
    write_pnm(ppm, 45, 31, 3, picture(45 * 31 * 3, 17));
    std::string src = dir.file("p.tif"), tif = dir.file("photo.tiff");
    must_run("pnmtotiff -truecolor " + shq(ppm) + " > " + shq(src));
    must_run("tiffcp -c lzw:2 -B " + shq(src) + " " + shq(tif));
    std::string out = dir.file("out.ppm");
    // --raw keeps the decoded bytes, so the PPM written holds pixels blue first and is swapped
    // before comparing.
    ASSERT_EQ(run(shq(pxconv()) + " convert --raw --format ppm " + shq(tif) + " " + shq(out)), 0);
    Pnm ours, ref;
    ASSERT_TRUE(read_pnm(out, ours));
    must_run("tifftopnm " + shq(tif) + " > " + shq(dir.file("ref.ppm")));
    ASSERT_TRUE(read_pnm(dir.file("ref.ppm"), ref));
    EXPECT_EQ(rgb_to_bgr(ours.data), ref.data);
    std::string info;
    ASSERT_EQ(run(shq(pxconv()) + " info " + shq(tif), &info), 0);
    // info prints "path: WIDTHxHEIGHTxBITS" and a newline.
    EXPECT_EQ(info, tif + ": 45x31x24\n");
    // Group 3 and JPEG files made by the tools: refused, and info says so.
    std::string pbm = dir.file("b.pbm");
    // A hand-written 8 x 2 PBM: P4 header, then one byte per row.
    write_file(pbm, Bytes({'P', '4', '\n', '8', ' ', '2', '\n', 0xF0, 0x0F}));
    std::string g3 = dir.file("g3.tif"), g4 = dir.file("g4.tif");
    must_run("pnmtotiff -g3 " + shq(pbm) + " > " + shq(g3));
    must_run("pnmtotiff -g4 " + shq(pbm) + " > " + shq(g4));
    std::string err;
    // A refused file makes pxconv exit with 1, printing "routine: text" to stderr.
    EXPECT_EQ(run(shq(pxconv()) + " convert --raw " + shq(g4) + " " + shq(dir.file("x.pgm")) + " 2>&1", &err), 1);
    EXPECT_EQ(err, "tif_ReadIFD: CCITT group 4 fax compression not supported!\n");
    // For info the message is the file name followed by the ri_Info error.
    EXPECT_EQ(run(shq(pxconv()) + " info " + shq(g3) + " 2>&1", &err), 1);
    EXPECT_EQ(err, g3 + ": ri_Info: Corrupt or unsupported file\n");
}

TEST(TiffTools, VariantsWeDoNotDecodeAreRefusedClearly) {
    PX_REQUIRE_TIFF_TOOLS();
    PX_REQUIRE_TOOL("convert");
    TempDir dir;
    std::string ppm = dir.file("c.ppm"), pgm16 = dir.file("g.pgm"), pbm = dir.file("b.pbm");
    write_pnm(ppm, 9, 5, 3, picture(9 * 5 * 3, 19));
    write_text(pgm16, "P5\n2 1\n65535\n\x12\x34\x56\x78");
    write_file(pbm, Bytes({'P', '4', '\n', '8', ' ', '2', '\n', 0xF0, 0x0F}));
    struct Case {
        const char *name, *command, *routine, *message;
    } cases[] = {
        {"tiled.tif", "pnmtotiff -truecolor C > T && tiffcp -t T OUT", "tif_ReadHdr", "No image found in this file!"},
        {"grey16.tif", "pnmtotiff G > OUT", "decode_TIF", "Samples of more than 8 bits not supported"},
        {"rgba.tif", "convert C -alpha set -depth 8 OUT", "tif_ReadIFD", "Unsupported bits per sample"},
        {"jpeg.tif", "pnmtotiff -truecolor C > T && tiffcp -c jpeg T OUT", "tif_ReadIFD", "Unknown compression scheme"},
        {"g3.tif", "pnmtotiff -g3 B > OUT", "tif_ReadIFD", "CCITT group 3 fax compression not supported!"},
        {"g4.tif", "pnmtotiff -g4 B > OUT", "tif_ReadIFD", "CCITT group 4 fax compression not supported!"},
    };
    for (const Case &c : cases) {
        // The words C, G, B, T and OUT stand for the files.
        std::string out = dir.file(c.name), command;
        std::map<std::string, std::string> files = {
            {"C", ppm}, {"G", pgm16}, {"B", pbm}, {"T", dir.file("t.tif")}, {"OUT", out}};
        std::string word;
        // The command is split at spaces. Words naming a file (C, G, B, T, OUT) become quoted
        // paths; other words, like && and >, are kept.
        for (const char *p = c.command;; ++p) {
            if (*p && *p != ' ') {
                word += *p;
                continue;
            }
            // No space follows the last word.
            command += (files.count(word) ? shq(files[word]) : word) + (*p ? " " : "");
            word.clear();
            if (!*p)
                break;
        }
        must_run(command);
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE names the file in every failure that follows.
        expect_refused(read_file(out), c.routine, c.message);
    }
}

TEST(TiffTools, TruncationSweepOverToolFiles) {
    PX_REQUIRE_TOOL("tiffcp");
    PX_REQUIRE_TOOL("pnmtotiff");
    TempDir dir;
    std::string ppm = dir.file("p.ppm");
    write_pnm(ppm, 23, 11, 3, picture(23 * 11 * 3, 18));
    std::string src = dir.file("p.tif");
    must_run("pnmtotiff -truecolor " + shq(ppm) + " > " + shq(src));
    // Three tiffcp layouts: LZW with predictor and 3-row strips, big-endian PackBits, and separate
    // planes with 4-row strips.
    for (const char *opt : {"-c lzw:2 -r 3", "-c packbits -B", "-p separate -c lzw -r 4"}) {
        std::string out = dir.file("out.tif");
        must_run(std::string("tiffcp ") + opt + " " + shq(src) + " " + shq(out));
        // The tool's layout is not known, so only the refusal and size rules are checked.
        truncation_sweep(read_file(out), opt, false, 0, 0);
    }
}

} // namespace
