#!/usr/bin/env bash
# Regenerates the PSD test pictures in this folder with ImageMagick, an encoder independent of
# ours, and (lower part) the pixels that independent decoders read from them. The tests never
# run this; they read the committed files.
#
#   apt-get install -y imagemagick python3-pil python3-pyqt5 kimageformat-plugins gimp
#   bash tests/data/psd/make_fixtures.sh
#
# Call ImageMagick by its full path: a `convert` earlier on PATH may be something else.
#
# The source picture is 7 x 5 pixels given by a formula that psd_test.cpp repeats to know what
# every pixel must decode to. With i = y * 7 + x (x, y from the top-left corner):
#   pixels 5 to 11 (a band that runs over the end of the first row): red 200, green 100, blue 50,
#     alpha 128;
#   every other pixel: red (37 i) mod 256, green (91 i + 13) mod 256, blue (29 i + 101) mod 256,
#     alpha 16 + (53 i) mod 240.
# The band gives the run-length files real runs, and one that crosses a row end in the source.
#
# ImageMagick fills the resource and layer sections too, so the files also show that the reader
# passes over sections that are not empty.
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

# Pictures the reader accepts: three channels (RGB) and four (RGB and alpha), raw and run-length.
"$CONVERT" "$source_pam" -alpha off -compress None rgb_raw.psd
"$CONVERT" "$source_pam" -alpha off -compress RLE rgb_rle.psd
"$CONVERT" "$source_pam" -compress None rgba_raw.psd
"$CONVERT" "$source_pam" -compress RLE rgba_rle.psd

# Grey scale, and 16 bits per channel (the lower part gives them .pam files too).
"$CONVERT" "$source_pam" -alpha off -colorspace Gray -type Grayscale -compress None gray8.psd
"$CONVERT" "$source_pam" -alpha off -depth 16 -compress None rgb16.psd

# ---------------------------------------------------------------------------------------------
# Every colour mode the reader takes, and what an independent decoder reads from each file.
#
#   apt-get install -y imagemagick python3-pil python3-pyqt5 kimageformat-plugins gimp
#
# Each picture F below gets F.pam beside it: the pixels (red, green, blue, alpha, 8 bits, rows
# from the top) that a decoder other than ours reads from F, and a line in variants.txt that
# tells how F was made, which decoder F.pam comes from, and which other decoders read the same
# pixels or not. The decoders:
#   qt: Qt's image plugins (kimageformat-plugins, through PyQt5), converted to RGBA8888;
#   imagemagick: its 16-bit output, brought to 8 bits here as (v * 255 + 32767) / 65535 (its own
#     8-bit output differs by one in many samples of the 16-bit and CMYK files), read with
#     psd:alpha-unblend=off so that colours come as stored;
#   pillow: converted to RGBA;
#   gimp: exported as PNG in batch mode. GIMP reads the layers where a file has any, and
#     ImageMagick writes a layer beside the merged picture, so for those files GIMP tells what
#     that layer holds, not the merged picture.
# GraphicsMagick here reads and writes no PSD. GIMP is not used to write: it puts a colour
# profile stamped with the time into every PSD it saves, so its files change at every run.
#
# Two more sources, besides the 7 x 5 picture above:
#   16 bits a sample, 7 x 5, with i = y * 7 + x: pixels 5 to 11 red 51400, green 25700,
#     blue 12850, alpha 32896 (257 times 200, 100, 50, 128); pixels 25 to 30 red, green and blue
#     30069, alpha 39321 (a grey, so that greyscale files have a band too); every other pixel
#     red (9473 i + 1234) mod 65536, green (23311 i + 3349) mod 65536, blue (7451 i + 25937)
#     mod 65536, alpha 4096 + (13577 i) mod 61440. Few of these are multiples of 257, so 8-bit
#     values come from rounding, not from dropping the low byte. The bands' samples have equal
#     high and low bytes, so that run-length files at 16 bits have runs too.
#   black and white, 13 x 5 (two bytes a row, 5 bits of the second used): black where
#     (x x + 2 x y + x + y) mod 11 < 4. No row reads the same from either end, nor does any
#     row's first 8 or last 5 pixels, and no two rows are alike, so a wrong bit order or row
#     order shows.
# A few variants no encoder here writes; the script makes them from an ImageMagick file by
# changing only what the variant needs, as the format defines it, and says so beside them.
PYTHON=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -f "$source_pam"; rm -rf "$work"' EXIT
source16_pam=$work/source16.pam
bilevel_pbm=$work/bilevel.pbm
"$PYTHON" - "$source16_pam" "$bilevel_pbm" <<'PY'
import sys
W, H = 7, 5
def pixel(x, y):
    i = y * W + x
    if 5 <= i < 12:
        return (51400, 25700, 12850, 32896)
    if 25 <= i < 31:
        return (30069, 30069, 30069, 39321)
    return ((9473 * i + 1234) % 65536, (23311 * i + 3349) % 65536, (7451 * i + 25937) % 65536,
            4096 + (13577 * i) % 61440)
