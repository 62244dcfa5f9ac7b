# Colour reduction and resampling of the 6000x3216 photograph (P6), each
# side by side with independent tools doing the same work and the same I/O:
# read the P6, write the result (8-bit BMP for palette output, PPM for
# resized output) to /dev/null.
IMCONVERT=$(command -v convert-im6.q16 || command -v convert)
PYTHON=/usr/bin/python3 # Debian's Python, which has Pillow
pil() { echo "$PYTHON -c \"from PIL import Image; $1\""; }

pair 'pal8 median cut, no dither' "convert --quiet --to pal8 --format bmp $SRC /dev/null" \
  imagemagick "$IMCONVERT $SRC +dither -colors 256 bmp:/dev/null" \
  pillow "$(pil "Image.open('$SRC').quantize(256, method=Image.Quantize.MEDIANCUT).save('/dev/null', format='BMP')")"

pair 'pal8 Floyd-Steinberg' "convert --quiet --to pal8 --dither --format bmp $SRC /dev/null" \
  imagemagick "$IMCONVERT $SRC -dither FloydSteinberg -colors 256 bmp:/dev/null"

pair 'resize 3000x1608 bicubic' "convert --quiet --resize 3000x1608 --filter bicubic --format ppm $SRC /dev/null" \
  pillow "$(pil "Image.open('$SRC').resize((3000, 1608), Image.Resampling.BICUBIC).save('/dev/null', format='PPM')")" \
  imagemagick "$IMCONVERT $SRC -filter Catrom -resize 3000x1608! ppm:/dev/null"

pair 'resize 3000x1608 nearest' "convert --quiet --resize 3000x1608 --filter nearest --format ppm $SRC /dev/null" \
  imagemagick "$IMCONVERT $SRC -sample 3000x1608! ppm:/dev/null"
