#!/usr/bin/env bash
# Regenerates the TGA test pictures in this folder with ImageMagick, an encoder independent of
# ours, and (in the section on variants below) with netpbm, Pillow and GIMP, together with the
# pixels other decoders read from them. The tests never run this; they read the committed files.
#
#   apt-get install -y imagemagick && bash tests/data/tga/make_fixtures.sh
#   (the variants need more packages; see there)
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# The source picture is 7 x 5 pixels given by a formula that tga_test.cpp repeats to know what
# every pixel must decode to. With i = y * 7 + x (x, y from the top-left corner):
#   pixels 5 to 11 (a band that runs over the end of the first row): red 200, green 100, blue 50,
#     alpha 128;
#   every other pixel: red (37 i) mod 256, green (91 i + 13) mod 256, blue (29 i + 101) mod 256,
#     alpha 16 + (53 i) mod 240.
#
# ImageMagick writes its rows in the order it holds them and only labels the origin in the
# descriptor (bottom-left unless told otherwise), so the source is flipped first: the file then
# shows the source picture when read by the format's rules, bottom row first.
set -euo pipefail
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert

source_pam=$(mktemp --suffix=.pam)
trap 'rm -f "$source_pam"' EXIT
python3 - "$source_pam" <<'PY'
import sys
W, H = 7, 5
def pixel(x, y):
    i = y * W + x
    if 5 <= i < 12:
        return (200, 100, 50, 128)
    return ((37 * i) % 256, (91 * i + 13) % 256, (29 * i + 101) % 256, 16 + (53 * i) % 240)
