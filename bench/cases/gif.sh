# GIF: 256 colours (netpbm's reduction of the photograph), plain and
# interlaced, written by netpbm.
make_input photo-quant256.ppm 'pnmquant 256 "$SRC" > "$OUT" 2>/dev/null'
make_input photo-256.gif 'pamtogif "$CORPUS/photo-quant256.ppm" > "$OUT" 2>/dev/null'
make_input photo-256i.gif 'pamtogif -interlace "$CORPUS/photo-quant256.ppm" > "$OUT" 2>/dev/null'
pair 'GIF 256 colours' "convert --raw --format ppm $CORPUS/photo-256.gif /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-256.gif" \
     netpbm "giftopnm $CORPUS/photo-256.gif"
pair 'GIF 256 colours interlaced' "convert --raw --format ppm $CORPUS/photo-256i.gif /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-256i.gif" \
     netpbm "giftopnm $CORPUS/photo-256i.gif"
