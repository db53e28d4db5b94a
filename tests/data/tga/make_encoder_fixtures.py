#!/usr/bin/python3
"""Regenerates tests/data/tga/encoders/: TGA pictures written by real encoders, each beside the
pixels that other programs' TGA decoders read from it. The tests never run this; they read the
committed files.

    apt-get install -y python3-pil imagemagick graphicsmagick netpbm ffmpeg gimp xvfb xauth \
        libstb-dev gcc
    /usr/bin/python3 tests/data/tga/make_encoder_fixtures.py

(/usr/bin/python3: Debian's Pillow is installed for the system Python. ImageMagick is called as
/usr/bin/convert, since a `convert` earlier on PATH may be something else. GIMP's TGA plug-in needs
a display, which xvfb-run gives it.)

For every F.tga the folder holds F.tga.pam, the picture as it must decode: a PAM file (P7,
TUPLTYPE RGB_ALPHA, rows from the top, MAXVAL 255, or 31 where the file holds 5-bit channels),
alpha at MAXVAL where the picture has none. It is not made by our reader, nor taken from what the
script asked the encoder to write: it is what independent decoders read from the encoder's file,
and the script refuses to write it unless decoders of at least two projects, neither the
encoder's, read exactly these pixels (see DECODERS and choose_expected). Where the encoder keeps
every pixel (no palette it builds, no 5-bit channels), the script also checks the pixels against
the source picture, changed only as the encoder is known to change it (see ENCODERS).
encoders/DECODED.txt has a line for every file: its header in words, how it was made, which
decoders read it alike and what the others do.

Run time is five to fifteen minutes, most of it GIMP's. The files come out the same at every run.

The source pictures are 133 x 10 pixels (rows longer than one 128-pixel run-length packet), given
by formulas. With x, y from the top-left corner and k an index into a table of colours,
    rows 0 and 1: one colour all along (red 200, green 100, blue 50, alpha 128), so runs pass
        the 128-pixel packet limit and the end of a row;
    rows 2 to 9, 40 <= x < 52: k = y (runs of 12 inside a row);
    row 9, x >= 120: red 10, green 250, blue 30, alpha 240 (a run that ends the row);
    elsewhere: k = (7 x + 3 y^2) mod 61 (neighbours differ);
    colour k: red (37 k) mod 256, green (91 k + 13) mod 256, blue (29 k + 101) mod 256,
        alpha 16 + (53 k) mod 240.
That is at most 64 colours, so colour-mapped encoders keep every colour. The RGB source is the
same without alpha, the grey one takes the red value as grey, the grey-alpha one adds the alpha.
No pixel has alpha 0: some programs drop the colour under fully transparent pixels.
"""

import os
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "encoders")
CONVERT = "/usr/bin/convert"

W, H = 133, 10


def colour(k):
    return ((37 * k) % 256, (91 * k + 13) % 256, (29 * k + 101) % 256, 16 + (53 * k) % 240)


def source_pixel(x, y):
    if y < 2:
        return (200, 100, 50, 128)
    if y == 9 and x >= 120:
        return (10, 250, 30, 240)
    if 40 <= x < 52:
        return colour(y)
    return colour((7 * x + 3 * y * y) % 61)


def source(kind):
    """The source picture as RGBA bytes, rows from the top: kind is rgba, rgb, grey or greya."""
    out = bytearray()
    for y in range(H):
        for x in range(W):
            r, g, b, a = source_pixel(x, y)
            if kind == "rgb":
                a = 255
            elif kind == "grey":
                g = b = r
                a = 255
            elif kind == "greya":
                g = b = r
            out += bytes((r, g, b, a))
    return bytes(out)


# --- picture helpers (RGBA bytes, rows from the top) ----------------------------------------------

def flip_rows(rgba, w, h):
    row = w * 4
    return b"".join(rgba[(h - 1 - y) * row:(h - y) * row] for y in range(h))


def mirror_rows(rgba, w, h):
    out = bytearray()
    for y in range(h):
        for x in reversed(range(w)):
            i = (y * w + x) * 4
            out += rgba[i:i + 4]
    return bytes(out)