with open(sys.argv[1], "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
            % (W, H))
    for y in range(H):
        for x in range(W):
            f.write(b"".join(v.to_bytes(2, "big") for v in pixel(x, y)))
BW, BH = 13, 5
with open(sys.argv[2], "w") as f:
    f.write("P1\n%d %d\n" % (BW, BH))
    for y in range(BH):
        f.write(" ".join("1" if (x * x + 2 * x * y + x + y) % 11 < 4 else "0" for x in range(BW)))
        f.write("\n")
PY

# made: one line a picture, "file | variant | how it was made | decoder for its .pam".
made=$work/made.txt
# Pictures from the upper part, which the reader now reads too.
echo "gray8.psd | greyscale, 8 bits, raw | ImageMagick: convert source.pam -alpha off \
-colorspace Gray -type Grayscale -compress None | qt" >>"$made"
echo "rgb16.psd | RGB, 16 bits, raw (samples 257 v) | \
ImageMagick: convert source.pam -alpha off -depth 16 -compress None | qt" >>"$made"

# magick FILE VARIANT DECODER SOURCE OPTION...: FILE made by ImageMagick from SOURCE.
magick() {
  local file=$1 variant=$2 decoder=$3 src=$4
  shift 4
  case $src in
    source.pam) "$CONVERT" "$source_pam" "$@" "$file" ;;
    source16.pam) "$CONVERT" "$source16_pam" "$@" "$file" ;;
    bilevel.pbm) "$CONVERT" "$bilevel_pbm" "$@" "$file" ;;
  esac
  echo "$file | $variant | ImageMagick: convert $src $* | $decoder" >>"$made"
}

magick bitmap_raw.psd "bitmap, 1 bit, raw, 13 wide" qt bilevel.pbm -depth 1 -compress None
magick bitmap_rle.psd "bitmap, 1 bit, run-length, 13 wide" qt bilevel.pbm -depth 1 -compress RLE
magick gray8_rle.psd "greyscale, 8 bits, run-length" qt \
  source.pam -alpha off -type Grayscale -compress RLE
magick graya8_raw.psd "greyscale and alpha, 8 bits, raw" imagemagick \
  source.pam -type GrayscaleAlpha -compress None
magick graya8_rle.psd "greyscale and alpha, 8 bits, run-length" imagemagick \
  source.pam -type GrayscaleAlpha -compress RLE
magick gray16_raw.psd "greyscale, 16 bits, raw" qt \
  source16.pam -alpha off -type Grayscale -compress None
magick gray16_rle.psd "greyscale, 16 bits, run-length" qt \
  source16.pam -alpha off -type Grayscale -compress RLE
