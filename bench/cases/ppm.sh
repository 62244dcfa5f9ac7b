# PPM/PGM: the binary forms P6 and P5 of the corpus photograph.
pair 'PPM P6' "convert --raw --format ppm $CORPUS/photo.ppm /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo.ppm" \
     netpbm "pamtopnm $CORPUS/photo.ppm"
pair 'PGM P5' "convert --raw --format ppm $CORPUS/photo.pgm /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo.pgm" \
     netpbm "pamtopnm $CORPUS/photo.pgm"