def write_pam(path, rgba, w, h, tupltype="RGB_ALPHA", maxval=255):
    depth = {"RGB_ALPHA": 4, "RGB": 3, "GRAYSCALE": 1, "GRAYSCALE_ALPHA": 2}[tupltype]
    if depth == 4:
        data = rgba
    else:
        keep = {3: (0, 1, 2), 1: (0,), 2: (0, 3)}[depth]
        data = bytes(rgba[i + c] for i in range(0, len(rgba), 4) for c in keep)
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                % (w, h, depth, maxval, tupltype.encode()))
        f.write(data)


def header_fields(path):
    d = open(path, "rb").read()
    return {
        "id": d[0], "map type": d[1], "type": d[2], "map first": d[3] | d[4] << 8,
        "map length": d[5] | d[6] << 8, "map bits": d[7], "width": d[12] | d[13] << 8,
        "height": d[14] | d[15] << 8, "depth": d[16], "descriptor": "0x%02x" % d[17],
        "bytes": len(d),
    }


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


# --- the work directory: source files and the stb helper programs ---------------------------------

STB_WRITE_C = r"""
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stdio.h>
#include <stdlib.h>
#include <stb/stb_image_write.h>
/* stb_write IN.rgba W H COMP RLE FLIP OUT.tga: IN holds W x H pixels of 4 bytes, rows from the
   top; the first COMP channels of each (grey + alpha: channels 0 and 3) are written. */
int main(int argc, char** argv) {
  if (argc != 8) return 2;
  int w = atoi(argv[2]), h = atoi(argv[3]), comp = atoi(argv[4]);
  FILE* f = fopen(argv[1], "rb");
  unsigned char* in = malloc((size_t)w * h * 4);
  unsigned char* px = malloc((size_t)w * h * 4);
  if (!f || fread(in, 4, (size_t)w * h, f) != (size_t)w * h) return 1;
  for (size_t i = 0; i < (size_t)w * h; ++i)
    for (int c = 0; c < comp; ++c)
      px[i * comp + c] = in[i * 4 + (comp == 2 && c == 1 ? 3 : c)];
  stbi_write_tga_with_rle = atoi(argv[5]);
  stbi_flip_vertically_on_write(atoi(argv[6]));
  return stbi_write_tga(argv[7], w, h, comp, px) ? 0 : 1;
}
"""

STB_READ_C = r"""
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stdio.h>
#include <stb/stb_image.h>
/* stb_read IN.tga: prints "W H\n" and then the pixels as RGBA bytes, rows from the top. */
int main(int argc, char** argv) {
  int w, h, n;
  if (argc != 2) return 2;
  unsigned char* px = stbi_load(argv[1], &w, &h, &n, 4);
  if (!px) { fprintf(stderr, "%s\n", stbi_failure_reason()); return 1; }
  printf("%d %d\n", w, h);
  fwrite(px, 4, (size_t)w * h, stdout);
  return 0;
}
"""


class Work:
    def __init__(self, directory):
        self.dir = directory
        self.sources = {}
        for kind in ("rgba", "rgb", "grey", "greya"):
            rgba = source(kind)
            tupl = {"rgba": "RGB_ALPHA", "rgb": "RGB", "grey": "GRAYSCALE",
                    "greya": "GRAYSCALE_ALPHA"}[kind]
            pam = self.path(kind + ".pam")
            write_pam(pam, rgba, W, H, tupl)
            raw = self.path(kind + ".rgba")
            open(raw, "wb").write(rgba)
            mode = {"rgba": "RGBA", "rgb": "RGB", "grey": "L", "greya": "LA"}[kind]
            image = Image.frombytes("RGBA", (W, H), rgba).convert(mode) if mode in (
                "RGBA", "RGB") else self._grey_image(rgba, mode)
            image.save(self.path(kind + ".png"))
            self.sources[kind] = {"pam": pam, "raw": raw, "png": self.path(kind + ".png"),
                                  "rgba": rgba, "image": image}
        for name, text in (("stb_write", STB_WRITE_C), ("stb_read", STB_READ_C)):
            c_file = self.path(name + ".c")
            open(c_file, "w").write(text)
            run(["gcc", "-O1", "-w", "-o", self.path(name), c_file, "-lm"])

    @staticmethod
    def _grey_image(rgba, mode):
        grey = Image.frombytes("L", (W, H), bytes(rgba[0::4]))
        if mode == "L":
            return grey
        alpha = Image.frombytes("L", (W, H), bytes(rgba[3::4]))
        return Image.merge("LA", (grey, alpha))

    def path(self, name):
        return os.path.join(self.dir, name)


