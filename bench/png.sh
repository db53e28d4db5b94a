#!/usr/bin/env bash
# Times brisel on PNG against its peers: vips crop (which streams PNG), Pillow and ImageMagick, each
# when installed, all on the same files and job (crop X=100 Y=200 W=size-300 H=size-400), every
# command on the same two cores (taskset -c 0,1; CORES=... for others):
#   PNG -> TGA, against the floor for reading: libspng alone decoding the PNG (spng_decode.c);
#   TGA -> PNG and PNG -> PNG, against Pillow's time and the size it writes at its defaults, and
#   against vips.
# The PNG is the 5120 x 5120 picture of bench/crop.sh written by Pillow at its defaults. Prints the
# median times, peak memory (/usr/bin/time -v) and bytes written, and the ratios against the
# targets. bench/crop.sh runs this after its own table.
#
#   bench/png.sh                   5120 x 5120, 5 timed runs per command
#   SIZE=2048 RUNS=3 bench/png.sh  smaller and quicker
#
# Needs what bench/crop.sh needs, and Pillow (Debian's python3-pil) to write the PNG.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${SIZE:-5120}
runs=${RUNS:-5}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-crop-bench}
build=${BUILD:-$root/build-crop}
pictures=$work/pictures-$size
out=$work/out
mkdir -p "$work" "$pictures" "$out"

source "$here/build.sh"
require_tools png.sh cmake hyperfine taskset /usr/bin/time
build_brisel tarsio_make_pictures spng_decode
source "$here/peers.sh"
[ -n "$pillow" ] || { echo "png.sh: Pillow is needed to write the PNG" >&2; exit 1; }

if [ ! -f "$pictures/rgba32.tga" ]; then
  echo "== generating the $size x $size pictures in $pictures"
  "$build/bench/tarsio_make_pictures" "$pictures" "$size" "$size" >/dev/null
fi
if [ ! -f "$pictures/pillow.png" ]; then
  "$pillow" -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" \
    "$pictures/rgba32.tga" "$pictures/pillow.png"
fi

cores=${CORES:-0,1}
x=100
y=200
w=$((size - 300))
h=$((size - 400))
results=$work/png-results-$size
rm -rf "$results"
mkdir -p "$results"
jobs=("pillow.png|tga" "rgba32.tga|png" "pillow.png|png")
for job in "${jobs[@]}"; do
  IFS='|' read -r file format <<<"$job"
  name="${file%.*}-to-$format"
  echo "== $file -> .$format"
  args=()
  : >"$results/$name.peers"
  for peer in brisel vips pillow imagemagick floor; do
    output=$out/$peer.$format
    if [ "$peer" = floor ]; then
      [ "$format" = tga ] || continue
      cmd="$build/bench/spng_decode $pictures/$file"
    else
      cmd=$(peer_command "$peer" "$pictures/$file" "$output" "$x" "$y" "$w" "$h")
    fi
    [ -n "$cmd" ] || continue
    cmd="taskset -c $cores $cmd"
    rm -f "$output"
    if ! $cmd >/dev/null 2>&1 || { [ "$peer" != floor ] && [ ! -s "$output" ]; }; then
      echo "   $peer cannot do this"
      continue
    fi
    kb=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    bytes=0
    [ "$peer" = floor ] || bytes=$(stat -c %s "$output")
    echo "$peer|$kb|$bytes" >>"$results/$name.peers"
    args+=(-n "$peer" "$cmd")
  done
  hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$results/$name.json" \
    "${args[@]}" >/dev/null
done

echo
"${pillow:-python3}" - "$results" "$size" "$runs" <<'PY'
import json, os, sys
results, size, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
MIB = 1024 * 1024
print(f"PNG: {size} x {size}, crop {size - 300} x {size - 400}, median of {runs} runs, on 2 cores")
print("| job | program | median s | peak memory | bytes written |")
print("|---|---|---|---|---|")
verdicts = []
for name in ["pillow-to-tga", "rgba32-to-png", "pillow-to-png"]:
    with open(os.path.join(results, name + ".json")) as f:
        times = {r["command"]: r["median"] for r in json.load(f)["results"]}
    peers = {}
    with open(os.path.join(results, name + ".peers")) as f:
        for line in f:
            peer, kb, written = line.strip().split("|")
            peers[peer] = (int(kb), int(written))
    for peer, (kb, written) in peers.items():
        shown = f"{written / 1e6:.1f} MB" if written else "-"
        print(f"| {name} | {peer} | {times[peer]:.3f} | {kb / 1024:.0f} MiB | {shown} |")
    brisel = times["brisel"]
    if peers["brisel"][0] / 1024 > 32:
        verdicts.append(f"{name}: brisel's peak memory {peers['brisel'][0] / 1024:.0f} MiB > 32")
    if name == "pillow-to-tga" and "floor" in times:
        ratio = brisel / times["floor"]
        verdicts.append(f"{name}: brisel / libspng decode = {ratio:.2f} (target <= 1.10)")
    if name != "pillow-to-tga":
        if "pillow" in times:
            verdicts.append(f"{name}: brisel / Pillow = {brisel / times['pillow']:.2f} (target <= 0.35)")
        if "vips" in times:
            verdicts.append(f"{name}: brisel / vips = {brisel / times['vips']:.2f} (target <= 0.40)")
        if "pillow" in peers:
            share = peers["brisel"][1] / peers["pillow"][1]
            verdicts.append(f"{name}: brisel's bytes / Pillow's = {share:.3f} (target <= 1.00)")
print()
for verdict in verdicts:
    print(verdict)
PY