magick graya16_raw.psd "greyscale and alpha, 16 bits, raw" imagemagick \
  source16.pam -type GrayscaleAlpha -compress None
magick graya16_rle.psd "greyscale and alpha, 16 bits, run-length" imagemagick \
  source16.pam -type GrayscaleAlpha -compress RLE
magick indexed8_raw.psd "indexed, 8 bits, raw" qt source.pam -alpha off -type Palette -compress None
magick indexed8_rle.psd "indexed, 8 bits, run-length" qt \
  source.pam -alpha off -type Palette -compress RLE
magick rgb16_rle.psd "RGB, 16 bits, run-length" qt source16.pam -alpha off -compress RLE
magick rgba16_raw.psd "RGB and alpha, 16 bits, raw" qt source16.pam -compress None
magick rgba16_rle.psd "RGB and alpha, 16 bits, run-length" qt source16.pam -compress RLE
magick cmyk8_raw.psd "CMYK, 8 bits, raw" qt source.pam -alpha off -colorspace CMYK -compress None
magick cmyk8_rle.psd "CMYK, 8 bits, run-length" qt \
  source.pam -alpha off -colorspace CMYK -compress RLE
magick cmyka8_raw.psd "CMYK and alpha, 8 bits, raw" qt source.pam -colorspace CMYK -compress None
magick cmyka8_rle.psd "CMYK and alpha, 8 bits, run-length" qt \
  source.pam -colorspace CMYK -compress RLE
magick cmyk16_raw.psd "CMYK, 16 bits, raw" qt \
  source16.pam -alpha off -colorspace CMYK -compress None
magick cmyk16_rle.psd "CMYK, 16 bits, run-length" qt \
  source16.pam -alpha off -colorspace CMYK -compress RLE
magick cmyka16_raw.psd "CMYK and alpha, 16 bits, raw" qt \
  source16.pam -colorspace CMYK -compress None
magick cmyka16_rle.psd "CMYK and alpha, 16 bits, run-length" qt \
  source16.pam -colorspace CMYK -compress RLE

# Made here from the files above, since no encoder here writes them:
#   duotone8_raw.psd, duotone16_rle.psd: gray8.psd and gray16_rle.psd with the mode set to
#     duotone (8) and 24 bytes of colour-mode data. Photoshop keeps its ink description there;
#     these bytes only stand in for one (no decoder here, nor ours, reads them).
#   indexed8_transparent.psd: indexed8_raw.psd with two resource blocks put before
#     ImageMagick's: 1034 (copyright flag: one byte, so padded to two) under the name "cr"
#     (length byte and two letters, padded to four), then 1047 (transparency index: two bytes)
#     naming the palette entry of the band's colour, the colour of pixels 5 to 11.
"$PYTHON" - "$made" <<'PY'
import struct, sys

def sections(path):
    d = open(path, "rb").read()
    at, parts = 26, []
    for _ in range(3):
        n = struct.unpack(">I", d[at:at + 4])[0]
        parts.append(d[at + 4:at + 4 + n])
        at += 4 + n
    return bytearray(d[:26]), parts, d[at:]

def write(path, header, parts, rest):
    with open(path, "wb") as f:
        f.write(header)
        for p in parts:
            f.write(struct.pack(">I", len(p)) + p)
        f.write(rest)

duotone_data = bytes(range(0x40, 0x58))
for src, dst in (("gray8.psd", "duotone8_raw.psd"), ("gray16_rle.psd", "duotone16_rle.psd")):
    header, parts, rest = sections(src)
    assert struct.unpack(">H", header[24:26])[0] == 1 and parts[0] == b""
    header[24:26] = struct.pack(">H", 8)
    parts[0] = duotone_data
    write(dst, header, parts, rest)