# --- encoders ---------------------------------------------------------------------------------------
#
# Each fixture: its name, the encoder's project, how it is made, and, where the encoder keeps every
# pixel exactly, what the file must show as a function of the source pictures (None where it
# quantises: palettes built by the encoder, 5-bit channels).

def described(how):
    """Gives a maker the text that says how it makes its file."""
    def mark(make):
        make.how = how
        return make
    return mark


def imagemagick(*args):
    @described(" ".join(["convert", args[0] + ".pam", *args[1:]]))
    def make(work, out):
        src = args[0]
        run([CONVERT, work.sources[src]["pam"], *args[1:], out])
    return make


def graphicsmagick(*args):
    @described(" ".join(["gm", "convert", args[0] + ".pam", *args[1:]]))
    def make(work, out):
        run(["gm", "convert", work.sources[args[0]]["pam"], *args[1:], out])
    return make


def netpbm(src, *args):
    # pamtotga fills the identification field with -name, or else with its input file's path.
    args = ("-name=tarsio " + src,) + args
    @described(" ".join(["pamtotga", *("'%s'" % a if " " in a else a for a in args),
                         src + ".pam"]))
    def make(work, out):
        with open(out, "wb") as f:
            run(["pamtotga", *args, work.sources[src]["pam"]], stdout=f,
                stderr=subprocess.DEVNULL)
    return make


def ffmpeg(src, pix_fmt, rle):
    @described("ffmpeg -i %s.png -pix_fmt %s -rle %d" % (src, pix_fmt, rle))
    def make(work, out):
        run(["ffmpeg", "-v", "error", "-y", "-i", work.sources[src]["png"], "-pix_fmt", pix_fmt,
             "-rle", str(rle), out])
    return make


def pillow(src, mode=None, **save):
    @described("Image.save(format=\"TGA\"%s) of the %s source%s" % (
        "".join(", %s=%r" % kv for kv in save.items()), src,
        ", quantize(colors=256, method=MEDIANCUT)" if mode == "P" else ""))
    def make(work, out):
        image = work.sources[src]["image"]
        if mode == "P":
            image = image.quantize(colors=256, method=Image.Quantize.MEDIANCUT)
        image.save(out, format="TGA", **save)
    return make


def stb(src, comp, rle, flip=0):
    @described("stbi_write_tga of the %s source, %d channel(s), stbi_write_tga_with_rle %d, "
               "stbi_flip_vertically_on_write %d" % (src, comp, rle, flip))
    def make(work, out):
        run([work.path("stb_write"), work.sources[src]["raw"], str(W), str(H), str(comp),
             str(rle), str(flip), out])
    return make