with open(sys.argv[1], "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
    for y in range(H):
        for x in range(W):
            f.write(bytes(pixel(x, y)))
PY

# Pictures the reader accepts.
"$CONVERT" "$source_pam" -flip -alpha off -compress None rgb24.tga
"$CONVERT" "$source_pam" -flip -alpha off -compress RLE rgb24_rle.tga
"$CONVERT" "$source_pam" -flip -compress None rgba32.tga
"$CONVERT" "$source_pam" -flip -compress RLE rgba32_rle.tga
# ImageMagick puts the comment into the identification field that follows the header.
"$CONVERT" "$source_pam" -flip -alpha off -compress None -set comment "tarsio fixture" \
  rgb24_id.tga

# Top-left origin, grey scale, colour-mapped: their pixels are in F.pam, made below.
"$CONVERT" "$source_pam" -orient top-left -alpha off -compress None rgb24_top_left.tga
"$CONVERT" "$source_pam" -flip -alpha off -colorspace Gray -type Grayscale -compress None gray8.tga
"$CONVERT" "$source_pam" -flip -alpha off -type Palette -compress None palette8.tga

# ----------------------------------------------------------------------------------------------
# Variants: colour-mapped, 15/16-bit, top-left origin, grey scale with alpha, right-to-left rows
# and a true-colour picture that carries a colour map. Each is made by a real encoder where one
# here writes it (ImageMagick, netpbm, Pillow, GIMP), otherwise crafted below in Python from the
# format's definition. Beside every such picture F lies F.pam, the pixels an independent decoder
# reads from F, and variants.txt says which encoder made F, which decoder F.pam comes from and
# which other decoders agree.
#
# Needs besides ImageMagick: netpbm, Debian's Python 3 with Pillow, and GIMP with xvfb to make
# the pictures, and to check their pixels GraphicsMagick and PyQt5 with Qt's and KImageFormats'
# image plugins:
#   apt-get install -y netpbm python3-pil gimp xvfb xauth graphicsmagick python3-pyqt5 \
#     qt5-image-formats-plugins kimageformat-plugins
PYTHON=/usr/bin/python3
sources=$(mktemp -d)
trap 'rm -f "$source_pam"; rm -rf "$sources"' EXIT

# Two more source pictures, given by formulas (x, y from the top-left corner):
#   five.ppm, 7 x 6, for 5-bit channels, i = y * 7 + x: pixels 9 to 15 (a band over the end of
#     the second row) red 31, green 0, blue 16; every other pixel red (7 i + 3) mod 32, green
#     (5 i + 20 + 3 (i div 32)) mod 32, blue (13 i + 9 + 7 (i div 32)) mod 32. Each 5-bit value
#     v is stored as v * 255 div 31; netpbm turns that back into v, ImageMagick (-depth 5) into v
#     or a step or two below it.
#   grey.pam, 9 x 4, grey and alpha, i = y * 9 + x: pixels 6 to 12 (a band over the end of the
#     first row) grey 77, alpha 200; every other pixel grey (53 i + 29) mod 256, alpha
#     255 - (41 i) mod 200.
"$PYTHON" - "$sources" <<'PY'
import os, sys
out = sys.argv[1]
def five(x, y):
    i = y * 7 + x
    if 9 <= i < 16:
        return (31, 0, 16)
    return ((7 * i + 3) % 32, (5 * i + 20 + 3 * (i // 32)) % 32, (13 * i + 9 + 7 * (i // 32)) % 32)
def grey(x, y):
    i = y * 9 + x
    if 6 <= i < 13:
        return (77, 200)
    return ((53 * i + 29) % 256, 255 - (41 * i) % 200)
with open(os.path.join(out, "five.ppm"), "wb") as f:
    f.write(b"P6\n7 6\n255\n" +
            bytes(v * 255 // 31 for y in range(6) for x in range(7) for v in five(x, y)))
with open(os.path.join(out, "grey.pam"), "wb") as f:
    f.write(b"P7\nWIDTH 9\nHEIGHT 4\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
            bytes(c for y in range(4) for x in range(9) for c in grey(x, y)))
PY

# ImageMagick: 8-bit indices into a 24-bit map or (with -depth 5) a 16-bit map, and 16-bit true
# colour. Without alpha it leaves bit 15 of each 16-bit pixel clear; with alpha it stores
# "alpha at least half" there and says "1 attribute bit" in the descriptor.
"$CONVERT" "$source_pam" -flip -alpha off -type Palette -compress RLE palette8_rle.tga
"$CONVERT" "$sources/five.ppm" -flip -type Palette -depth 5 -compress None palette8_map16.tga
"$CONVERT" "$sources/five.ppm" -flip -type Palette -depth 5 -compress RLE palette8_map16_rle.tga
"$CONVERT" "$sources/five.ppm" -flip -depth 5 -compress None rgb16.tga
"$CONVERT" "$sources/five.ppm" -flip -depth 5 -compress RLE rgb16_rle.tga
"$CONVERT" "$source_pam" -flip -depth 5 -compress None rgb16_attribute_bit.tga
"$CONVERT" "$source_pam" -orient top-left -alpha off -compress RLE rgb24_top_left_rle.tga
# With -orient bottom-right it sets descriptor bit 4 (rows stored right to left) and, as with
# the bottom-left origin, only labels the rows: so the source is flipped and mirrored first.
"$CONVERT" "$source_pam" -flip -flop -alpha off -orient bottom-right -compress None \
  rgb24_right_to_left.tga

# netpbm: 8-bit indices into a 15-bit map (-cmap16), run-length unless -norle, with -name in the
# image ID field.
ppmtotga -quiet -name five -cmap16 -norle "$sources/five.ppm" > palette8_map15.tga
ppmtotga -quiet -name five -cmap16 "$sources/five.ppm" > palette8_map15_rle.tga

# Pillow: top-left origin (orientation=1), grey scale with and without alpha. It writes the rows
# in the order the origin says, packs runs within a row only, and appends the 26-byte footer of
# newer TGA files. It also writes the indexed PNG that GIMP turns into a TGA file below.
"$PYTHON" - "$source_pam" "$sources/grey.pam" "$sources/indexed_alpha.png" <<'PY'
import sys
from PIL import Image
def pam(path, mode, size):
    with open(path, "rb") as f:
        return Image.frombytes(mode, size, f.read().split(b"ENDHDR\n", 1)[1])
rgba = pam(sys.argv[1], "RGBA", (7, 5))
grey_alpha = pam(sys.argv[2], "LA", (9, 4))
grey = grey_alpha.getchannel("L")
rgba.save("rgba32_top_left.tga", orientation=1)
rgba.save("rgba32_top_left_rle.tga", orientation=1, compression="tga_rle")
grey.save("gray8_rle.tga", orientation=-1, compression="tga_rle")
grey.save("gray8_top_left.tga", orientation=1)
grey.save("gray8_top_left_rle.tga", orientation=1, compression="tga_rle")
grey_alpha.save("gray16.tga", orientation=-1)
grey_alpha.save("gray16_rle.tga", orientation=-1, compression="tga_rle")
grey_alpha.save("gray16_top_left.tga", orientation=1)
grey_alpha.save("gray16_top_left_rle.tga", orientation=1, compression="tga_rle")

# For GIMP below: the colours of the 7 x 5 picture as an indexed PNG, its palette in the order
# the colours first appear, the colours of pixels 3 and 20 fully transparent, the rest opaque.
colours = []
for p in rgba.getdata():
    if p[:3] not in colours:
        colours.append(p[:3])
indexed = Image.new("P", rgba.size)
indexed.putpalette([c for colour in colours for c in colour])
indexed.putdata([colours.index(p[:3]) for p in rgba.getdata()])
clear = {indexed.getpixel((3, 0)), indexed.getpixel((6, 2))}
alpha = bytes(0 if k in clear else 255 for k in range(len(colours)))
indexed.save(sys.argv[3], transparency=alpha)
PY

# GIMP: a colour-mapped picture with alpha gets a map of 32-bit entries, one more entry (all 0)
# standing for the transparent pixels. GIMP keeps alpha 0 or 255 only; it writes the bottom row
# first whatever the origin asked, and packs runs within a row only. Its TGA plug-in wants a
# display even in batch mode, hence xvfb-run.
xvfb-run -a gimp-console -i -d -f -b - > /dev/null 2>&1 <<EOF
(define (export png tga rle)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE png png)))
         (layer (car (gimp-image-get-active-drawable image))))
    (file-tga-save RUN-NONINTERACTIVE image layer tga tga rle 0)
    (gimp-image-delete image)))
(export "$sources/indexed_alpha.png" "$PWD/palette8_map32.tga" 0)
(export "$sources/indexed_alpha.png" "$PWD/palette8_map32_rle.tga" 1)
(gimp-quit 0)
EOF

# Crafted here, byte by byte from the format's definition, because no encoder installed here
# writes them: a colour map whose first entry is not 0, 16-bit indices, 15 bits per pixel, and a
# true-colour picture that carries a colour map. The run-length ones store the top row first, so
# that the band of the source becomes one run over the end of a row; their literal packets run
# over row ends too.
"$PYTHON" - "$source_pam" "$sources/five.ppm" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    data = f.read().split(b"ENDHDR\n", 1)[1]
rgba = [tuple(data[k:k + 4]) for k in range(0, len(data), 4)]   # 7 x 5, rows from the top
with open(sys.argv[2], "rb") as f:
    data = f.read().split(b"\n", 3)[3]
five = [tuple((v * 31 + 127) // 255 for v in data[k:k + 3])  # 7 x 6, 5-bit values
        for k in range(0, len(data), 3)]

def header(image_type, width, height, bits, descriptor, map_type=0, first=0, length=0,
           entry_bits=0):
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, first, length, entry_bits, 0, 0,
                       width, height, bits, descriptor)

def stored(pixels, width, top_first=False):
    """Pixels (rows from the top) in the order the origin says, bottom row first by default."""
    rows = [pixels[k:k + width] for k in range(0, len(pixels), width)]
    if not top_first:
        rows.reverse()
    return [p for row in rows for p in row]

def rle(pixels):
    """Run-length packets over the pixels (byte strings) in stored order, across row ends."""
    out = bytearray()
    i, n = 0, len(pixels)
    while i < n:
        j = i + 1
        while j < n and j - i < 128 and pixels[j] == pixels[i]:
            j += 1
        if j - i >= 2:
            out.append(0x80 | (j - i - 1))
            out += pixels[i]
            i = j
            continue
        while j < n and j - i < 128 and not (j + 1 < n and pixels[j] == pixels[j + 1]):
            j += 1
        out.append(j - i - 1)
        out += b"".join(pixels[i:j])
        i = j
    return bytes(out)

def write(name, head, colour_map, pixels, packed):
    with open(name, "wb") as f:
        f.write(head + colour_map + (rle(pixels) if packed else b"".join(pixels)))

# The colours of the source in the order they first appear.
colours = []
for p in rgba:
    if p not in colours:
        colours.append(p)

# 8-bit indices 3 to 31 into a map of 24-bit entries whose first entry is 3.
map24 = b"".join(bytes((b, g, r)) for r, g, b, a in colours)
indices = [bytes((3 + colours.index(p),)) for p in rgba]
write("palette8_first_entry.tga", header(1, 7, 5, 8, 0, 1, 3, len(colours), 24), map24,
      stored(indices, 7), False)
write("palette8_first_entry_rle.tga", header(9, 7, 5, 8, 0x20, 1, 3, len(colours), 24), map24,
      stored(indices, 7, top_first=True), True)

# 16-bit indices (little-endian) into a map of 300 24-bit entries; entry k is red (37 k + 11)
# mod 251, green (91 k + 13) mod 253, blue (29 k + 101) mod 255, so that k and k + 256 differ.
# Pixel i of the 7 x 5 picture takes index 263 in the band (pixels 5 to 11), else
# 256 + (5 i) mod 44 for even i, (71 i) mod 256 for odd i.
map300 = b"".join(bytes(((29 * k + 101) % 255, (91 * k + 13) % 253, (37 * k + 11) % 251))
                  for k in range(300))
def index16(i):
    if 5 <= i < 12:
        return 263
    return 256 + (5 * i) % 44 if i % 2 == 0 else (71 * i) % 256
indices = [struct.pack("<H", index16(i)) for i in range(35)]
write("palette16.tga", header(1, 7, 5, 16, 0, 1, 0, 300, 24), map300, stored(indices, 7), False)
write("palette16_rle.tga", header(9, 7, 5, 16, 0x20, 1, 0, 300, 24), map300,
      stored(indices, 7, top_first=True), True)

# 15 bits per pixel: little-endian words, blue in bits 0-4, green 5-9, red 10-14. Bit 15 is
# set in the band and in every pixel with odd i, to show that it carries nothing.
def word(i, p):
    r, g, b = p
    return struct.pack("<H", (0x8000 if (i % 2 or 9 <= i < 16) else 0) | r << 10 | g << 5 | b)
words = [word(i, p) for i, p in enumerate(five)]
write("rgb15.tga", header(2, 7, 6, 15, 0), b"", stored(words, 7), False)
write("rgb15_rle.tga", header(10, 7, 6, 15, 0x20), b"", stored(words, 7, top_first=True), True)

# True colour, 24 bits, with a colour map of 3 entries of 15 bits (2 bytes each) that the pixels
# do not use.
bgr = [bytes((b, g, r)) for r, g, b, a in rgba]
write("rgb24_with_map.tga", header(2, 7, 5, 24, 0, 1, 0, 3, 15),
      bytes((0x1f, 0x7c, 0xe0, 0x03, 0xff, 0x7f)), stored(bgr, 7), False)
PY

# Expected pixels: F.pam holds what the decoder named for F reads from it (red, green, blue,
# alpha, rows from the top), and variants.txt says, for every F, which of the other decoders
# read the same pixels and how the rest differ. The decoder named for F is one that reads F
# by the rules our reader follows (5-bit values v become v * 255 div 31, bit 15 of a 16-bit
# pixel carries nothing, run-length packets run on across rows, a colour map in a true-colour
# picture is skipped), and where it can, not the encoder that made F.
#
# The decoders: Pillow; ImageMagick (convert -auto-orient, as it keeps the rows in the order
# stored and only notes the origin); GraphicsMagick; netpbm's tgatoppm, whose picture has no
# alpha and whose -alphaout map is all 0 when the file carries none, read here as opaque;
# Qt's own TGA plugin and KImageFormats' (each loaded alone through PyQt5); GIMP
# (gimp-console; the picture made RGB with alpha and read pixel by pixel).
"$PYTHON" - <<'PY'
import os, subprocess, sys, tempfile
from PIL import Image

FIXTURES = [
    # file, variant, made by, expected from
    ("palette8.tga", "8-bit indices, 24-bit map, bottom-left",
     "ImageMagick convert -flip -alpha off -type Palette -compress None", "Pillow"),
    ("palette8_rle.tga", "8-bit indices, 24-bit map, bottom-left, run-length",
     "ImageMagick convert -flip -alpha off -type Palette -compress RLE", "Pillow"),
    ("palette8_map16.tga", "8-bit indices, 16-bit map, bottom-left",
     "ImageMagick convert -flip -type Palette -depth 5 -compress None", "Pillow"),
    ("palette8_map16_rle.tga", "8-bit indices, 16-bit map, bottom-left, run-length",
     "ImageMagick convert -flip -type Palette -depth 5 -compress RLE", "Pillow"),
    ("palette8_map15.tga", "8-bit indices, 15-bit map, bottom-left, 4-byte image ID",
     "netpbm ppmtotga -name five -cmap16 -norle", "ImageMagick"),
    ("palette8_map15_rle.tga", "8-bit indices, 15-bit map, bottom-left, 4-byte image ID, "
     "run-length", "netpbm ppmtotga -name five -cmap16", "ImageMagick"),
    ("palette8_map32.tga", "8-bit indices, 32-bit map (alpha 0 or 255), bottom-left",
     "GIMP file-tga-save rle=0 (under xvfb-run), from an indexed PNG with 2 transparent "
     "entries written by Pillow", "ImageMagick"),
    ("palette8_map32_rle.tga", "8-bit indices, 32-bit map (alpha 0 or 255), bottom-left, "
     "run-length", "GIMP file-tga-save rle=1 (under xvfb-run), from an indexed PNG with 2 "
     "transparent entries written by Pillow", "ImageMagick"),
    ("palette8_first_entry.tga", "8-bit indices 3-31, 24-bit map from entry 3, bottom-left",
     "crafted (make_fixtures.sh, Python)", "ImageMagick"),
    ("palette8_first_entry_rle.tga", "8-bit indices 3-31, 24-bit map from entry 3, top-left, "
     "run-length, packets over row ends", "crafted (make_fixtures.sh, Python)", "ImageMagick"),
    ("palette16.tga", "16-bit indices, 300-entry 24-bit map, bottom-left",
     "crafted (make_fixtures.sh, Python)", "netpbm"),
    ("palette16_rle.tga", "16-bit indices, 300-entry 24-bit map, top-left, run-length, "
     "packets over row ends", "crafted (make_fixtures.sh, Python)", "netpbm"),
    ("rgb15.tga", "true colour, 15 bits, bit 15 set in some pixels, bottom-left",
     "crafted (make_fixtures.sh, Python)", "ImageMagick"),
    ("rgb15_rle.tga", "true colour, 15 bits, bit 15 set in some pixels, top-left, run-length, "
     "packets over row ends", "crafted (make_fixtures.sh, Python)", "ImageMagick"),
    ("rgb16.tga", "true colour, 16 bits, no attribute bit, bottom-left",
     "ImageMagick convert -flip -depth 5 -compress None", "Pillow"),
    ("rgb16_rle.tga", "true colour, 16 bits, no attribute bit, bottom-left, run-length",
     "ImageMagick convert -flip -depth 5 -compress RLE", "Pillow"),
    ("rgb16_attribute_bit.tga", "true colour, 16 bits, descriptor says 1 attribute bit, bit 15 "
     "set where alpha >= 128, bottom-left", "ImageMagick convert -flip -depth 5 -compress None "
     "(source with alpha)", "Pillow"),
    ("rgb24_top_left.tga", "true colour, 24 bits, top-left",
     "ImageMagick convert -orient top-left -alpha off -compress None", "Pillow"),
    ("rgb24_top_left_rle.tga", "true colour, 24 bits, top-left, run-length",
     "ImageMagick convert -orient top-left -alpha off -compress RLE", "Pillow"),
    ("rgba32_top_left.tga", "true colour, 32 bits, top-left",
     "Pillow save(orientation=1)", "ImageMagick"),
    ("rgba32_top_left_rle.tga", "true colour, 32 bits, top-left, run-length",
     "Pillow save(orientation=1, compression='tga_rle')", "ImageMagick"),
    ("rgb24_right_to_left.tga", "true colour, 24 bits, rows right to left, bottom row first",
     "ImageMagick convert -flip -flop -alpha off -orient bottom-right -compress None",
     "Pillow"),
    ("rgb24_with_map.tga", "true colour, 24 bits, bottom-left, carries a 3-entry 15-bit colour "
     "map", "crafted (make_fixtures.sh, Python)", "netpbm"),
    ("gray8.tga", "grey, 8 bits, bottom-left",
     "ImageMagick convert -flip -alpha off -colorspace Gray -type Grayscale -compress None",
     "Pillow"),
    ("gray8_rle.tga", "grey, 8 bits, bottom-left, run-length",
     "Pillow save(orientation=-1, compression='tga_rle'), mode L", "ImageMagick"),
    ("gray8_top_left.tga", "grey, 8 bits, top-left",
     "Pillow save(orientation=1), mode L", "ImageMagick"),
    ("gray8_top_left_rle.tga", "grey, 8 bits, top-left, run-length",
     "Pillow save(orientation=1, compression='tga_rle'), mode L", "ImageMagick"),
    ("gray16.tga", "grey and alpha, 16 bits, bottom-left",
     "Pillow save(orientation=-1), mode LA", "GIMP"),
    ("gray16_rle.tga", "grey and alpha, 16 bits, bottom-left, run-length",
     "Pillow save(orientation=-1, compression='tga_rle'), mode LA", "GIMP"),
    ("gray16_top_left.tga", "grey and alpha, 16 bits, top-left",
     "Pillow save(orientation=1), mode LA", "GIMP"),
    ("gray16_top_left_rle.tga", "grey and alpha, 16 bits, top-left, run-length",
     "Pillow save(orientation=1, compression='tga_rle'), mode LA", "GIMP"),
]
files = [f[0] for f in FIXTURES]

def read_pnm(data):
    """Width, height, samples per pixel and samples of a P5, P6 or P7 picture, maxval 255."""
    if data[:2] == b"P7":
        head, pixels = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
        assert int(fields[b"MAXVAL"]) == 255
        return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"]), pixels
    fields, end = [], 0
    while len(fields) < 4:  # magic, width, height, maxval; one whitespace byte follows maxval
        start = end
        while data[start:start + 1].isspace():
            start += 1
        end = start
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[start:end])
    assert int(fields[3]) == 255
    return int(fields[1]), int(fields[2]), 3 if fields[0] == b"P6" else 1, data[end + 1:]

