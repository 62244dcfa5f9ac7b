# MacPaint: a 576 x 720 dithered cut of the photograph, decoded 200 times
# on each side (one page takes about as long as starting a program).
make_input page.mac 'pamcut -left 2000 -top 1000 -width 576 -height 720 "$SRC" | ppmtopgm | pamditherbw | pamtopnm | pbmtomacp > "$OUT"'
pair_batch 'MacPaint x200' 200 "convert --raw $CORPUS/page.mac /dev/null" \
     macptopbm "macptopbm $CORPUS/page.mac 2>/dev/null"
