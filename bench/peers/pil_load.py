#!/usr/bin/env python3
"""Benchmark peer: decodes an image file fully with Pillow (open + load)."""
import sys

from PIL import Image

for name in sys.argv[1:]:
    with Image.open(name) as im:
        im.load()
