# PCX: 24-bit (three 8-bit planes) and 8-bit (one plane, 256-colour palette),
# both run-length coded, written by netpbm.
make_input photo-24.pcx 'ppmtopcx -24bit "$SRC" > "$OUT"'
make_input photo-8.pcx 'pnmquant 256 "$SRC" | ppmtopcx -8bit > "$OUT"'
pair 'PCX 24-bit' "convert --raw --format ppm $CORPUS/photo-24.pcx /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-24.pcx" \
     netpbm "pcxtoppm $CORPUS/photo-24.pcx"
pair 'PCX 8-bit' "convert --raw --format ppm $CORPUS/photo-8.pcx /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-8.pcx" \
     netpbm "pcxtoppm $CORPUS/photo-8.pcx"
