// IFF decoder: Electronic Arts ILBM (planar) and PBM (chunky) pictures.
//
// The chunk walk acts on FORM, BMHD, CMAP, DPPS and BODY and steps over the
// rest (CAMG too: hold-and-modify and extra-half-brite pictures come out as
// their plain planar indices).  Planar rows of 1 to 8 planes become palette
// indices, 24-plane "deep" rows become blue-green-red pixels; ByteRun1 data
// is unpacked in one piece, since real encoders let runs cross rows.
#include "formats.h"
#include "../engine.h"
#include "../pixel.h"

namespace {

constexpr char ROUTINE[] = "decode_IFF";

constexpr uint32_t kIdFORM = CHAR2FOURC('F', 'O', 'R', 'M');
constexpr uint32_t kIdBMHD = CHAR2FOURC('B', 'M', 'H', 'D');
constexpr uint32_t kIdCMAP = CHAR2FOURC('C', 'M', 'A', 'P');
constexpr uint32_t kIdDPPS = CHAR2FOURC('D', 'P', 'P', 'S');
constexpr uint32_t kIdBODY = CHAR2FOURC('B', 'O', 'D', 'Y');

constexpr uint8_t kMaskPlane = 1; // BMHD masking: an extra mask plane per row

// What the chunk walk has seen up to (and including) the BODY.
struct IffPicture {
    char form = 0;            // first letter of the form type: 'I' or 'P'
    bool haveBmhd = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    uint8_t masking = 0;
    uint8_t compression = 0;
    bool dpps = false;        // a DPPS chunk came while the picture had 8 planes
    bool haveCmap = false;
    const uint8_t *body = nullptr;
    size_t bodySize = 0;
};

struct Chunk {
    uint32_t id;
    const uint8_t *data;
    size_t size;              // the bytes of the chunk that the stream holds
};

// Whether four bytes can be a chunk identifier: printable characters, the
// first not a blank.
bool is_chunk_id(const uint8_t *p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return p[0] != ' ';
}

// Reads the next chunk header and steps past the chunk and its pad byte.
// The data of a chunk that runs past the end of the stream is cut there.
// Some writers leave out the pad byte after an odd-length chunk: when the
// next chunk starts right after the data instead, it is found there.
bool next_chunk(ByteReader &r, Chunk &chunk) {
    if (!r.has(8))
        return false;
    const uint8_t *id = r.bytes(4);
    chunk.id = CHAR2FOURC(id[0], id[1], id[2], id[3]);
    uint64_t length = r.u32be();
    chunk.data = r.pos;
    chunk.size = (size_t)MIN(length, (uint64_t)r.left());
    if (chunk.id == kIdFORM)
        return true; // the chunks inside the FORM are walked as part of the sequence
    uint64_t step = length + (length & 1);
    if ((length & 1) && r.left() >= length + 5 && !is_chunk_id(r.pos + length + 1) &&
        is_chunk_id(r.pos + length))
        step = length;
    r.skip((size_t)MIN(step, (uint64_t)r.left()));
    return true;
}

void read_bmhd(const Chunk &chunk, IffPicture &pic) {
    ByteReader b(chunk.data, chunk.size);
    pic.width = b.u16be();
    pic.height = b.u16be();
    b.skip(4); // origin
    pic.planes = b.u8();
    pic.masking = b.u8();
    pic.compression = b.u8();
    pic.haveBmhd = true;
}

// Copies the whole R, G, B entries of a CMAP into the palette, at most 256.
void read_cmap(const Chunk &chunk, RI_IMAGE *img) {
    size_t entries = MIN(chunk.size / 3, (size_t)256);
    memcpy(img->Palette, chunk.data, entries * 3);
}

// Without a colour map the indices are shown as grey levels from black to
// white, so that the picture is visible (a ".LUT" side file still wins).
void grey_palette(RI_IMAGE *img, uint32_t planes) {
    uint32_t top = (1u << planes) - 1;
    for (uint32_t k = 0; k <= top; ++k)
        memset(img->Palette + 3 * k, (int)(k * 255 / top), 3);
}

// Walks the chunks up to the BODY.  When no CMAP came before the BODY, the
// chunks after it are searched for one.
bool walk_chunks(RI_IMAGE *img, IffPicture &pic) {
    ByteReader r(img->pStream, img->StreamSize);
    Chunk chunk;
    while (next_chunk(r, chunk)) {
        if (chunk.id == kIdFORM) {
            pic.form = (char)r.u8();
            r.skip(3);
            if (pic.form != 'I' && pic.form != 'P')
                return ri_RetErr(ROUTINE, "Unsupported planar type");
        } else if (chunk.id == kIdBMHD) {
            read_bmhd(chunk, pic);
        } else if (chunk.id == kIdCMAP) {
            read_cmap(chunk, img);
            pic.haveCmap = true;
        } else if (chunk.id == kIdDPPS) {
            if (pic.form == 'I' && pic.planes == 8)
                pic.dpps = true;
        } else if (chunk.id == kIdBODY) {
            pic.body = chunk.data;
            pic.bodySize = chunk.size;
            break;
        }
    }
    if (!pic.body)
        return ri_RetErr(ROUTINE, "No recognized info in IFF file");
    while (!pic.haveCmap && next_chunk(r, chunk)) {
        if (chunk.id == kIdCMAP) {
            read_cmap(chunk, img);
            pic.haveCmap = true;
        }
    }
    return true;
}

// Planar geometry of an ILBM: plane rows of LineWidth / 8 bytes, `stored`
// planes a row (the picture's planes plus a mask or ninth plane), of which
// the first `planes` make the pixel.
struct PlanarRows {
    uint32_t planeBytes;
    uint32_t stored;
    uint64_t rowBytes() const { return (uint64_t)planeBytes * stored; }
};

// Whether the BODY holds one more plane a row than the picture has.  A mask
// plane is there when BMHD says so.  DeluxePaint's DPPS chunk in an 8-plane
// picture may go with a ninth plane, but most such files hold eight: the
// ninth is read only when the data really has it.
bool has_extra_plane(const IffPicture &pic, const PlanarRows &rows, uint64_t available) {
    if (pic.masking == kMaskPlane)
        return true;
    if (!pic.dpps)
        return false;
    return available >= (uint64_t)rows.planeBytes * (pic.planes + 1) * pic.height;
}

// One planar row to the bitmap: palette indices, or for 24 planes the
// red, green and blue planes (8 each, least significant first) to B, G, R.
void convert_row(RI_IMAGE *img, const IffPicture &pic, const PlanarRows &rows, const uint8_t *src,
                 uint8_t *rgbPlanes, uint32_t y) {
    uint8_t *dst = ri_Row(img, y);
    if (pic.planes <= 8) {
        pix_BitPlanes(pic.planes, img->LineWidth, src, dst);
        return;
    }
    for (uint32_t c = 0; c < 3; ++c)
        pix_BitPlanes(8, img->LineWidth, src + (size_t)c * 8 * rows.planeBytes,
                      rgbPlanes + (size_t)c * img->LineWidth);
    pix_Planes3To24(img->LineWidth, rgbPlanes, dst);
}

int32_t decode_planar(RI_IMAGE *img, const IffPicture &pic) {
    PlanarRows rows{img->LineWidth / 8, pic.planes};
    ScratchBuffer unpacked;
    const uint8_t *planar = pic.body;
    uint64_t available = pic.bodySize;

    if (pic.compression == 1) {
        report_Title(img, "Decompressing");
        // Room for a possible extra plane; where the data ends early the
        // rest is zero.
        uint64_t total = (uint64_t)rows.planeBytes * (pic.planes + 1) * pic.height;
        if (!unpacked.allocate(total))
            RETERR(ERRMEM);
        available = pix_UnPack((uint32_t)total, pic.body, pic.bodySize, unpacked.data()).written;
        memset(unpacked.data() + available, 0, (size_t)(total - available));
        planar = unpacked.data();
    }
    if (has_extra_plane(pic, rows, available))
        rows.stored += 1;

    ScratchBuffer rgbPlanes;
    if (pic.planes > 8 && !rgbPlanes.allocate((uint64_t)img->LineWidth * 3))
        RETERR(ERRMEM);
    ScratchBuffer partial; // a row that the data covers only in part
    if (!partial.allocate(rows.rowBytes()))
        RETERR(ERRMEM);

    report_Title(img, "Converting");
    const uint64_t rowBytes = rows.rowBytes();
    for (uint32_t y = 0; y < img->Height; ++y) {
        report_Row(img, y + 1, img->Height);
        uint64_t start = rowBytes * y;
        const uint8_t *src;
        if (pic.compression == 1 || start + rowBytes <= available) {
            src = planar + start; // the unpack buffer holds every row
        } else {
            size_t have = start < available ? (size_t)(available - start) : 0;
            memset(partial.data(), 0, (size_t)rowBytes);
            if (have)
                memcpy(partial.data(), planar + start, have);
            src = partial.data();
        }
        convert_row(img, pic, rows, src, rgbPlanes.data(), y);
    }
    return 1;
}

// PBM: one byte a pixel, rows of even length.
int32_t decode_chunky(RI_IMAGE *img, const IffPicture &pic) {
    uint64_t total = (uint64_t)img->LineWidth * img->Height;
    if (pic.compression == 1) {
        report_Title(img, "Decompressing");
        pix_UnPack((uint32_t)total, pic.body, pic.bodySize, img->pBitmap);
    } else {
        memcpy(img->pBitmap, pic.body, (size_t)MIN(total, (uint64_t)pic.bodySize));
    }
    return 1;
}

} // namespace

