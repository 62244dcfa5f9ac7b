// JPEG decoder: the per-image decoder state, the table records and the
// routines of its stages (markers, entropy decoding, inverse DCT, upsampling
// and the driver).  Baseline and extended sequential frames, 8-bit, Huffman.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../engine.h"

namespace jpg {

constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksPerMCU = 10;
constexpr int kLookBits = 10; // bits resolved by one look-up of a Huffman code
constexpr int kMarkerError = 256; // read_markers: an error was recorded

// Message for a stream that ends inside the headers.
constexpr char kShortStream[] = "Premature end of JPEG file";

// Colour-space codes written to the record.
enum : uint32_t { JCS_UNKNOWN = 0, JCS_GRAY = 1, JCS_RGB = 2, JCS_YCBCR = 3, JCS_CMYK = 6, JCS_YCCK = 7 };

// A Huffman table as defined by DHT, with the canonical-code limits that
// the symbol search uses.
struct huff_table {
    uint8_t bits[17];     // [0] = 0; [l] = number of codes of length l
    uint8_t huffval[256]; // symbols in code order
    int32_t mincode[17];  // smallest code of length l
    int32_t maxcode[18];  // largest code of length l, -1 when none; [17] = 0xFFFFF
    uint8_t valptr[17];   // index in huffval of the first symbol of length l
};

// Decoding tables derived from one huff_table for the scan: a look-up of the
// first kLookBits bits and, for AC tables, of a whole coefficient (code,
// run and value bits) when it fits in kLookBits bits.
struct huff_lookup {
    uint16_t look[1 << kLookBits];  // code length << 8 | symbol; 0: code longer
    int32_t acFast[1 << kLookBits]; // value << 16 | run << 8 | total length; 0: none
    int32_t mincode[18];
    int32_t maxcode[18];
    uint8_t valptr[18];
    uint8_t huffval[256];
};

struct jpeg_component {
    int id;             // identifier byte of the frame header
    int index;          // position in the frame
    int h, v;           // sampling factors
    int tq;             // quantisation table number, as read
    int td, ta;         // DC and AC table numbers from the scan header
    uint32_t padWidth;  // padded component size in samples
    uint32_t padHeight;
    int mcuWidth;       // blocks across one MCU (= h)
    int mcuHeight;      // blocks down one MCU (= v)
    int mcuBlocks;      // h x v
    int32_t *dequant;   // 64 multipliers in natural order (DCTSetup)
};

// Bit reader over the entropy-coded data: a 64-bit buffer, most significant
// bit first.  Each data byte 0xFF is followed by a byte that is skipped
// whatever its value; past the end of the stream it supplies zero bits.
struct bit_reader {
    uint64_t buf;
    int nbits;                // valid bits at the top of buf
    const uint8_t *p;         // next byte to load
    const uint8_t *end;
    const uint8_t *segStart;  // start of the current restart interval
    uint64_t loaded;          // data bytes loaded since segStart
};

// Samples of one scan component for the last two MCU rows (even and odd
// MCU row numbers), the same rows upsampled horizontally, and one row
// interpolated vertically; from these the bitmap rows are made.
struct component_rows {
    int a, b;                 // maxH / h and maxV / v
    uint32_t samples;         // samples per row (padded component width)
    uint32_t rowsPerMcuRow;   // 8 v
    uint32_t totalRows;       // padded component height
    ptrdiff_t planeStride;
    ptrdiff_t wideStride;
    uint8_t *plane[2];        // sample rows; s[-1] and s[samples] are writable
    uint8_t *wide[2];         // when a != 1
    uint8_t *blend;           // when b == 2 and smooth
};

struct sample_rows {
    component_rows comp[kMaxComponents];
    bool direct;        // one component: the inverse DCT writes the bitmap
    bool expand;        // three components with whole ratios: rows are made
    int lag;            // bitmap rows held back until the next MCU row
    int byteOf[3];      // scan component of each byte of a pixel
    uint32_t rowsDone;  // bitmap rows made so far
    ScratchBuffer memory;
};

struct jpeg_state;
typedef void (*start_scan_proc)(jpeg_state *);
typedef void (*decode_mcu_proc)(jpeg_state *, int32_t *blocks);
typedef void (*finish_scan_proc)(jpeg_state *);
// Inverse DCT with the interface of one block: column and row steps in
// bytes, dequantisation table, coefficients in natural order, output.
typedef void (*idct_proc)(ptrdiff_t colStep, ptrdiff_t rowStep, const int32_t *dq, const int32_t *coef, uint8_t *out);

// Per-image decoder state.  Tables and component records are released by
// the destructor, also when a fatal exit throws through the decode.
struct jpeg_state {
    ByteReader in;        // stream cursor for the marker segments
    uint8_t *outPtr{}; // start of the MCU row being written
    bit_reader bits{}; // entropy-coded data
    RI_IMAGE *image{}; // for progress reports (hReport)
    char **commentSlot{}; // the record's pComment
    uint32_t width{}, height{};
    uint32_t padWidth{}, padHeight{};
    int precision{};
    int numComponents{};
    uint32_t colorSpace{};
    int densityUnit{}, xDensity{}, yDensity{};
    jpeg_component *comp[kMaxComponents]{}; // frame order
    uint32_t *quant[4]{}; // 64 values each, zig-zag order
    huff_table *dcTable[4]{};
    huff_table *acTable[4]{};
    uint8_t arithDcL[16]{}, arithDcU[16]{}, arithAcK[16]{};
    bool arithmetic{};
    bool differential{};
    int maxH{}, maxV{};
    jpeg_component *scan[kMaxComponents]{}; // scan order
    int numScan{};
    uint32_t mcusPerRow{}, mcuRows{};
    int blocksPerMCU{};
    int mcuMembership[kMaxBlocksPerMCU]{};
    int lastDc[kMaxComponents]{};
    uint32_t restartInterval{}, restartsToGo{};
    int nextRestart{};
    bool fastUpsample{};
    bool fastDct{};
    start_scan_proc start_scan{};
    decode_mcu_proc decode_mcu{};
    finish_scan_proc finish_scan{};
    idct_proc idct{};

