#!/usr/bin/env bash
# Crops 1000 x 1000 pixels at the far corner (bottom right) of pictures far larger than memory
# comfortably holds, and prints each program's time and peak memory: brisel, and every peer that
# is installed (the stb_image program of stb_crop.c, ImageMagick's convert -crop, Pillow), each run
# with a time limit and an address-space limit so that a peer that needs the whole picture fails
# rather than takes the machine.
#
#   bench/scale.sh                 RUNS=3 runs of brisel per picture (the median is shown)
#
# The pictures (bench/make_large.py: every row one colour, run-length encoded, so the files stay
# small):
#   TGA 30000 x 30000 and 65535 x 65535 (32-bit, run-length; the format's largest is 65535 a side),
#   PSD 30000 x 30000 (RGB, run-length; 30000 is the format's limit),
#   PCX 32766 x 65536 (256 colours; the largest a 256-colour file can record),
#   PIC 32767 x 32767 (the largest the format can record),
#   PNG 30000 x 30000 (8-bit RGBA, deflated).
# Targets: every run of brisel within 64 MiB peak memory (32 MiB for the PNG); TGA 30000 x 30000
# under 0.5 s and 65535 x 65535 under 2 s.
#
# Needs cmake, a C++ compiler, python3 and /usr/bin/time; peers from libstb-dev, imagemagick and
# python3-pil. Builds brisel (default build type) in $BUILD (default build-crop/); writes about
# 400 MB of pictures to $WORK (default ${TMPDIR:-/tmp}/tarsio-scale-bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-3}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-scale-bench}
build=${BUILD:-$root/build-crop}
peer_seconds=${PEER_SECONDS:-120}
peer_kib=${PEER_KIB:-8388608}  # 8 GiB of address space
mkdir -p "$work"

source "$here/build.sh"
require_tools scale.sh cmake python3 /usr/bin/time
build_brisel
source "$here/peers.sh"

# name|format|width|height
pictures=(
  "tga30000.tga|tga|30000|30000"
  "tga65535.tga|tga|65535|65535"
  "psd30000.psd|psd|30000|30000"
  "pcx32766x65536.pcx|pcx|32766|65536"
  "pic32767.pic|pic|32767|32767"
  "png30000.png|png|30000|30000"
)

# Time and peak memory of one run: "seconds KiB exit-code".
measure() {
  local report=$work/time.txt status=0
  /usr/bin/time -o "$report" -f "%e %M" "$@" >/dev/null 2>&1 || status=$?
  echo "$(tail -n 1 "$report") $status"
}

# A peer's run, limited in time and address space; "failed" when it cannot do the job.
measure_peer() {
  local result
  result=$(ulimit -v "$peer_kib"; measure timeout "$peer_seconds" "$@")
  read -r seconds kib status <<<"$result"
  if [ "$status" = 124 ]; then
    echo "over ${peer_seconds} s"
  elif [ "$status" != 0 ]; then
    echo "failed"
  else
    printf "%.2f s, %.0f MiB" "$seconds" "$(echo "$kib / 1024" | bc -l)"
  fi
}

printf "\n| picture | file | brisel | stb_image | ImageMagick | Pillow |\n|---|---|---|---|---|---|\n"
for entry in "${pictures[@]}"; do
  IFS='|' read -r name format width height <<<"$entry"
  file=$work/$name
  [ -f "$file" ] || python3 "$here/make_large.py" "$format" "$width" "$height" "$file"
  x=$((width - 1000))
  y=$((height - 1000))
  times=()
  kib=0
  for _ in $(seq "$runs"); do
    read -r seconds peak status <<<"$(measure "$brisel" "$file" "$work/out.tga" -X$x -Y$y -W1000 -H1000)"
    [ "$status" = 0 ] || { echo "brisel failed on $name" >&2; exit 1; }
    times+=("$seconds")
    [ "$peak" -gt "$kib" ] && kib=$peak
  done
  median=$(printf "%s\n" "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  brisel_cell=$(printf "%.2f s, %.1f MiB" "$median" "$(echo "$kib / 1024" | bc -l)")
  cells=()
  for peer in stb imagemagick pillow; do
    cmd=$(peer_command "$peer" "$file" "$work/peer.tga" "$x" "$y" 1000 1000)
    if [ -z "$cmd" ]; then cells+=("not installed"); continue; fi
    # shellcheck disable=SC2086
    cells+=("$(measure_peer $cmd)")
  done
  size=$(du -h "$file" | cut -f1)
  echo "| $name ($width x $height) | $size | $brisel_cell | ${cells[0]} | ${cells[1]} | ${cells[2]} |"
done
echo
echo "brisel: median of $runs runs, largest peak memory; peers: one run each, at most" \
  "${peer_seconds} s and $((peer_kib / 1048576)) GiB of address space."
