#!/usr/bin/env bash
# A whole sheet cut in one call, beside the peers' ways of doing the same job, in one run:
#
#   1. a 2048 x 2048 photo-like PNG atlas cut into its 64 x 64 pieces as PNG: brisel --grid 64x64
#      against `convert atlas.png -crop 64x64 +repage s_%04d.png` (both 1024 files), and
#      brisel --rects with 256 sprites of 64 x 64 placed 128 pixels apart against 256 brisel
#      calls of one sprite each (what a user did before);
#   2. a 30000 x 30000 PNG (bench/make_large.py: each row one colour) cut into 256 x 256 PNG tiles
#      (13 924 of them): brisel --grid 256x256 against vips's own tiler, `vips dzsave --depth one
#      --tile-size 256 --overlap 0 --suffix .png`; and the same into TGA tiles.
#
#   bench/sheet.sh                 RUNS=3 runs each (the median is shown, with the largest peak)
#
# Targets: the atlas in at most 0.3 times ImageMagick's time; the 30000 x 30000 tiles in at most
# 64 MiB and 0.5 times vips's time.
#
# Needs cmake, a C++ compiler, python3 with Pillow, /usr/bin/time; peers from imagemagick and
# libvips-tools. Builds brisel in $BUILD (default build-crop/); writes its pictures and tiles to
# $WORK (default ${TMPDIR:-/tmp}/tarsio-sheet-bench; about 200 MB of tiles at a time).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-3}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-sheet-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work"

source "$here/build.sh"
require_tools sheet.sh cmake python3 /usr/bin/time
build_brisel
source "$here/peers.sh"

# "seconds KiB" of one run in a fresh folder $work/out (made anew before each run).
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local report=$work/time.txt status=0
  (cd "$work/out" && /usr/bin/time -o "$report" -f "%e %M" "$@" >/dev/null 2>"$work/errors.txt") ||
    status=$?
  if [ "$status" != 0 ]; then
    echo "failed ($status): $*" >&2
    cat "$work/errors.txt" >&2
    exit 1
  fi
  tail -n 1 "$report"
}

# The median time and largest peak of $runs runs: "seconds MiB".
median_of() {
  local times=() kib=0 seconds peak
  for _ in $(seq "$runs"); do
    read -r seconds peak <<<"$(measure "$@")"
    times+=("$seconds")
    [ "$peak" -gt "$kib" ] && kib=$peak
  done
  local median
  median=$(printf "%s\n" "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf "%s %.1f" "$median" "$(echo "$kib / 1024" | bc -l)"
}

row() {  # job, program, result "seconds MiB", files, ratio text
  read -r seconds mib <<<"$3"
  printf "| %s | %s | %.3f s | %s MiB | %s | %s |\n" "$1" "$2" "$seconds" "$mib" "$4" "$5"
}

ratio() {
  python3 -c "print('%.2f' % ($1 / $2))"
}

atlas=$work/atlas2048.png
[ -f "$atlas" ] || /usr/bin/python3 - "$atlas" <<'EOF'
import sys
from PIL import Image
# Photo-like: smooth gradients with noise, so the pieces compress as photographs do.
w = h = 2048
noise = Image.effect_noise((w, h), 40).convert("L")
base = Image.linear_gradient("L").resize((w, h))
Image.merge("RGB", (base, noise, base.rotate(90))).save(sys.argv[1])
EOF
sprites=$work/sprites.txt
: >"$sprites"
for y in $(seq 0 128 1920); do
  for x in $(seq 0 128 1920); do
    echo "$x $y 64 64" >>"$sprites"
  done
done
large=$work/png30000.png
[ -f "$large" ] || python3 "$here/make_large.py" png 30000 30000 "$large"

echo
echo "| job | program | time | peak memory | files | against the peer |"
echo "|---|---|---|---|---|---|"
b=$(median_of "$brisel" "$atlas" "s_{n:04}.png" --grid 64x64)
if [ -n "$magick" ]; then
  m=$(median_of "$magick" "$atlas" -crop 64x64 +repage s_%04d.png)
  row "atlas 2048 x 2048, 64 x 64 pieces" "ImageMagick convert -crop" "$m" 1024 ""
  row "" "brisel --grid" "$b" 1024 "$(ratio "${b%% *}" "${m%% *}") x ImageMagick (target 0.3)"
else
  row "atlas 2048 x 2048, 64 x 64 pieces" "brisel --grid" "$b" 1024 "ImageMagick not installed"
fi
one_by_one=$work/one_by_one.sh
{
  echo "#!/bin/sh"
  n=0
  while read -r x y w h; do
    echo "$brisel $atlas s_$n.png -X$x -Y$y -W$w -H$h || exit 1"
    n=$((n + 1))
  done <"$sprites"
} >"$one_by_one"
chmod +x "$one_by_one"
c=$(median_of "$one_by_one")
r=$(median_of "$brisel" "$atlas" "s_{n:03}.png" --rects "$sprites")
row "256 sprites of 64 x 64" "brisel, 256 calls" "$c" 256 ""
row "" "brisel --rects" "$r" 256 "$(ratio "${r%% *}" "${c%% *}") x 256 calls"

t=$(median_of "$brisel" "$large" "t_{row}_{col}.png" --grid 256x256)
if [ -n "$vips" ]; then
  v=$(median_of "$vips" dzsave "$large" tiles --depth one --tile-size 256 --overlap 0 --suffix .png)
  row "30000 x 30000, 256 x 256 tiles" "vips dzsave" "$v" 13924 ""
  row "" "brisel --grid, PNG" "$t" 13924 "$(ratio "${t%% *}" "${v%% *}") x vips (target 0.5)"
else
  row "30000 x 30000, 256 x 256 tiles" "brisel --grid, PNG" "$t" 13924 "vips not installed"
fi
g=$(median_of "$brisel" "$large" "t_{row}_{col}.tga" --grid 256x256)
row "" "brisel --grid, TGA" "$g" 13924 ""
echo
echo "Median of $runs runs each, the largest peak memory of them (/usr/bin/time); every run writes"
echo "into an empty folder. $(nproc) cores may be used."
