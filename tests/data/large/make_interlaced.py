#!/usr/bin/python3
"""Writes interlaced.png: a 4200 x 2200 RGB picture (37 MB as an image's pixels, more than
the reader holds in memory) drawn by Pillow from a formula, interlaced (Adam7) by ImageMagick. It
compresses to a few tens of kilobytes. Its pixels are the formula's, which the test computes:

    red = (x // 300) * 17 % 256, green = (y // 200) * 23 % 256, blue = 255 if x % 7 == 0 else 0

Run with Debian's /usr/bin/python3 (Pillow) and ImageMagick: python3 make_large_interlaced.py"""
import os
import subprocess
import tempfile

from PIL import Image

W, H = 4200, 2200


def pixel(x, y):
    return ((x // 300) * 17 % 256, (y // 200) * 23 % 256, 255 if x % 7 == 0 else 0)


rows = b"".join(bytes(c for x in range(W) for c in pixel(x, y)) for y in range(H))
here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as work:
    plain = os.path.join(work, "plain.png")
    Image.frombytes("RGB", (W, H), rows).save(plain)
    subprocess.run(["/usr/bin/convert", plain, "-interlace", "PNG", "-strip",
                    os.path.join(here, "interlaced.png")], check=True)
