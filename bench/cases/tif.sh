# TIFF: the 6000x3216 photograph as LZW with horizontal differencing (libtiff's
# default strips of about 8 KB), PackBits and uncompressed (pnmtotiff).
make_input photo-none.tif 'pnmtotiff -truecolor "$SRC" > "$OUT"'
make_input photo-packbits.tif 'pnmtotiff -truecolor -packbits "$SRC" > "$OUT"'
make_input photo-lzw2.tif 'tiffcp -c lzw:2 "$CORPUS/photo-none.tif" "$OUT"'

for kind in lzw2:'TIFF LZW+predictor RGB' packbits:'TIFF PackBits RGB' none:'TIFF uncompressed RGB'; do
  file=$CORPUS/photo-${kind%%:*}.tif
  pair "${kind#*:}" "convert --raw --format ppm $file /dev/null" \
       pillow "/usr/bin/python3 $PEERS/pil_load.py $file" \
       tifftopnm "tifftopnm $file"
done
