#!/usr/bin/env bash
# Regenerates the PCX test pictures in this folder with ImageMagick, an encoder independent of
# ours. The tests never run this; they read the committed files.
#
#   apt-get install -y imagemagick && bash tests/data/pcx/make_fixtures.sh
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# Two source pictures, given by formulas that pcx_test.cpp repeats to know the colour of every
# pixel (x, y from the top-left corner):
#   colors: 17 x 15, i = y * 17 + x: red (53 i) mod 256, green (97 i + 31) mod 256, blue 255 - i.
#     All 255 colours differ, so the palette is nearly full and holds indices of 0xC0 and more,
#     which the encoder must write as runs; the odd width gives lines with padding.
#   bands: 210 x 4, band = x / 70 (integer division): red 40 band + 50 y, green 200 - 30 band,
#     blue 17 y + 5. Each row is three runs of 70 equal pixels, more than one run header can
#     count (63).
# ImageMagick chooses its own palette order, so the tests compare the colour each pixel's index
# stands for, never the indices themselves.
set -euo pipefail
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
def write_ppm(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(pixel(x, y)))
def colors(x, y):
    i = y * 17 + x
    return ((53 * i) % 256, (97 * i + 31) % 256, 255 - i)
def bands(x, y):
    band = x // 70
    return (40 * band + 50 * y, 200 - 30 * band, 17 * y + 5)
write_ppm(sys.argv[1] + "/colors.ppm", 17, 15, colors)
write_ppm(sys.argv[1] + "/bands.ppm", 210, 4, bands)
PY

# Pictures the reader accepts: one plane of 8 bits with the palette at the end.
"$CONVERT" "$work/colors.ppm" -type Palette colors255.pcx
"$CONVERT" "$work/bands.ppm" -type Palette bands.pcx

# 24 bits in three planes, and 1 bit per pixel (ImageMagick sets every bit of this one; the
# palette it puts at the end is all zeros).
"$CONVERT" "$work/colors.ppm" -type TrueColor rgb24.pcx
"$CONVERT" "$work/bands.ppm" -colors 2 -depth 1 -type Palette mono1.pcx

# ---------------------------------------------------------------------------------------------
# The other bit depths and plane counts, each written by a real encoder, and beside every
# picture F the pixels an independent decoder reads from it, in F.pam (red, green, blue, alpha,
# rows from the top). Besides ImageMagick this needs GraphicsMagick, netpbm, GIMP, and Pillow
# and PyQt5 with the KDE image plugins for Debian's own python3:
#
#   apt-get install -y imagemagick graphicsmagick netpbm gimp python3-pil python3-pyqt5 \
#       kimageformat-plugins
#
# Source pictures, by formula (x, y from the top-left corner):
#   bits: 19 x 7, white where (3 x + 5 y + x y) mod 7 < 3, else black. 19 pixels take 3 bytes
#     a line, the last one only partly.
#   spotsN (N = 2, 4, 8, 16): 21 x 7, colour k = (x + 3 y + floor(x y / 4)) mod N, where colour k
#     is red (37 k + 20) mod 256, green (91 k + 200) mod 256, blue (173 k + 60) mod 256. At one
#     bit a plane a line is 3 bytes a plane, at two bits 6, at four bits 11.
#   colors: the 17 x 15 picture above.
#   rgba: 13 x 9, i = 13 y + x: red (53 i) mod 256, green (97 i + 31) mod 256, blue 255 - 2 i,
#     alpha 255 - (17 i) mod 256 (from 0 to 255).
# The encoders choose their own palette order, so only the colours in the .pam files count.
# variants.txt says, for every picture with a .pam, which encoder wrote it, which decoder the
# .pam comes from, and which other decoders read the same pixels or not.
PY=/usr/bin/python3
GM=/usr/bin/gm

"$PY" - "$work" <<'PY'
import sys
def write_pnm(path, width, height, pixel, depth):
    with open(path, "wb") as f:
        if depth == 4:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                    % (width, height))
        else:
            f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(pixel(x, y)))
def bits(x, y):
    v = 255 if (3 * x + 5 * y + x * y) % 7 < 3 else 0
    return (v, v, v)