header, parts, rest = sections("indexed8_raw.psd")
palette = parts[0]
assert len(palette) == 768 and rest[:2] == b"\0\0"  # raw
band = rest[2 + 5]  # index of pixel 5 (raw data follows the 2-byte compression field)
assert all(rest[2 + i] == band for i in range(5, 12))
assert (palette[band], palette[256 + band], palette[512 + band]) == (200, 100, 50)
blocks = (b"8BIM" + struct.pack(">H", 1034) + b"\x02cr\0" + struct.pack(">I", 1) + b"\x01\0"
          + b"8BIM" + struct.pack(">H", 1047) + b"\0\0" + struct.pack(">I", 2)
          + struct.pack(">H", band))
parts[1] = blocks + parts[1]
write("indexed8_transparent.psd", header, parts, rest)

with open(sys.argv[1], "a") as f:
    f.write("duotone8_raw.psd | duotone, 8 bits, raw | made here: gray8.psd, mode set to 8, "
            "24 bytes of colour-mode data | qt\n")
    f.write("duotone16_rle.psd | duotone, 16 bits, run-length | made here: gray16_rle.psd, mode "
            "set to 8, 24 bytes of colour-mode data | qt\n")
    f.write("indexed8_transparent.psd | indexed, 8 bits, raw, transparency index (resource 1047) "
            "| made here: indexed8_raw.psd with resource blocks 1034 (named) and 1047 put first "
            "| qt\n")
PY

# The .pam files and variants.txt.
"$PYTHON" - "$made" "$work" <<'PY'
import os, struct, subprocess, sys

def pam(width, height, rgba):
    return (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
            % (width, height) + rgba)

def qt(path):
    from PyQt5.QtGui import QImage
    image = QImage(path)
    if image.isNull():
        raise ValueError("reads nothing")
    image = image.convertToFormat(QImage.Format_RGBA8888)
    w, h, stride = image.width(), image.height(), image.bytesPerLine()
    bits = image.constBits().asstring(stride * h)
    return w, h, b"".join(bits[y * stride:y * stride + 4 * w] for y in range(h))

