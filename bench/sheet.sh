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
#   bench/sheet.sh                        RUNS=5 rounds, on cores 0 and 1, then on every core
#   RUNS=3 CPUS="0,1" bench/sheet.sh      3 rounds, on cores 0 and 1 only
#
# The commands of a job run in turn, round after round (brisel, its peer, brisel, ...), so that a
# change in the machine's load falls on both; each is shown with its median time and its largest
# peak memory (/usr/bin/time), and the ratio of the medians. CPUS is a list of core sets, each one
# `taskset -c` takes, or "all" for no taskset. The load average is printed before and after each
# set.
#
# Targets (on 2 cores): the atlas in at most 0.3 times ImageMagick's time; the 30000 x 30000 tiles
# in at most 64 MiB and 0.5 times vips's time.
#
# Needs cmake, a C++ compiler, python3 with Pillow, /usr/bin/time, taskset, bc; peers from
# imagemagick and libvips-tools. Builds brisel in $BUILD (default build-crop/); writes its pictures
# and tiles to $WORK (default ${TMPDIR:-/tmp}/tarsio-sheet-bench; about 4 GB of TGA tiles at a
# time, removed after each run).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-5}
cpu_sets=${CPUS:-"0,1 all"}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-sheet-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work"

source "$here/build.sh"
require_tools sheet.sh cmake python3 /usr/bin/time taskset bc
build_brisel
source "$here/peers.sh"

source "$here/turns.sh"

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

grid_atlas=("$brisel" "$atlas" "s_{n:04}.png" --grid 64x64)
magick_atlas=("$magick" "$atlas" -crop 64x64 +repage s_%04d.png)
calls=("$one_by_one")
rects=("$brisel" "$atlas" "s_{n:03}.png" --rects "$sprites")
grid_png=("$brisel" "$large" "t_{row}_{col}.png" --grid 256x256)
grid_tga=("$brisel" "$large" "t_{row}_{col}.tga" --grid 256x256)
dzsave=("$vips" dzsave "$large" tiles --depth one --tile-size 256 --overlap 0 --suffix .png)

for cpus in $cpu_sets; do
  pin_to "$cpus"
  echo
  echo "== $where, $runs rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| job | program | time | peak memory | against the peer |"
  echo "|---|---|---|---|---|"
  job="atlas 2048 x 2048, 1024 pieces of 64 x 64"
  if [ -n "$magick" ]; then
    in_turn grid_atlas magick_atlas
    show_result "$job" "ImageMagick convert -crop" magick_atlas
    show_result "" "brisel --grid" grid_atlas \
      "$(ratio grid_atlas magick_atlas) x ImageMagick (target 0.3)"
  else
    in_turn grid_atlas
    show_result "$job" "brisel --grid" grid_atlas "ImageMagick not installed"
  fi
  in_turn rects calls
  show_result "256 sprites of 64 x 64" "brisel, 256 calls" calls
  show_result "" "brisel --rects" rects "$(ratio rects calls) x 256 calls"
  job="30000 x 30000, 13 924 tiles of 256 x 256"
  if [ -n "$vips" ]; then
    in_turn grid_png dzsave grid_tga
    show_result "$job" "vips dzsave" dzsave
    show_result "" "brisel --grid, PNG" grid_png "$(ratio grid_png dzsave) x vips (target 0.5)"
  else
    in_turn grid_png grid_tga
    show_result "$job" "brisel --grid, PNG" grid_png "vips not installed"
  fi
  show_result "" "brisel --grid, TGA" grid_tga
  echo
  echo "Median of $runs runs each, taken in turn; the largest peak memory of them (/usr/bin/time)."
  echo "Every run writes into an empty folder. Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
