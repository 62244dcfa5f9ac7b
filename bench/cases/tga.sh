# Targa: 24-bit pixels, raw and run-length coded, written by netpbm (bottom
# row first).
make_input photo-24.tga 'pamtotga -rgb -norle "$SRC" > "$OUT"'
make_input photo-24-rle.tga 'pamtotga -rgb "$SRC" > "$OUT"'
pair 'TGA 24-bit raw' "convert --raw --format ppm $CORPUS/photo-24.tga /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-24.tga" \
     netpbm "tgatoppm $CORPUS/photo-24.tga"
pair 'TGA 24-bit RLE' "convert --raw --format ppm $CORPUS/photo-24-rle.tga /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-24-rle.tga" \
     netpbm "tgatoppm $CORPUS/photo-24-rle.tga"
