#!/usr/bin/python3
"""Regenerates the sheet test files in this folder: a grid sheet and its tiles, two atlases packed
by free-tex-packer-core with their sprites, and a sheet with a rectangle list and its crops; the
pixels of every expected picture F as F.pam; F.records.txt beside every atlas and list; jobs.txt
for check_records.py. Run it through make_sheets.sh, which says what to install and installs the
packer. The tests never run this; they read the committed files.

The pictures are made by formula here with Pillow; the expected pictures come from another
program than the one that made the sheet:
  grid.png (100 x 70, Pillow, from twelve tiles): grid/tile_N.png are ImageMagick's
    `convert grid.png -crop 32x32 +repage grid/tile_%d.png`, numbered row by row; the last column
    is 4 pixels wide and the last row 6 high. The script checks that they are the tiles it drew.
  atlas_hash.json / atlas_array.json (each with its PNG): free-tex-packer-core's JSON (Hash) and
    JSON (Array) layouts of the sprites in sprites/, trimmed and turned where it chose to. The
    expected pictures are the sprites themselves (sprites/NAME.png).
  list.png with list.txt: a text list of rectangles, overlapping ones and 1 x 1 ones among them;
    the expected crops list/NAME.png (list/rect_N.png for a rectangle without a name) are Pillow's
    crops of the sheet.
F.pam holds F's pixels as ImageMagick decodes them (TUPLTYPE RGB_ALPHA, MAXVAL 255).

F.records.txt says what each frame or line of F must become (the form check_records.py reads),
worked out here from the packer's own JSON: a turned frame is stored turned 90 degrees clockwise,
its "frame" w and h are the sprite's unturned size (the region in the sheet is h x w), and
spriteSourceSize x, y place the trimmed sprite on a canvas of sourceSize. Every records file is
checked here by cutting the sprites out of the sheet with Pillow and comparing them with the
originals.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
sys.path.insert(0, HERE)
import check_records  # noqa: E402

CONVERT = "/usr/bin/convert"  # a `convert` earlier on PATH may be something else
NODE_DIR = os.environ["SHEET_PACKER_DIR"]  # pack.js with free-tex-packer-core installed beside it


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def pixel(seed, x, y, alpha=255):
    """A colour no other sprite or tile has at the same place: red, green, blue from the seed and
    the position."""
    return ((seed * 71 + x * 13 + y * 3) % 256, (seed * 29 + x * 5 + y * 17 + 40) % 256,
            (seed * 113 + x * y + 90) % 256, alpha)


def drawn(width, height, seed, box=None, alpha=lambda x, y: 255):
    """A picture whose pixels inside `box` (left, top, right, bottom; all of it by default) are
    pixel(seed, ...), and fully transparent (0, 0, 0, 0) outside."""
    box = box or (0, 0, width, height)
    im = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    im.putdata([pixel(seed, x, y, alpha(x, y))
                if box[0] <= x < box[2] and box[1] <= y < box[3] else (0, 0, 0, 0)
                for y in range(height) for x in range(width)])
    return im


def save_png(im, path):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    im.save(path, optimize=False)


def write_pam(picture):
    """picture.pam: the picture's pixels as ImageMagick decodes them."""
    size = run(["/usr/bin/identify", "-format", "%w %h", picture]).split()
    width, height = int(size[0]), int(size[1])
    pixels = run([CONVERT, picture, "-depth", "8", "RGBA:-"])
    assert len(pixels) == width * height * 4, picture
    with open(picture + ".pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (width, height) + pixels)
    return Image.frombytes("RGBA", (width, height), pixels)


def clean(*paths):
    for path in paths:
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


jobs = ["# sheet  rectangles  folder of the expected pictures  the expected picture of each"
        " record, in order (written by make_sheets.py; read by check_records.py)"]

# ---- The grid sheet --------------------------------------------------------------------------
clean("grid.png", "grid.png.pam", "grid")
GRID_W, GRID_H, TILE = 100, 70, 32
grid = Image.new("RGBA", (GRID_W, GRID_H))
tiles = []
for row in range((GRID_H + TILE - 1) // TILE):
    for col in range((GRID_W + TILE - 1) // TILE):
        w, h = min(TILE, GRID_W - col * TILE), min(TILE, GRID_H - row * TILE)
        seed = 1 + len(tiles)
        # Some pixels half transparent and one fully transparent in every tile, so alpha counts.
        tile = drawn(w, h, seed, alpha=lambda x, y: 128 if (x + y) % 5 == 0 else 255)
        tile.putpixel((w - 1, 0), (0, 0, 0, 0))
        grid.paste(tile, (col * TILE, row * TILE))
        tiles.append(tile)
save_png(grid, "grid.png")
write_pam("grid.png")
os.makedirs("grid")
# ImageMagick writes the time of the run unless told not to; the files must come out the same.
run([CONVERT, "grid.png", "-crop", "%dx%d" % (TILE, TILE), "+repage",
     "-define", "png:exclude-chunk=date,tIME", "grid/tile_%d.png"])
for n, tile in enumerate(tiles):
    got = write_pam("grid/tile_%d.png" % n)
    assert check_records.difference(got, tile) is None, "ImageMagick's tile %d" % n

# ---- The atlases -----------------------------------------------------------------------------
clean("sprites", "atlas_hash.json", "atlas_hash.png", "atlas_array.json", "atlas_array.png",
      "atlas_hash.json.records.txt", "atlas_array.json.records.txt")
# name: (width, height, the drawn box or None for all of it, alpha)
SPRITES = {
    "hero.png": (20, 28, None, None),                       # opaque: neither trimmed nor turned
    "coin.png": (12, 12, (3, 3, 9, 9), None),               # a transparent border: trimmed
    "pole.png": (6, 40, None, None),                        # taller than the sheet: turned
    "banner.png": (40, 8, None, None),
    "ghost.png": (10, 36, (2, 3, 9, 32), None),             # trimmed to 7 x 29
    "wisp.png": (38, 12, (3, 2, 33, 9), None),              # trimmed to 30 x 7, then turned
    "shard.png": (18, 14, (5, 2, 13, 10), None),            # trimmed unevenly
    "ui/button.png": (16, 10, None, lambda x, y: 64 + 16 * (x % 8)),  # in a folder, translucent
    "ui/dot.png": (1, 1, None, None),
}
for seed, (name, (w, h, box, alpha)) in enumerate(SPRITES.items(), start=40):
    save_png(drawn(w, h, seed, box, alpha or (lambda x, y: 255)), os.path.join("sprites", name))
originals = {name: write_pam(os.path.join("sprites", name)) for name in SPRITES}


def records_of_atlas(atlas):
    """The records the packer's JSON describes (see the module comment), in the file's order."""
    frames = atlas["frames"]
    if isinstance(frames, dict):
        frames = [dict(frame, filename=name) for name, frame in frames.items()]
    records = []
    for frame in frames:
        f, rotated = frame["frame"], frame["rotated"]
        line = [f["x"], f["y"], f["h"] if rotated else f["w"], f["w"] if rotated else f["h"],
                1 if rotated else 0]
        if frame["trimmed"]:
            line += [frame["sourceSize"]["w"], frame["sourceSize"]["h"],
                     frame["spriteSourceSize"]["x"], frame["spriteSourceSize"]["y"]]
        else:
            line += [f["w"], f["h"], 0, 0]
        records.append(check_records.Record(" ".join(map(str, line)) + " " + frame["filename"]))
    return records


for layout, exporter in (("hash", "JsonHash"), ("array", "JsonArray")):
    out = tempfile.mkdtemp()
    run(["node", os.path.join(NODE_DIR, "pack.js"), out, "atlas_" + layout, exporter, "sprites"]
        + list(SPRITES))
    made = sorted(os.listdir(out))
    assert made == ["atlas_%s.json" % layout, "atlas_%s.png" % layout], made
    for name in made:
        shutil.copy(os.path.join(out, name), name)
    shutil.rmtree(out)
    with open("atlas_%s.json" % layout) as f:
        atlas = json.load(f)
    records = records_of_atlas(atlas)
    names = [r.name for r in records]
    assert sorted(names) == sorted(SPRITES), names
    assert any(r.rotated for r in records) and any(r.place_x or r.place_y for r in records) \
        and any(r.rotated and r.canvas_w != r.h for r in records), \
        "the packer turned or trimmed none: change the sprites"
    failures = check_records.check("atlas_%s.png" % layout, records, "sprites", names)
    assert not failures, failures
    with open("atlas_%s.json.records.txt" % layout, "w") as f:
        f.writelines(str(r) + "\n" for r in records)
    jobs.append(" ".join(["atlas_%s.png" % layout, "atlas_%s.json" % layout, "sprites"] + names))

# ---- The rectangle list ----------------------------------------------------------------------
clean("list.png", "list.png.pam", "list.txt", "list.txt.records.txt", "list")
LIST_W, LIST_H = 40, 30
save_png(drawn(LIST_W, LIST_H, 90, alpha=lambda x, y: 255 - (x * 7 + y) % 200), "list.png")
write_pam("list.png")
LIST = """\
# Rectangles of list.png: x y w h, then the name (the rest of the line) when there is one.

0 0 40 30 whole
   5 4 12 9 body
10 8 12 9 overlap
  # an indented comment
0 0 1 1 corner
39 29 1 1 far_corner
17 13 1 1
\t3\t20\t30\t6\tparts/strip
0 0 40 1
"""
with open("list.txt", "w") as f:
    f.write(LIST)
sheet = Image.open("list.png").convert("RGBA")
records, names = [], []
for line in LIST.splitlines():
    fields = line.split(None, 4)
    if not fields or fields[0].startswith("#"):
        continue
    x, y, w, h = map(int, fields[:4])
    name = fields[4] if len(fields) > 4 else None
    expected = name if name else "rect_%d" % len(records)
    save_png(sheet.crop((x, y, x + w, y + h)), os.path.join("list", expected + ".png"))
    write_pam(os.path.join("list", expected + ".png"))
    records.append(check_records.Record("%d %d %d %d 0 %d %d 0 0 %s"
                                        % (x, y, w, h, w, h, name or "-")))
    names.append(expected + ".png")
failures = check_records.check("list.png", records, "list", names)
assert not failures, failures
with open("list.txt.records.txt", "w") as f:
    f.writelines(str(r) + "\n" for r in records)
jobs.append(" ".join(["list.png", "list.txt", "list"] + names))

with open("jobs.txt", "w") as f:
    f.write("\n".join(jobs) + "\n")
print("written: grid (%d tiles), 2 atlases of %d sprites, a list of %d rectangles"
      % (len(tiles), len(SPRITES), len(records)))
