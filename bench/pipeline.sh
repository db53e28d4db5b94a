#!/usr/bin/env bash
# Many pictures in one call, as a pipeline crops them: COUNT photo-like PNG pictures of 256 x 256
# (default 200), each cropped to 200 x 200 at (28, 28) and written as PNG, by
#
#   brisel --to out/{stem}.png -X28 -Y28 -W200 -H200 batch/*.png       (one call, a job per core)
#   brisel, one call per picture                                         (for reference)
#   mogrify -path out -crop 200x200+28+28 +repage batch/*.png           (ImageMagick)
#   a Pillow loop in one process
#
# all on the same CORES (default two: taskset -c 0,1). Then the same brisel call on one core (the
# first of CORES), on CORES, and on every core of the machine; brisel on pictures of one pixel,
# which shows what a job's process costs; and the peak memory of the batch beside a single
# call's.
#
# Targets: brisel --to within 0.25 of mogrify's time; on N cores at least 0.8 x N times as fast as
# on one; the batch's memory at most (jobs running) x a single call's.
#
#   bench/pipeline.sh              RUNS=10 rounds, every command once a round, in turn
#
# Needs cmake, a C++ compiler, taskset, /usr/bin/time and Debian's python3-pil; the
# peers when installed (imagemagick).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${COUNT:-200}
runs=${RUNS:-10}
cores=${CORES:-0,1}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-pipeline-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work"

source "$here/build.sh"
require_tools pipeline.sh cmake taskset /usr/bin/time
build_brisel
python=""
for candidate in /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c "import PIL" 2>/dev/null; then
    python=$(command -v "$candidate")
    break
  fi
done
[ -n "$python" ] || { echo "pipeline.sh: Pillow is missing (python3-pil)" >&2; exit 1; }
mogrify=""
if [ -x /usr/bin/mogrify ] && /usr/bin/mogrify -version 2>/dev/null | grep -q ImageMagick; then
  mogrify=/usr/bin/mogrify
fi

# The pictures: smooth light and shade with edges and grain, different in each, saved as Pillow
# saves PNG by default.
rm -rf "$work/batch" "$work/out"
mkdir -p "$work/batch" "$work/out"/{brisel,calls,magick,pillow,one,all}
rm -rf "$work/tiny"
"$python" - "$work/batch" "$count" <<'PY'
import random
import sys
from PIL import Image, ImageDraw, ImageFilter

folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    rng = random.Random(i)
    size = 256
    channels = []
    for c in range(3):
        gradient = Image.linear_gradient("L").rotate(rng.uniform(0, 360)).resize((size, size))
        channels.append(gradient)
    picture = Image.merge("RGB", channels)
    draw = ImageDraw.Draw(picture)
    for _ in range(12):
        x, y, r = rng.randrange(size), rng.randrange(size), rng.randrange(8, 60)
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
    picture = picture.filter(ImageFilter.GaussianBlur(2))
    grain = Image.effect_noise((size, size), 18).convert("RGB")
    picture = Image.blend(picture, grain, 0.12)
    picture.save("%s/p%03d.png" % (folder, i), format="PNG")
PY
cat >"$work/pillow_loop.py" <<'PY'
import glob
import os
import sys
from PIL import Image

folder, out = sys.argv[1], sys.argv[2]
for name in sorted(glob.glob(folder + "/*.png")):
    target = os.path.join(out, os.path.basename(name))
    Image.open(name).crop((28, 28, 228, 228)).save(target, format="PNG")
PY

pin=(taskset -c "$cores")
pinned_cores=$(taskset -c "$cores" nproc)
all_cores=$(nproc)
b=$work/out
to="$brisel --to $b/brisel/{stem}.png -X28 -Y28 -W200 -H200 $work/batch/*.png"
args=(-n "brisel --to" "${pin[*]} $to"
      -n "brisel, a call per picture"
      "for f in $work/batch/*.png; do ${pin[*]} $brisel \$f $b/calls/\$(basename \$f) -X28 -Y28 -W200 -H200; done")
if [ -n "$mogrify" ]; then
  args+=(-n "mogrify" "${pin[*]} $mogrify -path $b/magick -crop 200x200+28+28 +repage $work/batch/*.png")
fi
args+=(-n "Pillow loop" "${pin[*]} $python $work/pillow_loop.py $work/batch $b/pillow")
# One core: the first of CORES. On it brisel runs one job at a time, and the library one thread.
first_core=${cores%%[,-]*}
one="$brisel --to $b/one/{stem}.png -X28 -Y28 -W200 -H200 $work/batch/*.png"
all="$brisel --to $b/all/{stem}.png -X28 -Y28 -W200 -H200 $work/batch/*.png"
args+=(-n "brisel, one core" "taskset -c $first_core $one"
       -n "brisel --jobs 1 (pinned)" "${pin[*]} $one --jobs 1"
       -n "brisel, every core" "$all")
# What the jobs' processes cost beyond their crops: pictures of one pixel, on one core.
tiny=$work/tiny
mkdir -p "$tiny/in" "$tiny/out"
"$python" - "$tiny/in" "$count" <<'PY'
import sys
from PIL import Image
for i in range(int(sys.argv[2])):
    Image.new("RGB", (1, 1), (i % 256, 0, 0)).save("%s/t%03d.tga" % (sys.argv[1], i))
PY
args+=(-n "brisel, 1 x 1 pictures, one core"
       "taskset -c $first_core $brisel --to $tiny/out/{stem}.tga $tiny/in/*.tga")
