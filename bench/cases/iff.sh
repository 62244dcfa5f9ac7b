# IFF/ILBM: the photograph reduced to 256 colours, 8 planes, ByteRun1.
make_input photo-8.iff 'pnmquant 256 "$SRC" 2>/dev/null | ppmtoilbm -fixplanes 8 -compress > "$OUT" 2>/dev/null'
pair 'ILBM 8-plane ByteRun1' "convert --raw $CORPUS/photo-8.iff /dev/null" \
     ilbmtoppm "ilbmtoppm $CORPUS/photo-8.iff"
