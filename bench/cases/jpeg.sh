# JPEG: the 6000x3216 photograph encoded by cjpeg at quality 90 as 4:2:0,
# 4:4:4, greyscale and 4:2:0 with a restart marker after every MCU row;
# pxconv's accurate and fast paths against djpeg's integer and fast inverse
# DCT (djpeg also converts colour and writes PPM; both write to /dev/null).
make_input photo-q90-420.jpg 'cjpeg -quality 90 -sample 2x2 "$SRC" > "$OUT"'
make_input photo-q90-444.jpg 'cjpeg -quality 90 -sample 1x1 "$SRC" > "$OUT"'
make_input photo-q90-grey.jpg 'cjpeg -quality 90 "$SRCGRAY" > "$OUT"'
make_input photo-q90-420-rst.jpg 'cjpeg -quality 90 -sample 2x2 -restart 1 "$SRC" > "$OUT"'

for kind in 420 444 grey 420-rst; do
  in=$CORPUS/photo-q90-$kind.jpg
  pair "JPEG $kind" "convert --raw --format ppm $in /dev/null" \
       djpeg "djpeg -dct int -nosmooth -outfile /dev/null $in"
  pair "JPEG $kind fast" "convert --raw --format ppm --fast-dct --fast-upsample $in /dev/null" \
       djpeg "djpeg -dct fast -nosmooth -outfile /dev/null $in"
done