def rgba(w, h, depth, samples):
    out = bytearray()
    for k in range(w * h):
        p = samples[k * depth:(k + 1) * depth]
        if depth == 1:
            out += bytes((p[0], p[0], p[0], 255))
        elif depth == 2:
            out += bytes((p[0], p[0], p[0], p[1]))
        else:
            out += p if depth == 4 else p + b"\xff"
    return (w, h), bytes(out)

def run(command, data=None):
    done = subprocess.run(command, input=data, capture_output=True)
    if done.returncode:
        raise RuntimeError(done.stderr.decode(errors="replace").strip().splitlines()[0])
    return done.stdout

def pillow(path):
    with Image.open(path) as im:
        return im.size, im.convert("RGBA").tobytes()

def imagemagick(path):
    return rgba(*read_pnm(run(["/usr/bin/convert", path, "-auto-orient", "-depth", "8", "pam:-"])))

def graphicsmagick(path):
    return rgba(*read_pnm(run(["/usr/bin/gm", "convert", path, "-depth", "8", "pam:-"])))

def netpbm(path):
    # tgatoppm gives 5-bit values (maxval 31) for 15- and 16-bit files; netpbm's pamdepth
    # scales them to 0-255 (rounding).
    w, h, _, colour = read_pnm(run(["pamdepth", "255"], run(["tgatoppm", path])))
    alpha = read_pnm(run(["pamdepth", "255"], run(["tgatoppm", "-alphaout=-", path])))[3]
    if not any(alpha):
        alpha = b"\xff" * (w * h)
    return (w, h), b"".join(colour[3 * k:3 * k + 3] + alpha[k:k + 1] for k in range(w * h))

