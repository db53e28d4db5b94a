#!/usr/bin/env bash
# Times the lossless JPEG crop (CropJPEGLossless, through bench/jpegcrop_driver.c) beside
# `jpegtran -crop` on one large baseline 4:2:0 JPEG of quality 90 (a photo-like picture from
# bench/jpegcrop_picture.c, encoded by cjpeg), for two jobs: 1000 x 1000 at the far corner, and a
# large crop (the picture less a tenth of its side on each side: 16000 x 16000 at 2000, 2000 for
# the 20000 x 20000 picture). Prints hyperfine's medians and each command's peak memory
# (/usr/bin/time -v), and checks that both outputs decode to the same pixels; `brisel --lossless`,
# the same crop through the tool, is timed beside them. Every command runs on the cores CPUS says
# (taskset -c; default 0,1, or "all" for every core); the load average is printed before and after.
#
#   bench/jpegcrop.sh                     20000 x 20000, 5 timed runs per command, on cores 0 and 1
#   SIZE=8000 RUNS=3 bench/jpegcrop.sh    smaller and quicker
#
# Needs cmake, a C and C++ compiler, libjpeg-turbo (libjpeg62-turbo-dev, libjpeg-turbo-progs),
# hyperfine, taskset and /usr/bin/time. The library is built in $BUILD (default build-crop/), pictures and
# outputs go to $WORK (default ${TMPDIR:-/tmp}/tarsio-jpegcrop-bench): 160 MB for 20000 x 20000.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${SIZE:-20000}
runs=${RUNS:-5}
cpus=${CPUS:-0,1}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-jpegcrop-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work"

source "$here/build.sh"
require_tools jpegcrop.sh cmake cc c++ cjpeg djpeg jpegtran hyperfine taskset /usr/bin/time
pin=""
[ "$cpus" = all ] || pin="taskset -c $cpus"
echo "cores: ${pin:-every core}; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
build_brisel
driver=$work/jpegcrop_driver
cc -O2 -c "$here/jpegcrop_driver.c" -I"$root/lib" -o "$work/jpegcrop_driver.o"
c++ "$work/jpegcrop_driver.o" "$build/lib/libtarsio.a" -ljpeg -lspng -lz -lpthread -o "$driver"

picture=$work/photo-$size.jpg
if [ ! -f "$picture" ]; then
  echo "== making the $size x $size picture (cjpeg -quality 90 -sample 2x2) in $picture"
  cc -O2 "$here/jpegcrop_picture.c" -lm -o "$work/jpegcrop_picture"
  "$work/jpegcrop_picture" "$size" "$size" | cjpeg -quality 90 -sample 2x2 >"$picture.part"
  mv "$picture.part" "$picture"
fi
ls -l "$picture"

jobs=(
  "corner|1000 1000 $((size - 1000)) $((size - 1000))"
  "large|$((size - size / 5)) $((size - size / 5)) $((size / 10)) $((size / 10))"
)
for job in "${jobs[@]}"; do
  name=${job%%|*}
  read -r w h x y <<<"${job#*|}"
  ours="$pin $driver $picture $work/$name-ours.jpg $x $y $w $h"
  theirs="$pin jpegtran -crop ${w}x${h}+${x}+${y} -outfile $work/$name-jpegtran.jpg $picture"
  tool="$pin $brisel $picture $work/$name-brisel.jpg --lossless -X$x -Y$y -W$w -H$h"
  echo
  echo "== $name: ${w}x${h}+${x}+${y}"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    -n ours "$ours" -n jpegtran "$theirs" -n "brisel --lossless" "$tool"
  for who in ours jpegtran brisel; do
    case $who in
      ours) read -r -a command <<<"$ours" ;;
      jpegtran) read -r -a command <<<"$theirs" ;;
      brisel) read -r -a command <<<"$tool" ;;
    esac
    /usr/bin/time -v "${command[@]}" >/dev/null 2>"$work/$name-$who.time"
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name-$who.time")
    echo "$who: peak RSS $((rss / 1024)) MiB"
  done
  python3 - "$work/$name.json" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["ours"]["median"], results["jpegtran"]["median"]
tool = results["brisel --lossless"]["median"]
print(f"median: ours {ours:.3f} s, jpegtran {theirs:.3f} s, ours / jpegtran = {ours / theirs:.2f}; "
      f"brisel --lossless {tool:.3f} s, {tool / theirs:.2f} x jpegtran")
EOF
  if cmp -s <(djpeg -pnm "$work/$name-ours.jpg") <(djpeg -pnm "$work/$name-jpegtran.jpg") &&
    cmp -s <(djpeg -pnm "$work/$name-brisel.jpg") <(djpeg -pnm "$work/$name-jpegtran.jpg"); then
    echo "pixels: the same"
  else
    echo "pixels: DIFFERENT" >&2
    exit 1
  fi
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
