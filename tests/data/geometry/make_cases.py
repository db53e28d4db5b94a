#!/usr/bin/python3
"""Writes cases.txt: for each picture size, gravity and geometry of the table below, the rectangle
ImageMagick's `convert PICTURE -gravity G -crop GEOMETRY +repage` cuts, or "outside" where it
warns that the geometry does not contain the picture. Run it through make_cases.sh.

Each picture is made with Pillow, its pixel (x, y) of red x and green y, so the first pixel of a
crop says where the crop begins and its size says the rest, whatever ImageMagick keeps of the
page geometry.

A geometry written without offsets is run as +0+0: ImageMagick's -crop WxH alone cuts the whole
picture into tiles (what brisel's --grid does), while a crop geometry without offsets is one
rectangle at +0+0. The table holds no percent that is not 0 but comes to 0 pixels: ImageMagick
takes the whole picture there and brisel refuses it, which the unit tests check apart.
"""
import concurrent.futures
import itertools
import os
import subprocess
import tempfile
from fractions import Fraction

from PIL import Image

CONVERT = "/usr/bin/convert"  # a `convert` earlier on PATH may be something else
HERE = os.path.dirname(os.path.abspath(__file__))

GRAVITIES = ["northwest", "north", "northeast", "west", "center", "east", "southwest", "south",
             "southeast"]
SIZES = ["30x20", "31x21", "1x1", "100x70", "101x71", "150x100", "0x20", "20x0", "0x0",
         "50%x50%", "33.3%x66.7%", "12.5%x10%", "150%x150%", "100%x100%", "0.5%x1.5%",
         "99.5%x2.1%", "0%x25%"]
OFFSETS = ["", "+0+0", "+5+3", "-2-3", "+70+0", "-29+0", "-30+0", "+0+50", "+0-19", "+99+69",
           "-100-70", "+100+70", "-5+60", "+36+26"]
# A 1 x 1 and a 7 x 5 picture, with fewer geometries.
SMALL_SIZES = ["1x1", "2x2", "7x5", "0x0", "50%x50%", "100%x100%", "150%x200%", "3x1"]
SMALL_OFFSETS = ["", "+1+0", "-1+0", "+0-1", "+3+2", "-3-2", "+6+4", "+7+0"]

PICTURES = [((100, 70), SIZES, OFFSETS), ((101, 71), SIZES, OFFSETS),
            ((1, 1), SMALL_SIZES, SMALL_OFFSETS), ((7, 5), SMALL_SIZES, SMALL_OFFSETS)]


def comes_to_zero(size, width, height):
    """True for a percent other than 0 that rounds to 0 pixels (see the module comment)."""
    if "%" not in size:
        return False
    for part, extent in zip(size.split("x"), (width, height)):
        p = Fraction(part.rstrip("%"))
        if p != 0 and p * extent / 100 < Fraction(1, 2):
            return True
    return False


def crop(picture, gravity, geometry):
    run_as = geometry if any(c in geometry for c in "+-") else geometry + "+0+0"
    out = subprocess.run([CONVERT, picture, "-gravity", gravity, "-crop", run_as, "+repage",
                          "-format", "%w %h %[fx:int(p{0,0}.r*255+0.5)] "
                          "%[fx:int(p{0,0}.g*255+0.5)]", "info:"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    if "geometry does not contain image" in out.stderr:
        return "outside"
    assert not out.stderr, out.stderr
    w, h, x, y = out.stdout.split()
    return "%s %s %s %s" % (x, y, w, h)


def main():
    work = tempfile.mkdtemp()
    jobs = []
    for (width, height), sizes, offsets in PICTURES:
        picture = os.path.join(work, "p%dx%d.png" % (width, height))
        im = Image.new("RGB", (width, height))
        im.putdata([(x, y, 0) for y in range(height) for x in range(width)])
        im.save(picture)
        for size, offset, gravity in itertools.product(sizes, offsets, GRAVITIES):
            if comes_to_zero(size, width, height):
                raise SystemExit("%s comes to 0 pixels in %d x %d: choose another" %
                                 (size, width, height))
            jobs.append((width, height, gravity, size + offset, picture))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda j: crop(j[4], j[2], j[3]), jobs))
    version = subprocess.run([CONVERT, "--version"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout.splitlines()[0]
    with open(os.path.join(HERE, "cases.txt"), "w") as f:
        f.write("# What `convert PICTURE -gravity G -crop GEOMETRY +repage` cuts out of a picture of\n"
                "# WIDTH x HEIGHT: the rectangle x y w h, or outside (ImageMagick warns that the\n"
                "# geometry does not contain the picture). Written by make_cases.py with\n"
                "# %s.\n"
                "# width height gravity geometry result\n" % version)
        for (width, height, gravity, geometry, _), result in zip(jobs, results):
            f.write("%d %d %s %s %s\n" % (width, height, gravity, geometry, result))
    print("%d cases, %d outside" % (len(jobs), sum(r == "outside" for r in results)))


if __name__ == "__main__":
    main()