def spots(n):
    def pixel(x, y):
        k = (x + 3 * y + x * y // 4) % n
        return ((37 * k + 20) % 256, (91 * k + 200) % 256, (173 * k + 60) % 256)
    return pixel
def rgba(x, y):
    i = y * 13 + x
    return ((53 * i) % 256, (97 * i + 31) % 256, 255 - 2 * i, 255 - (17 * i) % 256)
work = sys.argv[1]
write_pnm(work + "/bits.ppm", 19, 7, bits, 3)
with open(work + "/bits.pbm", "w") as f:  # in a PBM 1 is black
    f.write("P1\n19 7\n")
    for y in range(7):
        f.write(" ".join("0" if bits(x, y)[0] else "1" for x in range(19)) + "\n")
for n in (2, 4, 8, 16):
    write_pnm(work + "/spots%d.ppm" % n, 21, 7, spots(n), 3)
write_pnm(work + "/rgba.pam", 13, 9, rgba, 4)
PY

# 1 bit, 1 plane. netpbm: 3 bytes a line, black and white in the header palette.
ppmtopcx -quiet "$work/bits.pbm" > mono1_netpbm.pcx
# Pillow: version byte 2, lines padded to an even 4 bytes.
"$PY" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
    "$work/bits.pbm" mono1_pillow.pcx
# ImageMagick writes its 1-bit files with a 256-colour palette at the end, and sets the bit
# for black: read as 1 = white, its file is the negative of bits.
"$CONVERT" "$work/bits.ppm" +dither -remap pattern:gray50 mono1_im.pcx
# netpbm with two colours that are not black and white: they go to the header palette, which
# the reader ignores at 1 bit; it shows black and white.
ppmtopcx -quiet "$work/spots2.ppm" > mono1_netpbm_colours.pcx

# 1 bit in 2, 3 and 4 planes: bit k of a colour's index in plane k.
ppmtopcx -quiet -planes=2 "$work/spots4.ppm" > planes2_netpbm.pcx
ppmtopcx -quiet -planes=3 "$work/spots8.ppm" > planes3_netpbm.pcx
ppmtopcx -quiet -planes=4 "$work/spots16.ppm" > planes4_netpbm.pcx

# 2 and 4 bits in one plane. GIMP pads its lines to an even number of bytes (12), netpbm not (11).
ppmtopcx -quiet -packed "$work/spots4.ppm" > packed2_netpbm.pcx
ppmtopcx -quiet -packed "$work/spots16.ppm" > packed4_netpbm.pcx
rm -f packed4_gimp.pcx
gimp -i -n --no-data --no-fonts -b "
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/spots16.ppm\" \"spots16.ppm\"))))
    (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\")
    (file-pcx-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                   \"packed4_gimp.pcx\" \"packed4_gimp.pcx\"))" -b '(gimp-quit 0)' >/dev/null 2>&1
test -s packed4_gimp.pcx

# 8 bits in 3 planes besides rgb24.pcx. Pillow pads each plane's line to 18 bytes;
# GraphicsMagick adds a 256-colour palette at the end that the reader must leave alone.
# (netpbm's ppmtopcx -24bit writes the same scan lines as ImageMagick, GIMP the same as Pillow.)
"$PY" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
    "$work/colors.ppm" rgb24_pillow.pcx
"$GM" convert "$work/colors.ppm" -type TrueColor rgb24_gm.pcx

# 8 bits in 4 planes: red, green, blue, alpha; 13 bytes a plane.
"$CONVERT" "$work/rgba.pam" rgba32_im.pcx

# Made here, not by an encoder: every encoder installed here starts a new run at each plane,
# but a run may go on from the end of one plane into the next inside a scan line. This file is
# written by hand from the format: 9 x 4, 8 bits in 3 planes of 10 bytes (one byte past the width
# each), every line coded as one stream of runs of up to 63 equal bytes (a byte of 0xC0 or more
# always goes in a run). For row y, with k = 0xC8 + 9 y and m = 0x41 + 3 y:
#   red x < 5: 30 y + 20 x + 11, else k; the byte past the width k;
#   green x < 4: k, x >= 7: m, else 255 - 13 x - 7 y; the byte past the width m;
#   blue x < 2: m, else 90 + 17 x - 5 y; the byte past the width 0.
# So one run covers red 5-8, its padding and green 0-3, another green 7-8, its padding and blue 0-1.
"$PY" - <<'PY'
import struct
def runs(line):
    out = bytearray()
    i = 0
    while i < len(line):
        n = 1
        while i + n < len(line) and n < 63 and line[i + n] == line[i]:
            n += 1
        if n > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | n, line[i]])
        else:
            out.append(line[i])
        i += n
    return bytes(out)
width, height, stride = 9, 4, 10
data = bytearray()
for y in range(height):
    k, m = 0xC8 + 9 * y, 0x41 + 3 * y
    red = [30 * y + 20 * x + 11 if x < 5 else k for x in range(width)] + [k]
    green = [k if x < 4 else m if x >= 7 else 255 - 13 * x - 7 * y for x in range(width)] + [m]
    blue = [m if x < 2 else 90 + 17 * x - 5 * y for x in range(width)] + [0]
    data += runs(bytes(red + green + blue))
# maker 10, version 5, run-length coded, 8 bits; window; 72 dpi; empty 16-colour palette;
# reserved; 3 planes; bytes a plane; palette type 1; filler
header = struct.pack("<4B6H48sBB2H58s", 10, 5, 1, 8, 0, 0, width - 1, height - 1, 72, 72,
                     bytes(48), 0, 3, stride, 1, bytes(58))
with open("rgb24_crossing.pcx", "wb") as f:
    f.write(header + data)
PY

# The expected pixels, and variants.txt.
QT_QPA_PLATFORM=offscreen "$PY" - "$work" <<'PY'
import os, re, subprocess, sys
work = sys.argv[1]
# file, variant, bits per plane and planes the header must show, made by, expected from
FIXTURES = [
    ("mono1.pcx", "1x1, 210 x 4, every bit 1, 27 bytes a line, palette of zeros at the end",
     (1, 1), "ImageMagick: -colors 2 -depth 1 -type Palette (from bands)", "pillow"),
    ("mono1_netpbm.pcx", "1x1, 19 x 7, 3 bytes a line", (1, 1),
     "netpbm: ppmtopcx", "pillow"),
    ("mono1_pillow.pcx", "1x1, 19 x 7, version 2, 4 bytes a line", (1, 1),
     "Pillow: Image.save", "pillow"),
    ("mono1_im.pcx", "1x1, 19 x 7, 3 bytes a line, 256-colour palette at the end", (1, 1),
     "ImageMagick: +dither -remap pattern:gray50", "pillow"),
    ("mono1_netpbm_colours.pcx", "1x1, 21 x 7, two colours in the header palette", (1, 1),
     "netpbm: ppmtopcx", "pillow"),
    ("planes2_netpbm.pcx", "1x2, 21 x 7, 4 colours", (1, 2),
     "netpbm: ppmtopcx -planes=2", "pillow"),
    ("planes3_netpbm.pcx", "1x3, 21 x 7, 8 colours", (1, 3),
     "netpbm: ppmtopcx -planes=3", "netpbm"),
    ("planes4_netpbm.pcx", "1x4, 21 x 7, 16 colours", (1, 4),
     "netpbm: ppmtopcx -planes=4", "pillow"),
    ("packed2_netpbm.pcx", "2x1, 21 x 7, 4 colours, 6 bytes a line", (2, 1),
     "netpbm: ppmtopcx -packed", "netpbm"),
    ("packed4_netpbm.pcx", "4x1, 21 x 7, 16 colours, 11 bytes a line", (4, 1),
     "netpbm: ppmtopcx -packed", "netpbm"),
    ("packed4_gimp.pcx", "4x1, 21 x 7, 16 colours, 12 bytes a line", (4, 1),
     "GIMP 2.10: gimp-image-convert-indexed (16 colours), file-pcx-save", "netpbm"),
    ("colors255.pcx", "8x1, 17 x 15, palette at the end", (8, 1),
     "ImageMagick: -type Palette", "pillow"),
    ("bands.pcx", "8x1, 210 x 4, runs of 70", (8, 1),
     "ImageMagick: -type Palette", "pillow"),
    ("rgb24.pcx", "8x3, 17 x 15, 17 bytes a plane", (8, 3),
     "ImageMagick: -type TrueColor", "pillow"),
    ("rgb24_pillow.pcx", "8x3, 17 x 15, 18 bytes a plane", (8, 3),
     "Pillow: Image.save", "pillow"),
    ("rgb24_gm.pcx", "8x3, 17 x 15, 17 bytes a plane, 256-colour palette at the end", (8, 3),
     "GraphicsMagick: -type TrueColor", "pillow"),
    ("rgb24_crossing.pcx", "8x3, 9 x 4, 10 bytes a plane, runs from one plane into the next",
     (8, 3), "made by hand in this script (no installed encoder writes such runs)", "pillow"),
    ("rgba32_im.pcx", "8x4, 13 x 9, 13 bytes a plane, alpha 0 to 255", (8, 4),
     "ImageMagick: from a PAM with alpha", "graphicsmagick"),
]

def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout

def pillow(path):
    from PIL import Image
    with Image.open(path) as im:
        im = im.convert("RGBA")
        return im.size, im.tobytes()

def magick(identify, convert):
    def decode(path):
        size = run(identify + ["-format", "%w %h\n", path]).split()[:2]
        return (int(size[0]), int(size[1])), run(convert + [path, "-depth", "8", "rgba:-"])
    return decode

def netpbm(path):  # pcxtoppm has no alpha: alpha 255
    ppm = run(["pcxtoppm", "-quiet", path])
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width, height = int(header.group(1)), int(header.group(2))
    rgb = ppm[header.end():header.end() + 3 * width * height]
    return (width, height), b"".join(rgb[i:i + 3] + b"\xff" for i in range(0, len(rgb), 3))

def qt(path):
    from PyQt5.QtGui import QImage
    image = QImage(path)
    if image.isNull():
        raise ValueError("cannot read")
    image = image.convertToFormat(QImage.Format_RGBA8888)
    width, height, stride = image.width(), image.height(), image.bytesPerLine()
    bits = image.constBits()
    bits.setsize(stride * height)
    data = bytes(bits)
    return (width, height), b"".join(data[y * stride:y * stride + 4 * width] for y in range(height))

gimp_dir = os.path.join(work, "gimp")
os.makedirs(gimp_dir)
def gimp_all():  # GIMP reads each picture and writes it as PNG, which Pillow then reads
    batch = []
    for name, *_ in FIXTURES:
        png = os.path.join(gimp_dir, name + ".png")
        batch += ["-b", '(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) '
                  '(file-png-save2 RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) '
                  '"%s" "%s" 0 9 0 0 0 0 0 0 0))' % (name, name, png, png)]
    subprocess.run(["gimp", "-i", "-n", "--no-data", "--no-fonts"] + batch + ["-b", "(gimp-quit 0)"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def gimp(path):
    png = os.path.join(gimp_dir, os.path.basename(path) + ".png")
    if not os.path.exists(png):
        raise ValueError("cannot read")
    return pillow(png)
gimp_all()

DECODERS = [
    ("pillow", "Pillow", pillow),
    ("imagemagick", "ImageMagick", magick(["/usr/bin/identify"], ["/usr/bin/convert"])),
    ("graphicsmagick", "GraphicsMagick", magick(["/usr/bin/gm", "identify"], ["/usr/bin/gm", "convert"])),
    ("netpbm", "netpbm pcxtoppm", netpbm),
    ("qt", "Qt (kimageformats)", qt),
    ("gimp", "GIMP", gimp),
]

def how_they_differ(mine, theirs):
    (size, a), (other_size, b) = mine, theirs
    if size != other_size:
        return "reads %d x %d" % other_size
    pixels = range(0, len(a), 4)
    if all(a[i:i + 3] == b[i:i + 3] for i in pixels) and all(b[i + 3] == 255 for i in pixels):
        return "same colours, alpha 255"
    differ = sum(a[i:i + 4] != b[i:i + 4] for i in pixels)
    colour_of = {}
    for i in pixels:
        colour_of.setdefault(a[i:i + 4], set()).add(b[i:i + 4])
    if len(colour_of) <= 4 and all(len(c) == 1 for c in colour_of.values()):
        return "%d of %d pixels differ: %s" % (differ, len(a) // 4, ", ".join(
            "%s read as %s" % (mine.hex(), c.pop().hex()) for mine, c in sorted(colour_of.items())
            if {mine} != c))
    return "%d of %d pixels differ" % (differ, len(a) // 4)

lines = ["# file | variant | made by | expected from | also agree | disagree"]
for name, variant, (bits, planes), made_by, expected_from in FIXTURES:
    with open(name, "rb") as f:
        header = f.read(128)
    if (header[3], header[65]) != (bits, planes):
        sys.exit("%s: %d bits x %d planes, not %d x %d" % (name, header[3], header[65], bits, planes))
    results = {}
    for key, label, decode in DECODERS:
        try:
            results[key] = decode(name)
        except Exception:
            results[key] = None
    expected = results[expected_from]
    if expected is None:
        sys.exit("%s: %s cannot read it" % (name, expected_from))
    (width, height), rgba = expected
    with open(name + ".pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (width, height) + rgba)
    agree, disagree = [], []
    for key, label, decode in DECODERS:
        if key == expected_from:
            continue
        if results[key] is None:
            disagree.append(label + " (cannot read)")
        elif results[key] == expected:
            agree.append(label)
        else:
            disagree.append("%s (%s)" % (label, how_they_differ(expected, results[key])))
    label = dict((key, label) for key, label, decode in DECODERS)[expected_from]
    lines.append(" | ".join([name, variant, made_by, label, ", ".join(agree) or "none",
                             ", ".join(disagree) or "none"]))
with open("variants.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
PY

# ---------------------------------------------------------------------------------------------
# Encoding 0: scan lines stored as they are, with no runs (the byte at offset 2 is 0).
# GraphicsMagick writes them with -compress None, here from the sources above: colors (8 bits
# with a palette at the end, and 8 bits in 3 planes), bits (1 bit) and rgba (8 bits in 4 planes).
# Its lines are exactly as long as the width needs (17, 3 and 13 bytes, no padding to an even
# count), and it puts a 256-colour palette at the end of every file, used or not.
#
#   apt-get install -y graphicsmagick imagemagick netpbm gimp python3-pil python3-pyqt5 \
#       kimageformat-plugins
#
# The pixels in F.pam come from a decoder other than the encoder: ImageMagick, except for the
# 1-bit file, which ImageMagick reads as the negative (as it reads every 1-bit file above), so
# that one comes from Qt's KDE plugin. The lines this section adds to variants.txt (it drops its
# own old ones first) say which of ImageMagick, GraphicsMagick, Pillow, netpbm's pcxtoppm, Qt
# and GIMP read the same pixels.
"$GM" convert "$work/colors.ppm" -type Palette -compress None raw8_gm.pcx
"$GM" convert "$work/colors.ppm" -type TrueColor -compress None raw24_gm.pcx
"$GM" convert "$work/bits.pbm" -compress None raw1_gm.pcx
"$GM" convert "$work/rgba.pam" -compress None raw32_gm.pcx

QT_QPA_PLATFORM=offscreen "$PY" - <<'PY'
import os, re, shutil, subprocess, sys, tempfile
# file, variant, encoding, bits per plane and planes the header must show, made by, expected from
FIXTURES = [
    ("raw8_gm.pcx", "8x1, 17 x 15, encoding 0, 17 bytes a line, palette at the end", (0, 8, 1),
     "GraphicsMagick: -type Palette -compress None", "ImageMagick"),
    ("raw24_gm.pcx", "8x3, 17 x 15, encoding 0, 17 bytes a plane, 256-colour palette at the end",
     (0, 8, 3), "GraphicsMagick: -type TrueColor -compress None", "ImageMagick"),
    ("raw1_gm.pcx", "1x1, 19 x 7, encoding 0, 3 bytes a line, black and white in the header "
     "palette, 256-colour palette at the end", (0, 1, 1),
     "GraphicsMagick: -compress None (from bits.pbm)", "Qt (kimageformats)"),
    ("raw32_gm.pcx", "8x4, 13 x 9, encoding 0, 13 bytes a plane, alpha 0 to 255", (0, 8, 4),
     "GraphicsMagick: -compress None (from rgba.pam)", "ImageMagick"),
]

def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout

def magick(identify, convert):
    def decode(path):
        size = run(identify + ["-format", "%w %h\n", path]).split()[:2]
        return (int(size[0]), int(size[1])), run(convert + [path, "-depth", "8", "rgba:-"])
    return decode

def pillow(path):
    from PIL import Image
    with Image.open(path) as im:
        im = im.convert("RGBA")
        return im.size, im.tobytes()

def netpbm(path):  # pcxtoppm has no alpha: alpha 255
    ppm = run(["pcxtoppm", "-quiet", path])
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width, height = int(header.group(1)), int(header.group(2))
    rgb = ppm[header.end():header.end() + 3 * width * height]
    return (width, height), b"".join(rgb[i:i + 3] + b"\xff" for i in range(0, len(rgb), 3))

def qt(path):
    from PyQt5.QtGui import QImage
    image = QImage(path)
    if image.isNull():
        raise ValueError("cannot read")
    image = image.convertToFormat(QImage.Format_RGBA8888)
    width, height, stride = image.width(), image.height(), image.bytesPerLine()
    bits = image.constBits()
    bits.setsize(stride * height)
    data = bytes(bits)
    return (width, height), b"".join(data[y * stride:y * stride + 4 * width] for y in range(height))

gimp_dir = tempfile.mkdtemp()
batch = []  # GIMP reads each picture and writes it as PNG, which Pillow then reads
for name, *_ in FIXTURES:
    png = os.path.join(gimp_dir, name + ".png")
    batch += ["-b", '(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) '
              '(file-png-save2 RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) '
              '"%s" "%s" 0 9 0 0 0 0 0 0 0))' % (name, name, png, png)]
subprocess.run(["gimp", "-i", "-n", "--no-data", "--no-fonts"] + batch + ["-b", "(gimp-quit 0)"],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def gimp(path):
    png = os.path.join(gimp_dir, os.path.basename(path) + ".png")
    if not os.path.exists(png):
        raise ValueError("cannot read")
    return pillow(png)

DECODERS = [
    ("ImageMagick", magick(["/usr/bin/identify"], ["/usr/bin/convert"])),
    ("GraphicsMagick", magick(["/usr/bin/gm", "identify"], ["/usr/bin/gm", "convert"])),
    ("Pillow", pillow),
    ("netpbm pcxtoppm", netpbm),
    ("Qt (kimageformats)", qt),
    ("GIMP", gimp),
]

def how_they_differ(mine, theirs):
    (size, a), (other_size, b) = mine, theirs
    if size != other_size:
        return "reads %d x %d" % other_size
    pixels = range(0, len(a), 4)
    if all(a[i:i + 3] == b[i:i + 3] for i in pixels):
        return "same colours, alpha differs in %d of %d pixels" % (
            sum(a[i + 3] != b[i + 3] for i in pixels), len(a) // 4)
    colour_of = {}
    for i in pixels:
        colour_of.setdefault(a[i:i + 4], set()).add(b[i:i + 4])
    differ = sum(a[i:i + 4] != b[i:i + 4] for i in pixels)
    if len(colour_of) <= 4 and all(len(c) == 1 for c in colour_of.values()):
        return "%d of %d pixels differ: %s" % (differ, len(a) // 4, ", ".join(
            "%s read as %s" % (mine.hex(), c.pop().hex()) for mine, c in sorted(colour_of.items())
            if {mine} != c))
    return "%d of %d pixels differ" % (differ, len(a) // 4)

names = [f[0] for f in FIXTURES]
with open("variants.txt") as f:
    lines = [line for line in f.read().splitlines() if line.split(" | ")[0] not in names]
for name, variant, (encoding, bits, planes), made_by, expected_from in FIXTURES:
    with open(name, "rb") as f:
        header = f.read(128)
    if (header[2], header[3], header[65]) != (encoding, bits, planes):
        sys.exit("%s: encoding %d, %d bits x %d planes, not %d, %d x %d" % (
            name, header[2], header[3], header[65], encoding, bits, planes))
    results = {}
    for label, decode in DECODERS:
        try:
            results[label] = decode(name)
        except Exception:
            results[label] = None
    expected = results[expected_from]
    if expected is None:
        sys.exit("%s: %s cannot read it" % (name, expected_from))
    (width, height), rgba = expected
    with open(name + ".pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (width, height) + rgba)
    agree, disagree = [], []
    for label, _ in DECODERS:
        if label == expected_from:
            continue
        if results[label] is None:
            disagree.append(label + " (cannot read)")
        elif results[label] == expected:
            agree.append(label)
        else:
            disagree.append("%s (%s)" % (label, how_they_differ(expected, results[label])))
    lines.append(" | ".join([name, variant, made_by, expected_from, ", ".join(agree) or "none",
                             ", ".join(disagree) or "none"]))
with open("variants.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
shutil.rmtree(gimp_dir)
PY
