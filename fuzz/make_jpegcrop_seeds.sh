#!/usr/bin/env bash
# Writes the seeds of the jpegcrop fuzz target (fuzz/corpus/jpegcrop/seed-*): small JPEG files
# made by cjpeg and jpegtran (libjpeg-turbo-progs), each behind the four bytes of a rectangle
# (x, y, width, height as fractions of 256 of the picture; see fuzz/jpegcrop_fuzzer.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/jpegcrop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

python3 - "$work/in.ppm" <<'PY'
import sys
w, h = 40, 24
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes([(x * 6) % 256, (128 + (60 if (x // 5 + y // 3) % 2 else -60)) % 256,
                       (y * 10 + x * x) % 256])
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
PY
printf '0;\n1;\n2;\n' >"$work/scans.txt"

seed() {  # NAME RECT(4 hex bytes) FILE
  { printf "$2"; cat "$3"; } >"$out/seed-$1"
}
cjpeg -sample 2x2 "$work/in.ppm" >"$work/a.jpg"
seed baseline-420 '\x40\x40\x80\x80' "$work/a.jpg"
cjpeg -sample 2x1 -restart 1B -optimize "$work/in.ppm" >"$work/b.jpg"
seed restart-optimized-422 '\x20\x00\xff\x80' "$work/b.jpg"
cjpeg -grayscale -restart 1 "$work/in.ppm" >"$work/c.jpg"
seed grey-restart '\x10\x60\x40\x40' "$work/c.jpg"
jpegtran -scans "$work/scans.txt" "$work/a.jpg" >"$work/d.jpg"
seed one-scan-per-component '\x00\x00\xff\xff' "$work/d.jpg"
cjpeg -progressive -sample 2x2 "$work/in.ppm" >"$work/e.jpg"
seed progressive '\x40\x20\x80\x80' "$work/e.jpg"
cjpeg -arithmetic -sample 1x1 "$work/in.ppm" >"$work/f.jpg"
seed arithmetic '\x30\x30\x30\x30' "$work/f.jpg"
cjpeg -sample 4x1 -quality 100 "$work/in.ppm" >"$work/g.jpg"
seed quality-100-411 '\xc0\x80\xff\xff' "$work/g.jpg"
jpegtran -scans "$work/scans.txt" -restart 2B "$work/b.jpg" >"$work/h.jpg"
seed one-scan-per-component-restart '\x80\x40\x7f\xff' "$work/h.jpg"