echo "== timing ($runs rounds; pinned: taskset -c $cores, $pinned_cores cores; machine: $all_cores cores)"
# The commands run in turn, one run of each a round, after a first round not counted, so that a
# change in the machine's load touches every command of a round alike; each ratio below is the
# median of the rounds' ratios.
"$python" - "$work/pipeline.json" "$runs" "${args[@]}" <<'PY' || exit 1
import json
import statistics
import subprocess
import sys
import time

out, rounds, pairs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
commands = [(pairs[i + 1], pairs[i + 2]) for i in range(0, len(pairs), 3) if pairs[i] == "-n"]
times = {name: [] for name, _ in commands}
for round_index in range(rounds + 1):
    for name, command in commands:
        start = time.perf_counter()
        done = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        took = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s failed (%d): %s" % (name, done.returncode, done.stderr.decode()[-500:]))
        if round_index > 0:
            times[name].append(took)
results = [{"command": name, "median": statistics.median(times[name]), "times": times[name]}
           for name, _ in commands]
json.dump({"results": results}, open(out, "w"))
PY

# Peak memory: a single call's and the batch's largest process (GNU time, which reports the
# largest of the processes it waited for), and the batch's total, sampled every 2 ms: the resident
# memory of brisel and its jobs added up (pages a job shares with the process it was forked from,
# and the libraries, counted in each), and their proportional sizes added up (a shared page split
# among its sharers: what the tree costs the machine).
peak() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
single=$(peak "$brisel" "$work/batch/p000.png" "$b/calls/p000.png" -X28 -Y28 -W200 -H200)
largest=$(peak "${pin[@]}" $to 2>/dev/null)
total=$("$python" - "${pin[@]}" $to <<'PY'
import os
import subprocess
import sys
import time


def tree(pid):
    pids = [pid]
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            for child in f.read().split():
                pids += tree(int(child))
    except OSError:
        pass
    return pids


def sizes(pid):
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
most_rss = most_pss = 0
while process.poll() is None:
    seen = [sizes(p) for p in tree(process.pid)]
    most_rss = max(most_rss, sum(s[0] for s in seen))
    most_pss = max(most_pss, sum(s[1] for s in seen))
    time.sleep(0.002)
print(most_rss, most_pss)
PY
)

"$python" - "$work/pipeline.json" "$count" "$pinned_cores" "$all_cores" "$single" "$largest" \
  $total "$work" <<'PY'
import glob
import json
import os
import statistics
import sys

results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
count, pinned, every = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
single, largest = int(sys.argv[5]), int(sys.argv[6])
total_rss, total_pss = int(sys.argv[7]), int(sys.argv[8])
work = sys.argv[9]


def median(name):
    return results[name]["median"] if name in results else None


def ratio(a, b):
    """The median of the rounds' ratios of a's time to b's."""
    return statistics.median(x / y for x, y in zip(results[a]["times"], results[b]["times"]))


def written(folder):
    return sum(os.path.getsize(f) for f in glob.glob(os.path.join(work, "out", folder, "*.png")))


print("%d PNG pictures of 256 x 256, cropped to 200 x 200 at (28, 28), written as PNG;"
      " median times of the rounds, ratios the median of the rounds' ratios" % count)
print()
print("| program (taskset, %d cores) | time | per picture | x brisel --to | written |" % pinned)
print("|---|---|---|---|---|")
brisel = median("brisel --to")
for name, folder in (("brisel --to", "brisel"), ("brisel, a call per picture", "calls"),
                     ("mogrify", "magick"), ("Pillow loop", "pillow")):
    t = median(name)
    if t is None:
        continue
    print("| %s | %.3f s | %.2f ms | %.2f | %.1f KB |"
          % (name, t, t / count * 1000, ratio(name, "brisel --to"), written(folder) / 1000))
print()
magick = median("mogrify")
if magick is not None:
    share = ratio("brisel --to", "mogrify")
    print("brisel --to / mogrify: %.3f (target at most 0.25: %s)"
          % (share, "ok" if share <= 0.25 else "MISSED"))
one = median("brisel, one core")
print("one core: %.3f s (%.2f ms a picture); --jobs 1 on %d cores: %.3f s"
      % (one, one / count * 1000, pinned, median("brisel --jobs 1 (pinned)")))
for label, name, cores in (("%d cores" % pinned, "brisel --to", pinned),
                           ("every core (%d)" % every, "brisel, every core", every)):
    many = median(name)
    speedup = ratio("brisel, one core", name)
    print("%s: %.3f s, %.2f times as fast as on one core (target at least %.1f: %s)"
          % (label, many, speedup, 0.8 * cores, "ok" if speedup >= 0.8 * cores else "MISSED"))
tiny = median("brisel, 1 x 1 pictures, one core")
print("a job's process (%d pictures of 1 x 1, one core): %.3f s, %.3f ms a job"
      % (count, tiny, tiny / count * 1000))
print("peak memory: a single call %.1f MiB; the batch's largest process %.1f MiB; the batch in"
      " all, sampled: %.1f MiB resident added up, %.1f MiB proportional (%d jobs at once: at most"
      " %.1f MiB asked: %s)"
      % (single / 1024, largest / 1024, total_rss / 1024, total_pss / 1024, pinned,
         pinned * single / 1024, "ok" if total_pss <= pinned * single else "MISSED"))
PY
