// JPEG decode driver: the registry's decode_JPG, which runs the stages in
// order (markers, bitmap, entropy decoding and inverse DCT per MCU row,
// upsampling), reports progress and releases every table.
#include <string.h>

#include "../formats/formats.h"
#include "jpeg.h"

namespace jpg {

// Frees each component record with its multiplier table, then the four quantisation and Huffman
// table slots and the derived look-up tables; jdPipe nulls each dequant after freeing it, so
// nothing is freed twice here.
jpeg_state::~jpeg_state() {
    for (jpeg_component *c : comp)
        if (c) {
            m_Free(c->dequant);
            m_Free(c);
        }
    for (int i = 0; i < 4; ++i) {
        m_Free(quant[i]);
        m_Free(dcTable[i]);
        m_Free(acTable[i]);
    }
    m_Free(lookups);
}

int jSelDMCU(jpeg_state *st) {
    static constexpr char ROUTINE[] = "jSelDMCU";
    // Differential (DPCM) frames are refused; any other frame passes unchanged.
    if (st->differential)
        RETERR("DPCM not supported");
    return 1;
}

namespace {

// Where block (h, v) of MCU m of scan component c goes, and the distance
// between its rows.
uint8_t *block_target(jpeg_state *st, int c, uint32_t mcuRow, uint32_t m, int h, int v, ptrdiff_t *stride) {
    const jpeg_component *comp = st->scan[c];
    // Sample offset of the block within the row. Example: MCU m = 3 with mcuWidth 2 and h = 1
    // gives (3 * 2 + 1) * 8 = 56.
    const size_t column = ((size_t)m * comp->mcuWidth + (size_t)h) * 8;
    // A direct frame writes into the bitmap at outPtr with the bitmap row width as stride.
    // Otherwise the two planes alternate by MCU row parity, so the previous MCU row's samples
    // survive while this one is written.
    if (st->rows.direct) {
        *stride = st->padWidth;
        return st->outPtr + (size_t)v * 8 * st->padWidth + column;
    }
    const component_rows &cr = st->rows.comp[c];
    *stride = cr.planeStride;
    return cr.plane[mcuRow & 1] + (size_t)v * 8 * cr.planeStride + column;
}

} // namespace

void decode_mcu_row(jpeg_state *st, uint32_t mcuRow, int32_t *blocks) {
    const jpeg_kernels &k = active_kernels();
    // DCTSetup stored one of the two transforms in st->idct. Comparing with it picks the matching
    // 8x8 kernel and the matching DC-only value.
    const bool fast = st->idct == idct_fast;
    auto idct8 = fast ? k.idct_fast8 : k.idct_accurate8;
    for (uint32_t m = 0; m < st->mcusPerRow; ++m) {
        // Block index b runs over scan components, then rows v, then columns h. That is the same
        // order in which jdPipe filled mcuMembership.
        st->decode_mcu(st, blocks);
        int b = 0;
        for (int c = 0; c < st->numScan; ++c) {
            const jpeg_component *comp = st->scan[c];
            for (int v = 0; v < comp->mcuHeight; ++v)
                for (int h = 0; h < comp->mcuWidth; ++h, ++b) {
                    ptrdiff_t stride;
                    uint8_t *out = block_target(st, c, mcuRow, m, h, v, &stride);
                    const int32_t *coef = blocks + 64 * b;
                    if (!st->blockHasAc[b]) {
                        // Every sample of a block without AC terms is the same.
                        uint64_t fill = 0x0101010101010101ull * dc_only_sample(fast, coef[0], comp->dequant[0]);
                        for (int r = 0; r < 8; ++r)
                            memcpy(out + r * stride, &fill, 8);
                    } else {
                        idct8(comp->dequant, coef, out, stride);
                    }
                }
        }
    }
    // Runs once per MCU row, after all of its blocks are in the planes or the bitmap.
    expand_mcu_row(st, mcuRow);
}

int jdPipe(jpeg_state *st) {
    static constexpr char ROUTINE[] = "jdPipe";
    // MCU geometry: at most 10 blocks, the blocks of one component together.
    st->mcusPerRow = (uint32_t)(((uint64_t)st->width + 8u * st->maxH - 1) / (8u * st->maxH));
    st->mcuRows = (uint32_t)(((uint64_t)st->height + 8u * st->maxV - 1) / (8u * st->maxV));
    st->blocksPerMCU = 0;
    for (int i = 0; i < st->numScan; ++i) {
        jpeg_component *c = st->scan[i];
        c->mcuWidth = c->h;
        c->mcuHeight = c->v;
        c->mcuBlocks = c->h * c->v;
        // Checked before each component's blocks are recorded, so mcuMembership is never indexed
        // past kMaxBlocksPerMCU.
        if (st->blocksPerMCU + c->mcuBlocks > kMaxBlocksPerMCU)
            RETERR("Sampling factors too large!");
        for (int b = 0; b < c->mcuBlocks; ++b)
            st->mcuMembership[st->blocksPerMCU++] = i;
    }

    // Must come before decoding, because decode_mcu_row reads comp->dequant and st->idct.
    if (!DCTSetup(st))
        return 0;
    st->lookups = static_cast<huff_lookup *>(m_Alloc(8 * sizeof(huff_lookup)));
    if (!st->lookups)
        RETERR(ERRMEM);
    st->start_scan(st);
    if (!setup_sample_rows(st))
        RETERR(ERRMEM);

    alignas(32) int32_t blocks[kMaxBlocksPerMCU * 64];
    const size_t mcuRowBytes = (size_t)st->numComponents * st->padWidth * 8 * st->maxV;
    const uint32_t rowsPerMcuRow = 8u * (uint32_t)st->maxV;
    report_Title(st->image, "Decompressing");
    for (uint32_t i = 0; i < st->mcuRows; ++i) {
        // The report happens only when i >= 3, so mcuRows >= 4 and the divisor is never zero.
        // Example: mcuRows 101, i = 3 reports 3%.
        if (i % 4 == 3)
            report_Percent(st->image, i * 100 / (st->mcuRows - 1));
        decode_mcu_row(st, i, blocks);
        if (st->outPtr)
            st->outPtr += mcuRowBytes;
        // Emits rows up to the end of this MCU row, less the rows held back (lag) until the next
        // MCU row is decoded.
        emit_rows(st, (i + 1) * rowsPerMcuRow - (uint32_t)st->rows.lag);
    }
    report_Percent(st->image, 100);
    report_Title(st->image, "Post processing");
    if (st->outPtr)
        st->outPtr -= (size_t)st->padHeight * st->padWidth * st->numComponents;

    if (!PostEpand(st))
        return 0;
    st->finish_scan(st);
    for (int i = 0; i < st->numComponents; ++i) {
        m_Free(st->comp[i]->dequant);
        st->comp[i]->dequant = nullptr;
    }
    return 1;
}

} // namespace jpg