QT_READ = r"""
import sys
from PyQt5 import QtCore, QtGui
QtCore.QCoreApplication.setLibraryPaths([sys.argv[1]])
app = QtCore.QCoreApplication(sys.argv[:1])
for path in sys.argv[2:]:
    reader = QtGui.QImageReader(path, b"tga")
    image = reader.read()
    if image.isNull():
        print("FAIL", reader.errorString())
        continue
    image = image.convertToFormat(QtGui.QImage.Format_RGBA8888)
    w, h = image.width(), image.height()
    rows = b"".join(bytes(image.constScanLine(y).asarray(4 * w)) for y in range(h))
    print("OK", w, h, rows.hex())
"""

def qt(plugin):
    """Reads every fixture with one Qt image plugin alone."""
    with tempfile.TemporaryDirectory() as plugins:
        os.mkdir(os.path.join(plugins, "imageformats"))
        os.symlink("/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/" + plugin,
                   os.path.join(plugins, "imageformats", plugin))
        lines = run(["env", "QT_QPA_PLATFORM=offscreen", sys.executable, "-c", QT_READ,
                     plugins] + files).decode().splitlines()
    read = {}
    for path, line in zip(files, lines):
        f = line.split(" ", 3)
        read[path] = ((int(f[1]), int(f[2])), bytes.fromhex(f[3])) if f[0] == "OK" else \
            RuntimeError(line[5:] or "refused")
    return read

