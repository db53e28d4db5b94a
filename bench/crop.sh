#!/usr/bin/env bash
# Times brisel against its peers on large pictures: the lean stb_image program (stb_crop.c, built
# here when stb_image is installed), ImageMagick's convert -crop and Pillow, each when installed,
# all on the same file and the same job: crop X=100 Y=200 W=width-300 H=height-400 and write the
# rectangle as 32-bit TGA and as raw RGB. Beside them, as the floor, a plain `cp` of the
# uncompressed TGA (the same amount of pixel data as every input holds). Prints the median times,
# brisel's time against the copy and each peer's, and each command's peak memory (from
# /usr/bin/time -v).
#
#   bench/crop.sh                    5120 x 5120 pictures, 10 timed runs per command
#   SIZE=2048 RUNS=5 bench/crop.sh   smaller and quicker
#
# Needs cmake, a C and C++ compiler, Google Benchmark (the pictures' generator is built with the
# benchmarks), hyperfine and /usr/bin/time (Debian: libbenchmark-dev hyperfine time); the peers
# come from libstb-dev, imagemagick and python3-pil. brisel is built in $BUILD (default
# build-crop/ in the source tree); pictures, outputs and results go to $WORK (default
# ${TMPDIR:-/tmp}/tarsio-crop-bench): about 1.2 GB for 5120 x 5120.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${SIZE:-5120}
runs=${RUNS:-10}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-crop-bench}
build=${BUILD:-$root/build-crop}
pictures=$work/pictures-$size
out=$work/out
mkdir -p "$work" "$pictures" "$out"

source "$here/build.sh"
require_tools crop.sh cmake hyperfine /usr/bin/time
build_brisel tarsio_make_pictures

if [ ! -f "$pictures/rgba32.tga" ]; then
  echo "== generating the $size x $size pictures in $pictures"
  "$build/bench/tarsio_make_pictures" "$pictures" "$size" "$size" >/dev/null
fi

source "$here/peers.sh"

x=100
y=200
w=$((size - 300))
h=$((size - 400))
# Input files and what they hold. stb_image reads neither PCX nor QIM: its time on the
# uncompressed TGA of the same picture stands in for them.
inputs=(
  "rgba32.tga|uncompressed 32-bit TGA|rgba32.tga"
  "rgba32_rle.tga|run-length 32-bit TGA|rgba32_rle.tga"
  "indexed8.pcx|8-bit PCX|rgba32.tga"
  "rgb_rle.psd|PSD RGB run-length|rgb_rle.psd"
  "rgba_rle.pic|PIC run-length|rgba_rle.pic"
  "rgba.qim|QIM|rgba32.tga"
)

# Prints the command of `peer` for the job, or nothing when that peer is not installed. stb_image
# reads the stand-in file.
command_of() {
  local peer=$1 input=$2 output=$3 stb_input=$4
  [ "$peer" = stb ] && input=$stb_input
  peer_command "$peer" "$input" "$output" "$x" "$y" "$w" "$h"
}

results=$work/results-$size
rm -rf "$results"
mkdir -p "$results"
for entry in "${inputs[@]}"; do
  IFS='|' read -r file label stb_file <<<"$entry"
  input=$pictures/$file
  for format in tga rgb; do
    job="$file.$format"
    echo "== $label -> .$format"
    args=()
    : >"$results/$job.peers"
    for peer in brisel stb imagemagick pillow; do
      cmd=$(command_of "$peer" "$input" "$out/$peer.$format" "$pictures/$stb_file")
      [ -n "$cmd" ] || continue
      # A peer that cannot read the format is left out of the timing.
      if ! $cmd >/dev/null 2>&1; then
        echo "   $peer cannot read $file"
        continue
      fi
      # The peak memory of one run.
      /usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p' \
        >"$results/$job.$peer.kb"
      if [ "$format" = rgb ] && [ "$peer" != brisel ]; then
        cmp -s "$out/brisel.rgb" "$out/$peer.rgb" && same=same || same=different
      else
        same=-
      fi
      echo "$peer|$same|$( [ "$peer" = stb ] && echo "$stb_file" || echo "$file")" >>"$results/$job.peers"
      args+=(-n "$peer" "$cmd")
    done
    # The floor: a plain copy of the uncompressed TGA, the same amount of pixel data every input
    # holds, timed in the same run.
    copy="cp $pictures/rgba32.tga $out/copy.tga"
    /usr/bin/time -v $copy 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p' \
      >"$results/$job.copy.kb"
    echo "copy|-|rgba32.tga" >>"$results/$job.peers"
    args+=(-n copy "$copy")
    hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$results/$job.json" \
      "${args[@]}" >/dev/null
  done
done

echo
python3 "$here/crop_report.py" "$results" "$pictures" "$size" "$runs"

# PNG in and out, beside the same peers and vips (bench/png.sh).
SIZE=$size RUNS=$runs WORK=$work BUILD=$build "$here/png.sh"
