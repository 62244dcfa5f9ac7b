# Sun raster: 24-bit pixels of the standard (uncompressed) type, written by
# netpbm.
make_input photo-24.ras 'pnmtorast -standard "$SRC" > "$OUT"'
pair 'Sun raster 24-bit' "convert --raw --format ppm $CORPUS/photo-24.ras /dev/null" \
     pillow "/usr/bin/python3 $PEERS/pil_load.py $CORPUS/photo-24.ras" \
     netpbm "rasttopnm $CORPUS/photo-24.ras"
