#!/usr/bin/env bash
# Regenerates the TGA test pictures in this folder with ImageMagick, an encoder independent of
# ours. The tests never run this; they read the committed files.
#
#   apt-get install -y imagemagick && bash tests/data/tga/make_fixtures.sh
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# The source picture is 7 x 5 pixels given by a formula that tga_test.cpp repeats to know what
# every pixel must decode to. With i = y * 7 + x (x, y from the top-left corner):
#   pixels 5 to 11 (a band that runs over the end of the first row): red 200, green 100, blue 50,
#     alpha 128;
#   every other pixel: red (37 i) mod 256, green (91 i + 13) mod 256, blue (29 i + 101) mod 256,
#     alpha 16 + (53 i) mod 240.
#
# ImageMagick writes its rows in the order it holds them and only labels the origin in the
# descriptor (bottom-left unless told otherwise), so the source is flipped first: the file then
# shows the source picture when read by the format's rules, bottom row first.
set -euo pipefail
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert

source_pam=$(mktemp --suffix=.pam)
trap 'rm -f "$source_pam"' EXIT
python3 - "$source_pam" <<'PY'
import sys
W, H = 7, 5
def pixel(x, y):
    i = y * W + x
    if 5 <= i < 12:
        return (200, 100, 50, 128)
    return ((37 * i) % 256, (91 * i + 13) % 256, (29 * i + 101) % 256, 16 + (53 * i) % 240)
with open(sys.argv[1], "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
    for y in range(H):
        for x in range(W):
            f.write(bytes(pixel(x, y)))
PY

# Pictures the reader accepts.
"$CONVERT" "$source_pam" -flip -alpha off -compress None rgb24.tga
"$CONVERT" "$source_pam" -flip -alpha off -compress RLE rgb24_rle.tga
"$CONVERT" "$source_pam" -flip -compress None rgba32.tga
"$CONVERT" "$source_pam" -flip -compress RLE rgba32_rle.tga
# ImageMagick puts the comment into the identification field that follows the header.
"$CONVERT" "$source_pam" -flip -alpha off -compress None -set comment "tarsio fixture" \
  rgb24_id.tga

# Pictures the reader refuses: top-left origin, grey scale, colour-mapped.
"$CONVERT" "$source_pam" -orient top-left -alpha off -compress None rgb24_top_left.tga
"$CONVERT" "$source_pam" -flip -alpha off -colorspace Gray -type Grayscale -compress None gray8.tga
"$CONVERT" "$source_pam" -flip -alpha off -type Palette -compress None palette8.tga
