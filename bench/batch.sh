#!/usr/bin/env bash
# Many small pictures, as an asset pipeline crops them: COUNT pictures of 128 x 128 (default 500),
# one call of brisel each, 100 x 100 at (10, 10) written as TGA, and the same pictures as PNG
# cropped into PNG. Prints the time per call beside starting /bin/true the same way, ImageMagick's
# convert per call, and Pillow cropping them all in one process. Target: a call of brisel (TGA)
# within 1.3 times a call of /bin/true.
#
#   bench/batch.sh                  RUNS=5 timed runs of each loop (the median is shown)
#
# Needs cmake, a C++ compiler, hyperfine and python3; peers from imagemagick and python3-pil.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${COUNT:-500}
runs=${RUNS:-5}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-batch-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work/in" "$work/out"

source "$here/build.sh"
require_tools batch.sh cmake hyperfine python3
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
args=(-n "/bin/true" "$(loop /bin/true)"
      -n brisel "$(loop "$brisel \$f $work/out/brisel.tga -X10 -Y10 -W100 -H100")"
      -n "brisel, PNG -> PNG" "$(loop "$brisel \$f $work/out/brisel.png -X10 -Y10 -W100 -H100" png)")
if [ -n "$magick" ]; then
  args+=(-n "ImageMagick" "$(loop "$magick \$f -crop 100x100+10+10 +repage $work/out/magick.tga")")
fi
if [ -n "$pillow" ]; then
  cat >"$work/pillow_batch.py" <<'PY'
import glob
import sys
from PIL import Image
for name in sorted(glob.glob(sys.argv[1] + "/p*.tga")):
    Image.open(name).crop((10, 10, 110, 110)).save(sys.argv[2])
PY
  args+=(-n "Pillow (one process)" "$pillow $work/pillow_batch.py $work/in $work/out/pillow.tga")
fi
hyperfine --shell bash --warmup 1 --runs "$runs" --style basic --export-json "$work/batch.json" \
  "${args[@]}" >/dev/null

python3 - "$work/batch.json" "$count" "$linking" <<'PY'
import json
import sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
count = int(sys.argv[2])
true_call = results["/bin/true"]["median"] / count
brisel_call = results["brisel"]["median"] / count
print("%d pictures of 128 x 128, one call each (Pillow: all in one process); brisel %s;"
      " median of the loops' times" % (count, sys.argv[3]))
print()
print("| program | per picture | x /bin/true | x brisel |")
print("|---|---|---|---|")
for name, r in results.items():
    call = r["median"] / count
    print("| %s | %.2f ms | %.2f | %.2f |" % (name, call * 1000, call / true_call, call / brisel_call))
share = brisel_call / true_call
print()
print("brisel per call / /bin/true per call: %.2f (target at most 1.3: %s)"
      % (share, "ok" if share <= 1.3 else "MISSED"))
print("brisel PNG -> PNG per call / /bin/true per call: %.2f"
      % (results["brisel, PNG -> PNG"]["median"] / count / true_call))
PY
