# NEOchrome: a 320 x 200 cut of the photograph in 16 ST colours, decoded 200
# times on each side (one picture takes less than starting a program).
make_input picture.neo 'pamcut -left 2000 -top 1000 -width 320 -height 200 "$SRC" | pamdepth 7 | pnmquant 16 2>/dev/null | ppmtoneo > "$OUT" 2>/dev/null'
pair_batch 'NEOchrome x200' 200 "convert --raw $CORPUS/picture.neo /dev/null" \
     neotoppm "neotoppm $CORPUS/picture.neo 2>/dev/null"
