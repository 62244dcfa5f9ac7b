# Windows bitmaps: 24-bit uncompressed (netpbm) and 8-bit RLE8 (ImageMagick,
# from netpbm's 256-colour reduction of the photograph).
make_input photo-quant256.ppm 'pnmquant 256 "$SRC" > "$OUT" 2>/dev/null'
make_input photo-24.bmp 'ppmtobmp -bpp 24 "$SRC" > "$OUT" 2>/dev/null'
make_input photo-rle8.bmp 'convert "$CORPUS/photo-quant256.ppm" -type Palette -compress RLE "BMP3:$OUT"'
pair 'BMP 24-bit' "convert --raw --format ppm $CORPUS/photo-24.bmp /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-24.bmp" \
     netpbm "bmptopnm $CORPUS/photo-24.bmp"
pair 'BMP 8-bit RLE8' "convert --raw --format ppm $CORPUS/photo-rle8.bmp /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-rle8.bmp" \
     netpbm "bmptopnm $CORPUS/photo-rle8.bmp"