int32_t decode_JPG(RI_IMAGE *pImage) {
    using namespace jpg;
    static constexpr char ROUTINE[] = "decode_JPG";
    jpeg_state st;
    // A null stream is read as empty.
    st.in = ByteReader(pImage->pStream, pImage->pStream ? pImage->StreamSize : 0);
    st.image = pImage;
    st.commentSlot = &pImage->pComment;
    st.fastDct = pImage->JPEGFastDCT != 0;
    st.fastUpsample = pImage->JPEGFastUnsubsample != 0;

    if (!get_sof(&st) || !read_scan_header(&st) || !initial_setup(&st))
        return 0;

    pImage->Width = st.width;
    pImage->Height = st.padHeight;
    pImage->LineWidth = st.padWidth;
    pImage->Components = (uint32_t)st.numComponents;
    pImage->BitsPerPixel = (uint32_t)st.numComponents * 8;
    pImage->ColorSpace = st.colorSpace;
    if (st.numComponents == 1 || st.numComponents == 3) {
        if (!ri_AllocBitmap(pImage, (uint32_t)st.numComponents))
            RETERR(ERRMEM);
        st.outPtr = pImage->pBitmap;
    } else if (ri_BitmapBytes(pImage, (uint32_t)st.numComponents) == 0) {
        // A 2- or 4-component frame is decoded (its errors come in order)
        // but cannot be delivered; it gets no bitmap.
        RETERR(ERRMEM);
    }
    pImage->Height = st.height;

    if (st.arithmetic)
        RETERR("Sorry, there are legal restrictions on arithmetic coding!");
    // These must be set before jdPipe, which calls start_scan, decode_mcu and finish_scan through
    // them.
    st.start_scan = start_scan;
    st.decode_mcu = decode_mcu;
    st.finish_scan = finish_scan;
    if (!jSelDMCU(&st))
        return 0;
    return jdPipe(&st);
}