GIMP_DUMP = """
(define (dump path out)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE path path)))
         (layer (begin (if (not (= (car (gimp-image-base-type image)) RGB))
                           (gimp-image-convert-rgb image))
                       (car (gimp-image-get-active-layer image))))
         (w (car (gimp-image-width image)))
         (h (car (gimp-image-height image)))
         (port (open-output-file out)))
    (if (= (car (gimp-drawable-has-alpha layer)) FALSE) (gimp-layer-add-alpha layer))
    (display w port) (display " " port) (display h port)
    (let pixel ((k 0))
      (if (< k (* w h))
          (let ((p (cadr (gimp-drawable-get-pixel layer (modulo k w) (quotient k w)))))
            (let channel ((c 0))
              (if (< c 4)
                  (begin (display " " port) (display (vector-ref p c) port) (channel (+ c 1)))))
            (pixel (+ k 1)))))
    (close-output-port port)
    (gimp-image-delete image)))
"""

def gimp():
    """Reads every fixture with GIMP in one batch: loaded, made RGB with alpha, pixel by pixel."""
    read = {}
    with tempfile.TemporaryDirectory() as dumps:
        script = GIMP_DUMP + "".join('(dump "%s" "%s")\n' % (os.path.abspath(path),
                                                            os.path.join(dumps, "%d" % k))
                                     for k, path in enumerate(files)) + "(gimp-quit 0)\n"
        subprocess.run(["gimp-console", "-i", "-d", "-f", "-b", "-"], input=script.encode(),
                       capture_output=True, timeout=600)
        for k, path in enumerate(files):
            dump = os.path.join(dumps, "%d" % k)
            if os.path.exists(dump):
                v = [int(t) for t in open(dump).read().split()]
                read[path] = ((v[0], v[1]), bytes(v[2:]))
            else:
                read[path] = RuntimeError("not loaded")
    return read