    // Adobe APP14 seen before the frame header and its transform: decides
    // the colour space once the component count is known.
    bool adobeSeen{};
    int adobeTransform{};
    // Derived decoding tables of the scan, per scan component.
    const huff_lookup *dcLook[kMaxComponents]{};
    const huff_lookup *acLook[kMaxComponents]{};
    huff_lookup *lookups{}; // 8 tables: DC 0..3, AC 0..3
    // Whether block b of the last MCU has a non-zero AC coefficient.
    bool blockHasAc[kMaxBlocksPerMCU]{};
    sample_rows rows{};

    jpeg_state() = default;
    ~jpeg_state();
    jpeg_state(const jpeg_state &) = delete;
    jpeg_state &operator=(const jpeg_state &) = delete;
};

// ---- markers and frame set-up
int get_sof(jpeg_state *st);
int read_scan_header(jpeg_state *st);
int read_markers(jpeg_state *st);
int next_marker(jpeg_state *st);
int get_sos(jpeg_state *st);
int get_dht(jpeg_state *st);
int get_dac(jpeg_state *st);
int get_dqt(jpeg_state *st);
int get_dri(jpeg_state *st);
int get_app0(jpeg_state *st);
int get_app14(jpeg_state *st);
int get_com(jpeg_state *st);
int initial_setup(jpeg_state *st);
// Marker search from *pos: skips to 0xFF, over fill bytes 0xFF, and over
// stuffed 0xFF 0x00 pairs.  Returns the code and leaves *pos behind it, or
// -1 with *pos at end when the stream ends first.
int find_marker(const uint8_t *&pos, const uint8_t *end);

// ---- entropy decoding
void derive_huff_table(huff_table *t);
void build_lookup(const huff_table *t, bool ac, huff_lookup *out);
void start_scan(jpeg_state *st);
// Handles a due restart, clears the MCU's blocks and decodes them; sets
// st->blockHasAc.
void decode_mcu(jpeg_state *st, int32_t *blocks);
void finish_scan(jpeg_state *st);
void process_restart(jpeg_state *st);
// Decodes one block into zeroed coefficients (natural order) and updates
// the component's last DC; returns whether a non-zero AC value was stored.
bool decode_block(bit_reader &br, int32_t *block, const huff_lookup &dc, const huff_lookup &ac, int *lastDc);
// Position in the stream of the byte under the cursor in byte-wise terms:
// the first byte none of whose bits were used, or just after the partly
// used one.
const uint8_t *reader_cursor(const bit_reader &br);

// ---- dequantisation and inverse DCT
int DCTSetup(jpeg_state *st);
extern const uint8_t kNatural[64]; // natural position of zig-zag index k
void idct_accurate(ptrdiff_t colStep, ptrdiff_t rowStep, const int32_t *dq, const int32_t *coef, uint8_t *out);
void idct_fast(ptrdiff_t colStep, ptrdiff_t rowStep, const int32_t *dq, const int32_t *coef, uint8_t *out);
// The sample value of every pixel of a block whose AC coefficients are all
// zero (what both transforms give for it).
uint8_t dc_only_sample(bool fast, int32_t coef0, int32_t dq0);
// The AAN scale factors folded into the fast multipliers, natural order.
const int16_t *aan_scale_table();

// ---- upsampling
int PostEpand(jpeg_state *st);
// Whether PostEpand will accept the frame (component count, factors).
bool upsampling_possible(const jpeg_state *st);
// Sets up st->rows for the frame; false when the memory is not there.
bool setup_sample_rows(jpeg_state *st);
// Horizontal step on the sample rows of an MCU row just decoded.
void expand_mcu_row(jpeg_state *st, uint32_t mcuRow);
// Makes the bitmap rows up to (not including) `upto`.
void emit_rows(jpeg_state *st, uint32_t upto);

// ---- driver
int jSelDMCU(jpeg_state *st);
int jdPipe(jpeg_state *st);
void decode_mcu_row(jpeg_state *st, uint32_t mcuRow, int32_t *blocks);

// ---- row kernels, scalar and SIMD, chosen once per process by the CPU.
// All sizes are in bytes/samples; each may write up to 32 bytes past the
// end of its output (the callers' buffers have that slack) unless noted.
struct jpeg_kernels {
    const char *name;
    // 8x8 inverse DCT writing 8 rows of 8 bytes at `out`, `stride` apart.
    void (*idct_accurate8)(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
    void (*idct_fast8)(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
    // K samples (s[-1] and s[K] readable) to 2K pixels, linear interpolation.
    void (*h2_smooth)(const uint8_t *s, uint32_t K, uint8_t *out);
    // K samples to 2K pixels by replication.
    void (*h2_fast)(const uint8_t *s, uint32_t K, uint8_t *out);
    // out = (near + 3 cur + round) >> 2 over n pixels.
    void (*v2_smooth)(const uint8_t *near, const uint8_t *cur, uint8_t *out, uint32_t n, int round);
    // n pixels of three planes to 3-byte pixels; writes exactly 3 n bytes.
    void (*interleave3)(const uint8_t *c0, const uint8_t *c1, const uint8_t *c2, uint8_t *out, uint32_t n);
};
void idct_accurate8_scalar(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
void idct_fast8_scalar(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
#if defined(__x86_64__)
#define JPG_AVX2 __attribute__((target("avx2")))
JPG_AVX2 void idct_accurate8_avx2(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
JPG_AVX2 void idct_fast8_avx2(const int32_t *dq, const int32_t *coef, uint8_t *out, ptrdiff_t stride);
#endif
const jpeg_kernels &scalar_kernels();
// The AVX2 kernels, or null when the CPU lacks AVX2.
const jpeg_kernels *avx2_kernels();
// Kernels in use (the best the CPU has unless a test chose others).
const jpeg_kernels &active_kernels();
void use_kernels(const jpeg_kernels *k); // null: back to the best

} // namespace jpg
