#!/usr/bin/env bash
# Many small pictures, as an asset pipeline crops them: COUNT pictures of 128 x 128 (default 500),
# one call of brisel each, 100 x 100 at (10, 10) written as TGA (into a file, replacing the one the
# call before wrote, and to standard output: the difference is the file system's part), and the
# same pictures as PNG cropped into PNG. Prints the time per call beside starting /bin/true the
# same way, ImageMagick's convert per call, and Pillow cropping them all in one process. Target: a
# call of brisel (TGA into a file) within 1.3 times a call of /bin/true.
#
#   bench/batch.sh                  RUNS=5 timed rounds of the loops (the medians are shown)
#
# Needs cmake, a C++ compiler and python3; peers from imagemagick and python3-pil.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${COUNT:-500}
runs=${RUNS:-5}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-batch-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work/in" "$work/out"

source "$here/build.sh"
require_tools batch.sh cmake python3
build_brisel tarsio_make_pictures
ldd "$brisel" >/dev/null 2>&1 && linking="dynamically linked" || linking="statically linked"
source "$here/peers.sh"

"$build/bench/tarsio_make_pictures" "$work" 128 128 >/dev/null
# The PNG is brisel's own (the benchmark times it, and checks nothing of its pixels).
"$brisel" "$work/rgba32.tga" "$work/rgba32.png" >/dev/null
for i in $(seq -w 1 "$count"); do
  cp "$work/rgba32.tga" "$work/in/p$i.tga"
  cp "$work/rgba32.png" "$work/in/p$i.png"
done

loop() {
  echo "for f in $work/in/p*.${2:-tga}; do $1; done"
}
args=("/bin/true" "$(loop /bin/true)"
      brisel "$(loop "$brisel \$f $work/out/brisel.tga -X10 -Y10 -W100 -H100")"
      "brisel, to standard output" "$(loop "$brisel \$f tga:- -X10 -Y10 -W100 -H100 >/dev/null")"
      "brisel, PNG -> PNG" "$(loop "$brisel \$f $work/out/brisel.png -X10 -Y10 -W100 -H100" png)")
if [ -n "$magick" ]; then
  args+=("ImageMagick" "$(loop "$magick \$f -crop 100x100+10+10 +repage $work/out/magick.tga")")
fi
if [ -n "$pillow" ]; then
  cat >"$work/pillow_batch.py" <<'PY'
import glob
import sys
from PIL import Image
for name in sorted(glob.glob(sys.argv[1] + "/p*.tga")):
    Image.open(name).crop((10, 10, 110, 110)).save(sys.argv[2])
PY
  args+=("Pillow (one process)" "$pillow $work/pillow_batch.py $work/in $work/out/pillow.tga")
fi

# The loops run in turn, one of each per round (after a round not counted), and each ratio is taken
# within a round: on a shared machine whose speed drifts, the loops of one round see the same
# machine, so the median of the rounds' ratios moves less than a ratio of medians would.
python3 - "$count" "$runs" "$linking" "${args[@]}" <<'PY'
import statistics
import subprocess
import sys
import time
count, runs, linking = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
names, loops = sys.argv[4::2], sys.argv[5::2]
times = {name: [] for name in names}
for round_number in range(runs + 1):
    for name, loop in zip(names, loops):
        started = time.monotonic()
        subprocess.run(["bash", "-c", loop], check=True, stdout=subprocess.DEVNULL)
        if round_number > 0:
            times[name].append(time.monotonic() - started)
def ratio(name, base):
    return statistics.median(a / b for a, b in zip(times[name], times[base]))
print("%d pictures of 128 x 128, one call each (Pillow: all in one process); brisel %s;"
      " %d rounds, medians" % (count, linking, runs))
print()
print("| program | per picture | x /bin/true | x brisel |")
print("|---|---|---|---|")
for name in names:
    call = statistics.median(times[name]) / count
    print("| %s | %.2f ms | %.2f | %.2f |"
          % (name, call * 1000, ratio(name, "/bin/true"), ratio(name, "brisel")))
share = ratio("brisel", "/bin/true")
print()
print("brisel per call / /bin/true per call: %.2f (target at most 1.3: %s)"
      % (share, "ok" if share <= 1.3 else "MISSED"))
print("brisel PNG -> PNG per call / /bin/true per call: %.2f"
      % ratio("brisel, PNG -> PNG", "/bin/true"))
PY
