"""Pillow's side of the crop comparison (bench/crop.sh): the same job as brisel's run.

    python3 pillow_crop.py INFILE OUTFILE X Y W H

The output is 32-bit TGA, raw RGB or PNG (Pillow's defaults) by the output name's extension, as
brisel writes them.
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None

source, target = sys.argv[1], sys.argv[2]
x, y, w, h = (int(value) for value in sys.argv[3:7])
picture = Image.open(source).crop((x, y, x + w, y + h))
if target.endswith(".rgb"):
    with open(target, "wb") as out:
        out.write(picture.convert("RGB").tobytes())
elif target.endswith(".png"):
    picture.save(target, format="PNG")
else:
    if picture.mode != "RGBA":
        picture = picture.convert("RGBA")
    picture.save(target, format="TGA")
