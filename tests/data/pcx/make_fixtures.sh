#!/usr/bin/env bash
# Regenerates the PCX test pictures in this folder with ImageMagick, an encoder independent of
# ours. The tests never run this; they read the committed files.
#
#   apt-get install -y imagemagick && bash tests/data/pcx/make_fixtures.sh
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# Two source pictures, given by formulas that pcx_test.cpp repeats to know the colour of every
# pixel (x, y from the top-left corner):
#   colors: 17 x 15, i = y * 17 + x: red (53 i) mod 256, green (97 i + 31) mod 256, blue 255 - i.
#     All 255 colours differ, so the palette is nearly full and holds indices of 0xC0 and more,
#     which the encoder must write as runs; the odd width gives lines with padding.
#   bands: 210 x 4, band = x / 70 (integer division): red 40 band + 50 y, green 200 - 30 band,
#     blue 17 y + 5. Each row is three runs of 70 equal pixels, more than one run header can
#     count (63).
# ImageMagick chooses its own palette order, so the tests compare the colour each pixel's index
# stands for, never the indices themselves.
set -euo pipefail
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
def write_ppm(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(pixel(x, y)))
def colors(x, y):
    i = y * 17 + x
    return ((53 * i) % 256, (97 * i + 31) % 256, 255 - i)
def bands(x, y):
    band = x // 70
    return (40 * band + 50 * y, 200 - 30 * band, 17 * y + 5)
write_ppm(sys.argv[1] + "/colors.ppm", 17, 15, colors)
write_ppm(sys.argv[1] + "/bands.ppm", 210, 4, bands)
PY

# Pictures the reader accepts: one plane of 8 bits with the palette at the end.
"$CONVERT" "$work/colors.ppm" -type Palette colors255.pcx
"$CONVERT" "$work/bands.ppm" -type Palette bands.pcx

# Pictures the reader refuses: 24 bits in three planes, and 1 bit per pixel.
"$CONVERT" "$work/colors.ppm" -type TrueColor rgb24.pcx
"$CONVERT" "$work/bands.ppm" -colors 2 -depth 1 -type Palette mono1.pcx
