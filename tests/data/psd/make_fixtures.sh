#!/usr/bin/env bash
# Regenerates the PSD test pictures in this folder with ImageMagick, an encoder independent of
# ours. The tests never run this; they read the committed files.
#
#   apt-get install -y imagemagick && bash tests/data/psd/make_fixtures.sh
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# The source picture is 7 x 5 pixels given by a formula that psd_test.cpp repeats to know what
# every pixel must decode to. With i = y * 7 + x (x, y from the top-left corner):
#   pixels 5 to 11 (a band that runs over the end of the first row): red 200, green 100, blue 50,
#     alpha 128;
#   every other pixel: red (37 i) mod 256, green (91 i + 13) mod 256, blue (29 i + 101) mod 256,
#     alpha 16 + (53 i) mod 240.
# The band gives the run-length files real runs, and one that crosses a row end in the source.
#
# ImageMagick fills the resource and layer sections too, so the files also show that the reader
# passes over sections that are not empty.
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

# Pictures the reader accepts: three channels (RGB) and four (RGB and alpha), raw and run-length.
"$CONVERT" "$source_pam" -alpha off -compress None rgb_raw.psd
"$CONVERT" "$source_pam" -alpha off -compress RLE rgb_rle.psd
"$CONVERT" "$source_pam" -compress None rgba_raw.psd
"$CONVERT" "$source_pam" -compress RLE rgba_rle.psd

# Pictures the reader refuses: grey scale, and 16 bits per channel.
"$CONVERT" "$source_pam" -alpha off -colorspace Gray -type Grayscale -compress None gray8.psd
"$CONVERT" "$source_pam" -alpha off -depth 16 -compress None rgb16.psd
