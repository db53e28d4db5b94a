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

pin=()  # the taskset prefix of the core set being measured

# "seconds KiB" of one run in a fresh folder $work/out (made anew before each run, removed after).
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local report=$work/time.txt status=0
  (cd "$work/out" && /usr/bin/time -o "$report" -f "%e %M" "${pin[@]}" "$@" >/dev/null \
    2>"$work/errors.txt") || status=$?
  if [ "$status" != 0 ]; then
    echo "failed ($status): $*" >&2
    cat "$work/errors.txt" >&2
    exit 1
  fi
  rm -rf "$work/out"
  tail -n 1 "$report"
}

# Runs the commands NAME... (each an array of that name) in turn, $runs rounds, and sets
# result[NAME] to "median-seconds largest-MiB".
declare -A result
in_turn() {
  declare -A times peaks
  local name seconds kib
  for _ in $(seq "$runs"); do
    for name in "$@"; do
      local -n cmdline=$name
      read -r seconds kib <<<"$(measure "${cmdline[@]}")"
      times[$name]+="$seconds "
      [ "${peaks[$name]:-0}" -lt "$kib" ] && peaks[$name]=$kib
    done
  done
  for name in "$@"; do
    local median
    median=$(printf "%s\n" ${times[$name]} | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    result[$name]="$median $(echo "scale=1; ${peaks[$name]} / 1024" | bc)"
  done
}

row() {  # job, program, result "seconds MiB", files, ratio text
  local seconds mib
  read -r seconds mib <<<"$3"
  printf "| %s | %s | %.2f s | %s MiB | %s | %s |\n" "$1" "$2" "$seconds" "$mib" "$4" "$5"
}

ratio() {  # the ratio of two results' medians
  python3 -c "print('%.3f' % (${1%% *} / ${2%% *}))"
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
  if [ "$cpus" = all ]; then pin=(); where="every core ($(nproc))"; else
    pin=(taskset -c "$cpus"); where="cores $cpus (taskset -c $cpus)"
  fi
  echo
  echo "== $where, $runs rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| job | program | time | peak memory | files | against the peer |"
  echo "|---|---|---|---|---|---|"
  if [ -n "$magick" ]; then
    in_turn grid_atlas magick_atlas
    row "atlas 2048 x 2048, 64 x 64 pieces" "ImageMagick convert -crop" "${result[magick_atlas]}" 1024 ""
    row "" "brisel --grid" "${result[grid_atlas]}" 1024 \
      "$(ratio "${result[grid_atlas]}" "${result[magick_atlas]}") x ImageMagick (target 0.3)"
  else
    in_turn grid_atlas
    row "atlas 2048 x 2048, 64 x 64 pieces" "brisel --grid" "${result[grid_atlas]}" 1024 \
      "ImageMagick not installed"
  fi
  in_turn rects calls
  row "256 sprites of 64 x 64" "brisel, 256 calls" "${result[calls]}" 256 ""
  row "" "brisel --rects" "${result[rects]}" 256 "$(ratio "${result[rects]}" "${result[calls]}") x 256 calls"
  if [ -n "$vips" ]; then
    in_turn grid_png dzsave grid_tga
    row "30000 x 30000, 256 x 256 tiles" "vips dzsave" "${result[dzsave]}" 13924 ""
    row "" "brisel --grid, PNG" "${result[grid_png]}" 13924 \
      "$(ratio "${result[grid_png]}" "${result[dzsave]}") x vips (target 0.5)"
  else
    in_turn grid_png grid_tga
    row "30000 x 30000, 256 x 256 tiles" "brisel --grid, PNG" "${result[grid_png]}" 13924 \
      "vips not installed"
  fi
  row "" "brisel --grid, TGA" "${result[grid_tga]}" 13924 ""
  echo
  echo "Median of $runs runs each, taken in turn; the largest peak memory of them (/usr/bin/time)."
  echo "Every run writes into an empty folder. Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
