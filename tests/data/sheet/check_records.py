#!/usr/bin/python3
"""Cuts sprites out of a sheet with Pillow, following the records of a rectangle list or atlas,
and compares each with the picture it must give. This proves what the records mean (where the
region lies, which way a turned sprite is turned back, where a trimmed sprite goes on its canvas)
against the packer that wrote the sheet, with nothing of tarsio's own picture code involved.

A record, one a line (the form tarsio_sheetrects_dump prints and make_sheets.py writes as
F.records.txt beside an atlas or list F):

    x y w h rotated canvas_w canvas_h place_x place_y name

x, y, w, h: the region in the sheet as it is stored there. rotated 1: the region holds the sprite
turned 90 degrees clockwise, so it is turned back 90 degrees anticlockwise (w, h are the stored,
turned size). The sprite then goes with its top-left corner at (place_x, place_y) on a canvas of
canvas_w x canvas_h, fully transparent (0, 0, 0, 0) elsewhere. name: the rest of the line, "-"
for none.

Used two ways:
  - make_sheets.py imports cut() and checks every records file it writes;
  - the test suite runs it as a program on what tarsio's reader makes of the committed files:

      check_records.py DUMP_PROGRAM DATA_DIR

    where DUMP_PROGRAM prints the records of the file named as its argument (see
    tests/sheetrects_dump.cpp), and each job of DATA_DIR/sheet/jobs.txt names a sheet, its atlas
    or list, and the folder with the expected pictures (F.pam beside each picture F).
"""
import os
import subprocess
import sys

from PIL import Image


class Record:
    def __init__(self, line):
        parts = line.rstrip("\n").split(" ", 9)
        if len(parts) != 10:
            raise ValueError("not a record: %r" % line)
        (self.x, self.y, self.w, self.h, self.rotated, self.canvas_w, self.canvas_h,
         self.place_x, self.place_y) = (int(v) for v in parts[:9])
        self.name = None if parts[9] == "-" else parts[9]

    def __str__(self):
        return "%d %d %d %d %d %d %d %d %d %s" % (
            self.x, self.y, self.w, self.h, self.rotated, self.canvas_w, self.canvas_h,
            self.place_x, self.place_y, "-" if self.name is None else self.name)


def read_records(text):
    return [Record(line) for line in text.splitlines() if line.strip()]


def cut(sheet, record):
    """The picture `record` gives from `sheet` (a Pillow RGBA picture), as an RGBA picture."""
    region = sheet.crop((record.x, record.y, record.x + record.w, record.y + record.h))
    if record.rotated:
        # Stored turned 90 degrees clockwise: turn it back (Pillow's ROTATE_90 turns anticlockwise).
        region = region.transpose(Image.Transpose.ROTATE_90)
    canvas = Image.new("RGBA", (record.canvas_w, record.canvas_h), (0, 0, 0, 0))
    canvas.paste(region, (record.place_x, record.place_y))
    return canvas


def read_pam(path):
    """An RGBA picture from a PAM file of TUPLTYPE RGB_ALPHA, MAXVAL 255."""
    with open(path, "rb") as f:
        data = f.read()
    head, _, pixels = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    assert int(fields[b"DEPTH"]) == 4 and int(fields[b"MAXVAL"]) == 255, path
    assert len(pixels) == width * height * 4, path
    return Image.frombytes("RGBA", (width, height), pixels)


def difference(got, want):
    """None when the pictures are equal, else a description of the first difference."""
    if got.size != want.size:
        return "size %dx%d, expected %dx%d" % (got.size + want.size)
    a, b = got.tobytes(), want.tobytes()
    if a == b:
        return None
    for i in range(0, len(a), 4):
        if a[i:i + 4] != b[i:i + 4]:
            p = i // 4
            return "pixel (%d, %d) is %s, expected %s" % (
                p % got.size[0], p // got.size[0], tuple(a[i:i + 4]), tuple(b[i:i + 4]))
    return "differs"


def check(sheet_path, records, expected_dir, expected_names):
    """Cuts every record out of the sheet and compares it with expected_dir/NAME.pam, NAME from
    expected_names (one a record). Returns the list of failures."""
    sheet = Image.open(sheet_path).convert("RGBA")
    failures = []
    if len(records) != len(expected_names):
        return ["%d records, %d expected pictures" % (len(records), len(expected_names))]
    for record, name in zip(records, expected_names):
        want = read_pam(os.path.join(expected_dir, name + ".pam"))
        problem = difference(cut(sheet, record), want)
        if problem:
            failures.append("%s: %s (record %s)" % (name, problem, record))
    return failures


def main():
    dump, data_dir = sys.argv[1], sys.argv[2]
    folder = os.path.join(data_dir, "sheet")
    failures = []
    checked = 0
    with open(os.path.join(folder, "jobs.txt")) as f:
        jobs = [line.split() for line in f if line.strip() and not line.startswith("#")]
    for sheet, rects, expected_dir, *names in jobs:
        out = subprocess.run([dump, os.path.join(folder, rects)], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        if out.returncode != 0:
            failures.append("%s: the reader failed: %s" % (rects, out.stdout.strip()))
            continue
        records = read_records(out.stdout)
        problems = check(os.path.join(folder, sheet), records, os.path.join(folder, expected_dir),
                         names)
        failures += ["%s: %s" % (rects, p) for p in problems]
        checked += len(records)
    for failure in failures:
        print("FAILED:", failure)
    print("%d sprites cut from %d sheets and compared, %d failures" % (checked, len(jobs),
                                                                        len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