DECODERS = ["Pillow", "ImageMagick", "GraphicsMagick", "netpbm", "Qt (qtga)",
            "KImageFormats (kimg_tga)", "GIMP"]
results = {}
for name, decode in [("Pillow", pillow), ("ImageMagick", imagemagick),
                     ("GraphicsMagick", graphicsmagick), ("netpbm", netpbm)]:
    results[name] = {}
    for path in files:
        try:
            results[name][path] = decode(path)
        except Exception as error:  # the decoder refuses the file
            results[name][path] = RuntimeError(str(error) or type(error).__name__)
results["Qt (qtga)"] = qt("libqtga.so")
results["KImageFormats (kimg_tga)"] = qt("kimg_tga.so")
results["GIMP"] = gimp()

def difference(expected, got):
    if isinstance(got, Exception):
        return "refuses (%s)" % str(got).strip()[:90]
    if got[0] != expected[0]:
        return "reads %d x %d" % got[0]
    a, b = expected[1], got[1]
    n = len(a) // 4
    colour = sum(a[4 * k:4 * k + 3] != b[4 * k:4 * k + 3] for k in range(n))
    alpha = sum(a[4 * k + 3] != b[4 * k + 3] for k in range(n))
    parts = (["colour differs at %d of %d pixels" % (colour, n)] if colour else []) + \
            (["alpha differs at %d of %d pixels" % (alpha, n)] if alpha else [])
    return ", ".join(parts)

lines = ["# file | variant | made by (tool and options) | expected from (decoder) | also agree | "
         "disagree", "# Written by make_fixtures.sh; F.pam holds the pixels the decoder in the "
         "fourth column reads from F."]
for path, variant, made_by, source in FIXTURES:
    expected = results[source][path]
    if isinstance(expected, Exception):
        sys.exit("%s: %s cannot read it: %s" % (path, source, expected))
    (w, h), pixels = expected
    with open(path + ".pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (w, h) + pixels)
    agree, disagree = [], []
    for name in DECODERS:
        if name != source:
            d = difference(expected, results[name][path])
            (disagree.append("%s: %s" % (name, d)) if d else agree.append(name))
    lines.append(" | ".join([path, variant, made_by, source, ", ".join(agree) or "none",
                             "; ".join(disagree) or "none"]))
with open("variants.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