def gimp(src, rle, origin, indexed=False):
    # origin: 0 top-left, 1 bottom-left (the plug-in's own numbers). Run like this, GIMP 2.10
    # writes bottom-left pictures whatever the origin says. An indexed picture's alpha has one bit
    # in GIMP: pixels below half become transparent, and the colour map has 32-bit entries.
    @described("file-tga-save of %s.png%s, rle %d, origin %d" % (
        src, " made indexed (gimp-image-convert-indexed, 256 colours, no dithering)"
        if indexed else "", rle, origin))
    def make(work, out):
        steps = ""
        if indexed:
            steps = ("(gimp-image-convert-indexed image CONVERT-DITHER-NONE "
                     "CONVERT-PALETTE-GENERATE 256 FALSE FALSE \"\")")
        script = (
            "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"{src}\" \"{src}\")))) {steps}"
            " (file-tga-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-layer image))"
            " \"{out}\" \"{out}\" {rle} {origin}))"
        ).format(src=work.sources[src]["png"], out=out, steps=steps, rle=rle, origin=origin)
        run(["xvfb-run", "-a", "gimp", "-i", "-d", "-f", "-b", script, "-b", "(gimp-quit 0)"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(out):
            raise RuntimeError("GIMP wrote no " + out)
    return make


def same(kind):
    return lambda work: work.sources[kind]["rgba"]


def flipped(kind):
    return lambda work: flip_rows(work.sources[kind]["rgba"], W, H)


def flipped_mirrored(kind):
    return lambda work: mirror_rows(flip_rows(work.sources[kind]["rgba"], W, H), W, H)


def mirrored(kind):
    return lambda work: mirror_rows(work.sources[kind]["rgba"], W, H)


# ImageMagick 6 and stb_image_write (with its vertical flip) write rows in the order they hold them
# and label the origin separately, so "-flip" with a bottom-left label shows the source; an origin
# with bit 4 (right to left) makes the file show the source mirrored, as TGA readers must show it.
ENCODERS = [
    # name, project, make, what it must show (lossless encoders) or None
    ("imagemagick-rgb24", "ImageMagick", imagemagick("rgb", "-flip", "-compress", "None"),
     same("rgb")),
    ("imagemagick-rgba32-rle", "ImageMagick", imagemagick("rgba", "-flip", "-compress", "RLE"),
     same("rgba")),
    ("imagemagick-rgba32-top-left", "ImageMagick",
     imagemagick("rgba", "-orient", "TopLeft", "-compress", "None"), same("rgba")),
    ("imagemagick-rgba32-top-right", "ImageMagick",
     imagemagick("rgba", "-orient", "TopRight", "-compress", "None"), mirrored("rgba")),
    ("imagemagick-rgba32-bottom-right-rle", "ImageMagick",
     imagemagick("rgba", "-orient", "BottomRight", "-compress", "RLE"), flipped_mirrored("rgba")),
    ("imagemagick-rgb16", "ImageMagick",
     imagemagick("rgb", "-flip", "-depth", "5", "-compress", "None"), None),
    ("imagemagick-rgb16-rle", "ImageMagick",
     imagemagick("rgb", "-flip", "-depth", "5", "-compress", "RLE"), None),
    ("imagemagick-palette8", "ImageMagick",
     imagemagick("rgb", "-flip", "-type", "Palette", "-compress", "None"), same("rgb")),
    ("imagemagick-palette8-rle", "ImageMagick",
     imagemagick("rgb", "-flip", "-type", "Palette", "-compress", "RLE"), same("rgb")),
    ("imagemagick-grey8-rle", "ImageMagick",
     imagemagick("grey", "-flip", "-type", "Grayscale", "-compress", "RLE"), same("grey")),
    ("graphicsmagick-rgba32", "GraphicsMagick", graphicsmagick("rgba"), same("rgba")),
    ("graphicsmagick-rgb24", "GraphicsMagick", graphicsmagick("rgb"), same("rgb")),
    ("graphicsmagick-grey8", "GraphicsMagick", graphicsmagick("grey", "-type", "Grayscale"),
     same("grey")),
    ("netpbm-rgba32-rle", "Netpbm", netpbm("rgba"), same("rgba")),
    ("netpbm-rgb24", "Netpbm", netpbm("rgb", "-rgb", "-norle"), same("rgb")),
    ("netpbm-palette8-rle", "Netpbm", netpbm("rgb", "-cmap"), same("rgb")),
    ("netpbm-palette8-map15", "Netpbm", netpbm("rgb", "-cmap16", "-norle"), None),
    ("netpbm-palette8-map15-rle", "Netpbm", netpbm("rgb", "-cmap16"), None),
    ("netpbm-grey8-rle", "Netpbm", netpbm("grey", "-mono"), same("grey")),
    ("ffmpeg-rgba32-top-left", "FFmpeg", ffmpeg("rgba", "bgra", 0), same("rgba")),
    ("ffmpeg-rgba32-top-left-rle", "FFmpeg", ffmpeg("rgba", "bgra", 1), same("rgba")),
    ("ffmpeg-rgb24-top-left-rle", "FFmpeg", ffmpeg("rgb", "bgr24", 1), same("rgb")),
    ("ffmpeg-rgb16-top-left", "FFmpeg", ffmpeg("rgb", "rgb555le", 0), None),
    ("ffmpeg-rgb16-top-left-rle", "FFmpeg", ffmpeg("rgb", "rgb555le", 1), None),
    ("ffmpeg-grey8-top-left", "FFmpeg", ffmpeg("grey", "gray", 0), same("grey")),
    ("ffmpeg-grey8-top-left-rle", "FFmpeg", ffmpeg("grey", "gray", 1), same("grey")),
    ("ffmpeg-palette8-top-left-rle", "FFmpeg", ffmpeg("rgb", "pal8", 1), None),
    ("pillow-rgba32", "Pillow", pillow("rgba"), same("rgba")),
    ("pillow-rgb24-top-left-rle", "Pillow", pillow("rgb", compression="tga_rle", orientation=1),
     same("rgb")),
    ("pillow-grey8-rle", "Pillow", pillow("grey", compression="tga_rle"), same("grey")),
    ("pillow-greyalpha16", "Pillow", pillow("greya"), same("greya")),
    ("pillow-greyalpha16-top-left-rle", "Pillow",
     pillow("greya", compression="tga_rle", orientation=1), same("greya")),
    ("pillow-palette8", "Pillow", pillow("rgb", "P"), None),
    ("pillow-palette8-rle", "Pillow", pillow("rgb", "P", compression="tga_rle"), None),
    ("stb-rgba32-rle", "stb", stb("rgba", 4, 1), same("rgba")),
    ("stb-rgb24", "stb", stb("rgb", 3, 0), same("rgb")),
    ("stb-rgb24-rle-flipped", "stb", stb("rgb", 3, 1, flip=1), flipped("rgb")),
    ("stb-grey8-rle", "stb", stb("grey", 1, 1), same("grey")),
    ("stb-greyalpha16", "stb", stb("greya", 2, 0), same("greya")),
    ("stb-greyalpha16-rle", "stb", stb("greya", 2, 1), same("greya")),
    ("gimp-rgba32-rle", "GIMP", gimp("rgba", 1, 1), same("rgba")),
    ("gimp-rgb24", "GIMP", gimp("rgb", 0, 1), same("rgb")),
    ("gimp-greyalpha16-rle", "GIMP", gimp("greya", 1, 1), same("greya")),
    ("gimp-palette8-map32", "GIMP", gimp("rgba", 0, 1, indexed=True), None),
    ("gimp-palette8-map32-rle", "GIMP", gimp("rgba", 1, 1, indexed=True), None),
]


# --- decoders ---------------------------------------------------------------------------------------
#
# Each returns (width, height, RGBA bytes with rows from the top, maxval) or raises. Where a decoder
# has no alpha to give, its pixels get the maxval as alpha.

def five_bit(path):
    """Whether the file's colours are 5-bit channels: 15/16-bit true colour or colour map."""
    f = header_fields(path)
    if f["type"] & 7 == 2:
        return f["depth"] in (15, 16)
    if f["type"] & 7 == 1:
        return f["map bits"] in (15, 16)
    return False


def decode_pillow(work, path):
    # Told the format: left to guess, Pillow takes a TGA file whose identification field is 10
    # bytes long for a PCX file (whose first byte is 10).
    image = Image.open(path, formats=["TGA"])
    image.load()
    return image.width, image.height, image.convert("RGBA").tobytes(), 255


def decode_stb(work, path):
    out = run([work.path("stb_read"), path], capture_output=True).stdout
    line, data = out.split(b"\n", 1)
    w, h = map(int, line.split())
    return w, h, data, 255


def _size(path):
    f = header_fields(path)
    return f["width"], f["height"]


def decode_imagemagick(work, path):
    # ImageMagick keeps the stored row order and notes the origin apart: -auto-orient applies it.
    w, h = _size(path)
    data = run([CONVERT, path, "-auto-orient", "-depth", "8", "rgba:-"],
               capture_output=True).stdout
    return w, h, data, 255


def decode_graphicsmagick(work, path):
    w, h = _size(path)
    data = run(["gm", "convert", path, "-depth", "8", "rgba:-"], capture_output=True).stdout
    return w, h, data, 255


def decode_ffmpeg(work, path):
    w, h = _size(path)
    data = run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
               capture_output=True).stdout
    return w, h, data, 255


def decode_netpbm(work, path):
    # tgatoppm gives 5-bit channels as they are (maxval 31). Its alpha output is all zero for
    # pictures without alpha, so it is only taken from 32-bit true colour.
    f = header_fields(path)
    colour = run(["tgatoppm", path], capture_output=True).stdout
    w, h, maxval, rgb = _read_pnm(colour)
    if f["type"] & 7 == 2 and f["depth"] == 32:
        alpha_file = work.path("netpbm-alpha.pgm")
        run(["tgatoppm", "-alphaout=" + alpha_file, path], capture_output=True)
        _, _, _, alpha = _read_pnm(open(alpha_file, "rb").read())
    else:
        alpha = bytes([maxval]) * (w * h)
    data = bytearray()
    for i in range(w * h):
        data += rgb[3 * i:3 * i + 3] + alpha[i:i + 1]
    return w, h, bytes(data), maxval


def _read_pnm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic not in (b"P5", b"P6") or maxval > 255:
        raise ValueError("unexpected PNM %r, maxval %d" % (magic, maxval))
    return w, h, maxval, data[pos + 1:]


def decode_all_gimp(work, paths):
    """GIMP as a decoder: one GIMP run loads every file and exports it as PNG (colours under
    transparent pixels kept), which Pillow then reads. Returns {path: result or exception}."""
    commands = []
    for i, path in enumerate(paths):
        png = work.path("gimp-%d.png" % i)
        commands += ["-b", (
            "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"{tga}\" \"{tga}\")))"
            " (layer (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))"
            " (file-png-save2 RUN-NONINTERACTIVE image layer \"{png}\" \"{png}\" 0 9 0 0 0 0 0 0 1)"
            " (gimp-image-delete image))").format(tga=path, png=png)]
    run(["xvfb-run", "-a", "gimp", "-i", "-d", "-f", *commands, "-b", "(gimp-quit 0)"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {}
    for i, path in enumerate(paths):
        png = work.path("gimp-%d.png" % i)
        try:
            image = Image.open(png)
            results[path] = (image.width, image.height, image.convert("RGBA").tobytes(), 255)
        except Exception as e:
            results[path] = RuntimeError("GIMP exported nothing: " + str(e))
    return results


# The decoders and the project each belongs to.
DECODERS = [
    ("Pillow", "Pillow", decode_pillow),
    ("stb_image", "stb", decode_stb),
    ("FFmpeg", "FFmpeg", decode_ffmpeg),
    ("ImageMagick", "ImageMagick", decode_imagemagick),
    ("GraphicsMagick", "GraphicsMagick", decode_graphicsmagick),
    ("Netpbm", "Netpbm", decode_netpbm),
    ("GIMP", "GIMP", None),  # decode_all_gimp
]
PROJECT_OF_DECODER = {name: project for name, project, _ in DECODERS}


def at_maxval(result, maxval):
    """The decoded picture with channels of the given maxval: 255, or 31 for 5-bit pictures, to
    which 8-bit channels are brought by their top five bits (that is each channel's 5-bit value
    whether a decoder widened it by x * 255 / 31, rounded or not, or by repeating its top bits)."""
    w, h, data, got = result
    if got == maxval:
        return w, h, data
    if got == 255 and maxval == 31:
        return w, h, bytes(v >> 3 for v in data)
    raise ValueError("gives channels of maxval %d for a picture of maxval %d" % (got, maxval))


def compare(a, b):
    """Number of differing channels and the largest difference, or None for another size."""
    if a[0] != b[0] or a[1] != b[1] or len(a[2]) != len(b[2]):
        return None
    diffs = [abs(x - y) for x, y in zip(a[2], b[2]) if x != y]
    return len(diffs), max(diffs, default=0)


def choose_expected(project, results):
    """The first decoded picture that decoders of at least two projects other than the encoder's
    agree on exactly, and the decoders that agree."""
    groups = []
    for name, result in results:
        if isinstance(result, Exception):
            continue
        for group in groups:
            if compare(group["picture"], result) == (0, 0):
                group["names"].append(name)
                break
        else:
            groups.append({"picture": result, "names": [name]})
    for group in groups:
        projects = {PROJECT_OF_DECODER[n] for n in group["names"]} - {project}
        if len(projects) >= 2:
            return group["picture"], group["names"]
    detail = "; ".join(", ".join(g["names"]) for g in groups)
    raise RuntimeError("no two independent decoders agree (groups: %s)" % detail)


def describe(fields):
    """The header in words."""
    kind = {1: "colour-mapped", 2: "true colour", 3: "grey"}.get(fields["type"] & 7, "?")
    words = [kind, "run-length" if fields["type"] & 8 else "raw", "%d bits" % fields["depth"]]
    if fields["map type"] == 1:
        words.append("%d-entry map of %d bits" % (fields["map length"], fields["map bits"]))
    d = int(fields["descriptor"], 16)
    words.append(("top" if d & 0x20 else "bottom") + "-" + ("right" if d & 0x10 else "left"))
    words.append("descriptor alpha bits %d" % (d & 15))
    if fields["id"]:
        words.append("%d-byte identification field" % fields["id"])
    return ", ".join(words)


def failure_text(error, tga):
    """What a decoder said when it failed: its first line of error output, if it gave one, with
    file names stripped of their folders."""
    text = str(error)
    if isinstance(error, subprocess.CalledProcessError):
        said = (error.stderr or b"").decode(errors="replace").strip()
        text = said or "exit status %d" % error.returncode
    text = (text.splitlines() or ["?"])[0]
    return text.replace(os.path.dirname(tga) + os.sep, "")[:80]


def settle(work, tga, project, how, must_show, gimp_result):
    """Decodes one file with every decoder and writes its .pam beside it (F.tga.pam); returns
    its line for DECODED.txt."""
    maxval = 31 if five_bit(tga) else 255
    results = []
    for decoder, _, decode in DECODERS:
        try:
            result = gimp_result if decode is None else decode(work, tga)
            if isinstance(result, Exception):
                raise result
            results.append((decoder, at_maxval(result, maxval)))
        except Exception as e:  # a refusal is recorded, not fatal
            results.append((decoder, e))
    expected, agree = choose_expected(project, results)
    w, h, rgba = expected
    fields = header_fields(tga)
    if (w, h) != (fields["width"], fields["height"]) or len(rgba) != w * h * 4:
        raise RuntimeError("%s: decoded size %d x %d" % (tga, w, h))
    if must_show is not None and rgba != must_show(work):
        raise RuntimeError("%s: the decoders agree on pixels other than the source's" % tga)
    write_pam(tga + ".pam", rgba, w, h, maxval=maxval)
    otherwise = []
    for decoder, result in results:
        if isinstance(result, Exception):
            text = "refuses or fails (%s)" % failure_text(result, tga)
        elif decoder in agree:
            continue
        else:
            c = compare(expected, result)
            if c is None:
                text = "another size"
            else:
                text = "%d of %d samples differ, by %d at most" % (c[0], len(rgba), c[1])
        otherwise.append("%s: %s" % (decoder, text))
    checked = " (checked against the source too)" if must_show else ""
    return " | ".join([os.path.basename(tga), describe(fields), "%s: %s" % (project, how),
                       ", ".join(agree) + checked, "; ".join(otherwise) or "-"])


def tool_versions():
    def first_line(args):
        try:
            out = subprocess.run(args, capture_output=True, text=True).stdout
            return out.strip().splitlines()[0]
        except Exception:
            return "?"
    import PIL
    return "; ".join([
        first_line([CONVERT, "-version"]).replace("Version: ", ""),
        first_line(["gm", "version"]),
        "Netpbm " + first_line(["dpkg-query", "-W", "-f=${Version}", "netpbm"]),
        first_line(["ffmpeg", "-version"]),
        "Pillow " + PIL.__version__,
        "stb " + first_line(["dpkg-query", "-W", "-f=${Version}", "libstb-dev"]),
        first_line(["gimp", "--version"]),
    ])


def main():
    if os.path.isdir(OUT):
        for name in os.listdir(OUT):
            os.remove(os.path.join(OUT, name))
    else:
        os.makedirs(OUT)
    lines = [
        "# file | kind | made by | read alike by | read otherwise by",
        "# Written by make_encoder_fixtures.py, which tells how the sources are made and how each",
        "# decoder is called. 'read alike by': the decoders that read exactly the pixels of the",
        "# file's .pam (F.tga.pam); at least two of them belong neither to the encoder's project",
        "# nor to each other's. Files with 5-bit channels (15/16-bit true colour or colour map)",
        "# have .pam files of maxval 31 and are compared on the top five bits of each channel:",
        "# decoders widen 5 bits to 8 differently (x * 255 / 31 rounded down: Pillow, stb_image,",
        "# ImageMagick; the top bits repeated: FFmpeg, GraphicsMagick, GIMP; Netpbm keeps 5 bits).",
        "# Tools: " + tool_versions(),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        work = Work(tmp)
        entries = []
        for name, project, make, must_show in ENCODERS:
            tga = os.path.join(OUT, name + ".tga")
            make(work, tga)
            entries.append((tga, project, make.how, must_show))
        gimp_results = decode_all_gimp(work, [e[0] for e in entries])
        for tga, project, how, must_show in entries:
            line = settle(work, tga, project, how, must_show, gimp_results[tga])
            lines.append(line)
            print(line)
    with open(os.path.join(OUT, "DECODED.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
