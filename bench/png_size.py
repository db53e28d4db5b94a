#!/usr/bin/env python3
"""The PNG sizes and times of brisel beside Pillow's defaults, picture by picture (bench/png_size.sh).

    png_size.py BRISEL CORPUS RUNS OUT [BRISEL_ARGS...]

For each picture of CORPUS (bench/png_corpus.py: TGA files and corpus.tsv) and each of RUNS rounds,
Pillow saves the picture, already decoded, as PNG at its defaults (`Image.save(path, "PNG")`: zlib
level 6, its adaptive filters), timed around the save alone in this process; then brisel turns the
TGA into a PNG, timed around its whole process (start, reading the TGA, writing). Both run on the
cores this process is given (png_size.sh: taskset -c 0,1). Each picture written by brisel is read
back by Pillow once and must hold the same pixels. Prints the medians summed by class and the
ratios, and writes every picture's numbers to OUT/png_size.tsv.
"""
import os
import statistics
import subprocess
import sys
import time

from PIL import Image

brisel, corpus, runs, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
extra = sys.argv[5:]
os.makedirs(out, exist_ok=True)
pictures = []
with open(os.path.join(corpus, "corpus.tsv")) as f:
    next(f)
    for line in f:
        name, kind, package, width, height, source = line.rstrip("\n").split("\t")
        pictures.append((name, kind))

rows = []
for name, kind in pictures:
    tga = os.path.join(corpus, name + ".tga")
    with Image.open(tga) as opened:
        image = opened.copy()  # decoded, outside the timing
    pillow_out = os.path.join(out, "pillow.png")
    brisel_out = os.path.join(out, "brisel.png")
    pillow_times, brisel_times = [], []
    for run in range(runs):
        start = time.perf_counter()
        image.save(pillow_out, "PNG")
        pillow_times.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run([brisel, tga, brisel_out, *extra], check=True)
        brisel_times.append(time.perf_counter() - start)
    with Image.open(brisel_out) as back:
        if back.mode != image.mode or back.tobytes() != image.tobytes():
            sys.exit(f"png_size: {name}: brisel's PNG does not hold the picture's pixels")
    rows.append((name, kind, image.width, image.height, os.path.getsize(pillow_out),
                 os.path.getsize(brisel_out), statistics.median(pillow_times),
                 statistics.median(brisel_times)))

with open(os.path.join(out, "png_size.tsv"), "w") as f:
    f.write("name\tclass\twidth\theight\tpillow_bytes\tbrisel_bytes\tpillow_s\tbrisel_s\n")
    for row in rows:
        f.write("\t".join(str(v) for v in row) + "\n")

print(f"{len(rows)} pictures, median of {runs} runs each; Pillow {Image.__version__} at its defaults "
      f"(its save alone) vs brisel {' '.join(extra)} (its whole process)")
print("| class | pictures | megapixels | Pillow bytes | brisel bytes | size ratio | Pillow s | "
      "brisel s | time ratio |")
print("|---|---|---|---|---|---|---|---|---|")
for kind in ("photo", "graphic", "all"):
    part = [r for r in rows if kind == "all" or r[1] == kind]
    if not part:
        continue
    mp = sum(r[2] * r[3] for r in part) / 1e6
    pb, bb = sum(r[4] for r in part), sum(r[5] for r in part)
    pt, bt = sum(r[6] for r in part), sum(r[7] for r in part)
    print(f"| {kind} | {len(part)} | {mp:.0f} | {pb} | {bb} | {bb / pb:.4f} | {pt:.2f} | {bt:.2f} | "
          f"{bt / pt:.3f} |")
worst = sorted(rows, key=lambda r: r[5] / r[4], reverse=True)[:5]
print("largest size ratios: " + ", ".join(f"{r[0]} {r[5] / r[4]:.3f}" for r in worst))
