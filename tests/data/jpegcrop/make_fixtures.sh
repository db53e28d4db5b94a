#!/usr/bin/env bash
# Regenerates the lossless-crop fixtures in this folder: small JPEG files made by cjpeg, jpegtran
# -scans and ImageMagick, the crops jpegtran -crop makes of them, and cases.txt, one line a crop:
#   INPUT X Y W H EXPECTED
# The tests read the committed files (so they run where no JPEG program is installed, as under
# Wine), and crop each INPUT themselves to compare with EXPECTED, coefficient by coefficient and
# pixel by pixel.
#
# On Debian 12:
#   apt-get install -y libjpeg-turbo-progs imagemagick
#   bash tests/data/jpegcrop/make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
for tool in cjpeg jpegtran /usr/bin/python3 /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "make_fixtures.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.jpg cases.txt

# Shading, edges and grain, by formula, so that the blocks differ and use many codes.
/usr/bin/python3 - "$work/in.ppm" <<'PY'
import sys
w, h = 75, 53
seed = 7
rows = bytearray()
for y in range(h):
    for x in range(w):
        seed = (seed * 1664525 + 1013904223) % 2**32
        grain = (seed >> 26) - 32
        edge = 60 if (x // 13 + y // 7) % 2 else -60
        clamp = lambda v: max(0, min(255, v))
        rows += bytes([clamp(x * 255 // w + grain), clamp(128 + edge + grain // 2),
                       clamp(y * 255 // h - grain)])
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
PY
printf '0;\n1;\n2;\n' >"$work/scans.txt"

cjpeg -sample 2x2 "$work/in.ppm" >baseline_420.jpg
cjpeg -sample 2x1 -restart 2B -optimize "$work/in.ppm" >restart_optimized_422.jpg
cjpeg -grayscale -restart 1 -quality 95 "$work/in.ppm" >grey_restart.jpg
cjpeg -sample 4x1 "$work/in.ppm" >baseline_411.jpg
jpegtran -scans "$work/scans.txt" -restart 3B baseline_420.jpg >one_scan_per_component.jpg
cjpeg -progressive -sample 2x2 "$work/in.ppm" >progressive.jpg
cjpeg -arithmetic "$work/in.ppm" >arithmetic.jpg
/usr/bin/convert "$work/in.ppm" -colorspace CMYK -quality 90 cmyk.jpg

# Each picture cropped with its origin off the grid, at the bottom right corner (1 x 1), and whole.
for input in baseline_420 restart_optimized_422 grey_restart baseline_411 one_scan_per_component \
    progressive arithmetic cmyk; do
  for rect in "29 13 30 25" "74 52 1 1" "0 0 75 53"; do
    read -r x y w h <<<"$rect"
    expected="$input.crop-${w}x${h}+${x}+${y}.jpg"
    jpegtran -crop "${w}x${h}+${x}+${y}" "$input.jpg" >"$expected"
    echo "$input.jpg $x $y $w $h $expected" >>cases.txt
  done
done