int32_t decode_IFF(RI_IMAGE *pImage) {
    IffPicture pic;
    if (!walk_chunks(pImage, pic))
        return 0;
    if (pic.form != 'I' && pic.form != 'P')
        RETERR("Unsupported planar type"); // chunks without a FORM around them
    if (!pic.haveBmhd)
        RETERR("BODY chunk without a BMHD chunk before it");
    if (pic.compression > 1)
        RETERR("Unknown/unsupported encoding scheme");
    bool deep = pic.form == 'I' && pic.planes == 24;
    if (pic.planes == 0 || (pic.planes > 8 && !deep))
        RETERR("Only 1 to 8 or 24 bitplanes are supported");
    if (pic.width == 0 || pic.height == 0)
        RETERR("Image has no pixels (width or height 0)");

    pImage->Width = pic.width;
    pImage->Height = pic.height;
    pImage->BitsPerPixel = pic.planes;
    pImage->LineWidth = pic.form == 'I' ? (pic.width + 15) & ~15u : (pic.width + 1) & ~1u;
    if (!pic.haveCmap && !deep)
        grey_palette(pImage, pic.planes);
    if (!ri_AllocBitmap(pImage, deep ? 3 : 1))
        RETERR("Couldn't alloc bitmap memory");

    return pic.form == 'I' ? decode_planar(pImage, pic) : decode_chunky(pImage, pic);
}

int32_t info_IFF(RI_FILEINFO *pInfo, int file) {
    uint8_t head[32];
    if (!ri_ReadExact(file, head, sizeof(head)))
        return 0;
    if (memcmp(head, "FORM", 4) != 0 || (head[8] != 'I' && head[8] != 'P') || head[30] > 1)
        return 0;
    pInfo->Width = load_u16be(head + 20);
    pInfo->Height = load_u16be(head + 22);
    pInfo->BitsPerPixel = head[28];
    return 1;
}
