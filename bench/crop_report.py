"""Prints the table of bench/crop.sh from its results directory.

    python3 crop_report.py RESULTS PICTURES SIZE RUNS

For every job (input file and output format) RESULTS holds hyperfine's JSON export, the peers that
took part (name | whether its raw RGB output equals brisel's | the file it read; "copy" is the
plain copy of the uncompressed TGA) and each peer's peak memory in KiB. The targets checked are
brisel's:
  - at most 1.3 times the time of the copy, and at most 32 MiB of peak memory, on every input;
  - against stb_image: at most 0.6 of its time on uncompressed TGA, 0.8 on run-length inputs and
    PCX (whose stand-in is stb on the uncompressed TGA of the same picture);
  - at least 5 times faster than ImageMagick and 2 times faster than Pillow.
"""
import json
import os
import sys

results, pictures, size, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
MIB = 1024 * 1024
ORDER = ["rgba32.tga", "rgba32_rle.tga", "indexed8.pcx", "rgb_rle.psd", "rgba_rle.pic", "rgba.qim"]
# brisel's time as a share of stb_image's, at most; None: no target (QIM has no peer that reads it).
STB_SHARE = {"rgba32.tga": 0.6, "rgba32_rle.tga": 0.8, "indexed8.pcx": 0.8,
             "rgb_rle.psd": 0.8, "rgba_rle.pic": 0.8, "rgba.qim": None}
# How many times faster than these brisel must be.
FASTER = {"imagemagick": 5.0, "pillow": 2.0}
NAMES = {"stb": "stb_image", "imagemagick": "ImageMagick", "pillow": "Pillow", "copy": "cp (copy)"}
# brisel's time against the copy's, and its peak memory, at most.
COPY_SHARE = 1.3
PEAK_MIB = 32


def read_peers(job):
    peers = []
    with open(os.path.join(results, job + ".peers")) as listing:
        for line in listing:
            name, same, source = line.rstrip("\n").split("|")
            peers.append((name, same, source))
    return peers


def peak_mib(job, peer):
    try:
        with open(os.path.join(results, "%s.%s.kb" % (job, peer))) as kb:
            return int(kb.read().strip()) / 1024.0
    except (OSError, ValueError):
        return None


pixel_array = size * size * 4
print("%d x %d pixels (%.0f MiB of pixels), crop -X100 -Y200 -W%d -H%d, %d runs each; median"
      " seconds (min..max)" % (size, size, pixel_array / MIB, size - 300, size - 400, runs))
print("ratio: brisel / copy (target at most %.1f, peak memory at most %d MiB);"
      " brisel / stb_image (target at most 0.6 uncompressed, 0.8 run-length and PCX);"
      " peer / brisel (target ImageMagick 5, Pillow 2)" % (COPY_SHARE, PEAK_MIB))
print()
missed = 0
jobs = [f + "." + o for f in ORDER for o in ("tga", "rgb")]
for job in jobs:
    path = os.path.join(results, job + ".json")
    if not os.path.exists(path):
        continue
    with open(path) as export:
        timing = {r["command"]: r for r in json.load(export)["results"]}
    source, output = job.rsplit(".", 1)
    brisel = timing["brisel"]["median"]
    peers = read_peers(job)
    print("%s -> .%s" % (source, output))
    for name, same, read in peers:
        t = timing[name]
        line = "  %-11s %6.3f s (%.3f..%.3f)" % (NAMES.get(name, name), t["median"], t["min"], t["max"])
        if name == "copy":
            share = brisel / t["median"]
            verdict = "ok" if share <= COPY_SHARE else "MISSED"
            missed += verdict == "MISSED"
            line += "   brisel/copy %.2f %s" % (share, verdict)
        elif name == "stb":
            share = brisel / t["median"]
            limit = STB_SHARE[source]
            verdict = "" if limit is None else ("ok" if share <= limit else "MISSED")
            missed += verdict == "MISSED"
            line += "   brisel/stb %.2f %s" % (share, verdict)
            if read != source:
                line += "  (stb read %s)" % read
        elif name in FASTER:
            times = t["median"] / brisel
            verdict = "ok" if times >= FASTER[name] else "MISSED"
            missed += verdict == "MISSED"
            line += "   %.1f x brisel %s" % (times, verdict)
        mib = peak_mib(job, name)
        if mib is not None:
            line += "   peak %.0f MiB" % mib
        if name == "brisel" and mib is not None:
            verdict = "ok" if mib <= PEAK_MIB else "MISSED"
            missed += verdict == "MISSED"
            line += " (at most %d MiB: %s)" % (PEAK_MIB, verdict)
        if same != "-":
            line += "   RGB output %s as brisel's" % ("the same" if same == "same" else "not the same")
        print(line)
print()
print("targets missed: %d" % missed)