def imagemagick(path):
    mode = struct.unpack(">H", open(path, "rb").read()[24:26])[0]
    to_rgb = ["-colorspace", "sRGB"] if mode == 4 else []
    out = subprocess.run(["/usr/bin/convert", "-define", "psd:alpha-unblend=off", path + "[0]"]
                         + to_rgb + ["-depth", "16", "PAM:-"],
                         capture_output=True).stdout
    head, _, data = out.partition(b"ENDHDR\n")
    if not head.startswith(b"P7\n"):
        raise ValueError("reads nothing")
    f = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    w, h, depth = int(f[b"WIDTH"]), int(f[b"HEIGHT"]), int(f[b"DEPTH"])
    assert int(f[b"MAXVAL"]) == 65535
    v = [(s * 255 + 32767) // 65535 for s in struct.unpack(">%dH" % (len(data) // 2), data)]
    tuples = [v[i:i + depth] for i in range(0, w * h * depth, depth)]
    kind = f[b"TUPLTYPE"].strip()
    expand = {b"GRAYSCALE": lambda t: [t[0]] * 3 + [255],
              b"GRAYSCALE_ALPHA": lambda t: [t[0]] * 3 + [t[1]],
              b"RGB": lambda t: t + [255], b"RGB_ALPHA": lambda t: t}[kind]
    return w, h, bytes(c for t in tuples for c in expand(t))

def pillow(path):
    from PIL import Image
    image = Image.open(path)
    image.load()
    if image.mode not in ("1", "L", "P", "RGB", "RGBA", "CMYK"):
        raise ValueError("reads it as %s" % image.mode)
    return image.width, image.height, image.convert("RGBA").tobytes()

names = [row.split("|")[0].strip() for row in open(sys.argv[1])]
gimp_dir = os.path.join(sys.argv[2], "gimp")
os.makedirs(os.path.join(gimp_dir, "home"))
script = """
(define (export in out)
  (let ((image (car (gimp-file-load RUN-NONINTERACTIVE in in))))
    (if (not (= (car (gimp-image-base-type image)) RGB)) (gimp-image-convert-rgb image))
    (if (not (= (car (gimp-image-get-precision image)) PRECISION-U8-GAMMA))
        (gimp-image-convert-precision image PRECISION-U8-GAMMA))
    (let ((layer (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))
      (gimp-layer-add-alpha layer)
      (file-png-save2 RUN-NONINTERACTIVE image layer out out 0 9 0 0 0 0 0 0 1))))
""" + "".join('(catch #f (export "%s" "%s/%s.png"))\n' % (n, gimp_dir, n) for n in names)
subprocess.run(["gimp", "-i", "-b", "(begin %s)" % script, "-b", "(gimp-quit 0)"],
               env=dict(os.environ, HOME=os.path.join(gimp_dir, "home"), TMPDIR=gimp_dir),
               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def gimp(path):
    from PIL import Image
    try:
        image = Image.open(os.path.join(gimp_dir, path + ".png"))
    except FileNotFoundError:
        raise ValueError("reads nothing")
    return image.width, image.height, image.convert("RGBA").tobytes()

decoders = {"qt": ("Qt 5 kimageformat-plugins (QImage, to RGBA8888)", qt),
            "imagemagick": ("ImageMagick (16-bit samples, psd:alpha-unblend=off)", imagemagick),
            "pillow": ("Pillow (convert RGBA)", pillow),
            "gimp": ("GIMP (batch, PNG export)", gimp)}

def difference(got, want):
    if got[:2] != want[:2]:
        return "size %dx%d" % got[:2]
    a, b = got[2], want[2]
    names = "RGBA"
    off = [i for i in range(len(a)) if a[i] != b[i]]
    channels = "".join(sorted({names[i % 4] for i in off}, key=names.index))
    return "%d of %d samples differ (%s), by %d at most" % (
        len(off), len(a), channels, max(abs(a[i] - b[i]) for i in off))

lines = []
for row in open(sys.argv[1]):
    name, variant, made_by, chosen = [part.strip() for part in row.split("|")]
    results = {}
    for key, (label, decode) in decoders.items():
        try:
            results[key] = decode(name)
        except Exception as e:
            results[key] = str(e) or type(e).__name__
    expected = results[chosen]
    w, h, rgba = expected
    open(name + ".pam", "wb").write(pam(w, h, rgba))
    agree, disagree = [], []
    for key, got in results.items():
        if key == chosen:
            continue
        if isinstance(got, str):
            disagree.append("%s: %s" % (key, got))
        elif got == expected:
            agree.append(key)
        else:
            disagree.append("%s: %s" % (key, difference(got, expected)))
    lines.append(" | ".join([name, variant, made_by, decoders[chosen][0],
                             ", ".join(agree) or "-", "; ".join(disagree) or "-"]))
    print(lines[-1])
def version(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.split("\n")[0]
    except OSError:
        return "?"
from PIL import __version__ as pillow_version
from PyQt5.QtCore import QT_VERSION_STR
tools = "; ".join([
    version(["/usr/bin/convert", "-version"]).replace("Version: ", "").split(" http")[0],
    "Qt %s, kimageformat-plugins %s" % (QT_VERSION_STR, version(
        ["dpkg-query", "-W", "-f", "${Version}\n", "kimageformat-plugins"]) or "?"),
    "Pillow " + pillow_version, version(["gimp", "--version"])])
with open("variants.txt", "w") as f:
    f.write("# file | variant | made by | expected from | also agree | disagree\n")
    f.write("# Written by make_fixtures.sh, which tells how the sources are made and how each\n"
            "# decoder is called. GIMP reads the layer that ImageMagick writes beside the merged\n"
            "# picture, where there is one, so for those files it tells what the layer holds.\n")
    f.write("# Tools: %s\n" % tools)
    f.write("\n".join(lines) + "\n")
PY
