#!/usr/bin/python3
"""Regenerates the PNG test pictures in this folder, the pixels independent decoders read from
them (F.pam beside every picture F), variants.txt, and the damaged files in damaged/ with their
README.txt. Run it through make_fixtures.sh, which says what to install. The tests never run this;
they read the committed files.

Every picture is written by an encoder other than ours (ImageMagick, netpbm, Pillow, GIMP, vips,
optipng, pngcrush), or crafted here with Python's zlib and struct where no installed encoder
writes what a case needs (IDAT chunks of odd sizes and empty ones, chunks after the image data,
deflate streams with flushes, and every damaged file). variants.txt says which is which, and
for every picture its colour type, depth, interlacing, size, chunks, the filter of its rows and
the kinds of its deflate blocks, all read back from the file itself.

The pixels in F.pam come from a decoder other than the file's encoder: netpbm's pngtopam, or
ImageMagick for the files netpbm wrote and for RGB pictures with a colour key (pngtopam gives
those pixels alpha 255). variants.txt says which other decoders (ImageMagick, GraphicsMagick,
Pillow, vips, Qt) read the same pixels, and how the others differ.

Source pictures, by formula (x, y from the top-left corner, W the width, i = y W + x), where
s(i, k, b) = (k i + b) mod 65536, a 16-bit sample, and its 8-bit form is s >> 8:
  grey, d bits: s(i, 40503, 12345) >> (16 - d).
  rgb, 16 bits: red s(i, 40503, 12345), green s(i, 26003, 999), blue s(i, 52711, 30000);
    8 bits: each >> 8.
  alpha, 16 bits: 0 where i mod 7 = 3, 65535 where i mod 7 = 5, else s(i, 19937, 4321);
    8 bits: 0, 255, or s(i, 19937, 4321) >> 8.
  spots N: palette index k = (x + 3 y + floor(x y / 4)) mod N, colour k is red (37 k + 20) mod
    256, green (91 k + 200) mod 256, blue (173 k + 60) mod 256; where the picture has alpha
    (spots with alpha), colour k has alpha 0 for k = 0, 255 for k mod 3 = 1, else
    (37 k + 50) mod 256.
  colors: 17 x 15, red (53 i) mod 256, green (97 i + 31) mod 256, blue 255 - i (255 colours).
  Pictures with a colour key (tRNS of a grey or RGB picture), where some pixels equal the key,
  some differ from it only in the low byte of one sample, and some only in a high byte:
    grey8 key: 77 where i mod 4 = 0, 78 where i mod 4 = 1, else the grey formula (never 77 or 78);
    grey16 key, K = 0x4A20: K where i mod 4 = 0, K + 1 + i mod 90 where i mod 4 = 1, K + 0x100
      where i mod 4 = 2, else the grey formula;
    rgb8 key, K = (10, 200, 30): K where i mod 5 = 0, (10, 200, 31) where i mod 5 = 1, else rgb;
    rgb16 key, K = (0x1234, 0xABCD, 0x7F80): K where i mod 5 = 0, blue 0x7F81 + i mod 50 where
      i mod 5 = 1, red 0x1334 where i mod 5 = 2, green 0xABCE where i mod 5 = 3, else rgb.
  The formulas never hit a key by chance (the script checks it).

The expected pixels follow what our reader does: no gamma or colour-profile conversion, a
palette's tRNS gives alpha per entry (entries past its end are opaque), the tRNS key of a grey or
RGB picture makes the pixels equal to it (on all 16 bits of 16-bit samples) alpha 0, grey of
1, 2 or 4 bits becomes v * 255 / (2^d - 1), and a 16-bit sample v becomes
(v * 255 + 32767) / 65535 (integer division), which is v / 257 rounded. Each decoder's output is
brought to 8 bits that way from the deepest samples it gives: netpbm's pngtopam, ImageMagick,
GraphicsMagick and vips give the 16-bit (pngtopam also the 1, 2, 4-bit) samples, so the formulas
apply to them; Pillow and Qt give 8 bits themselves and are compared as they are.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
CONVERT = "/usr/bin/convert"  # a `convert` earlier on PATH may be something else
IDENTIFY = "/usr/bin/identify"
GM = "/usr/bin/gm"
# ImageMagick writes the time of the run (tIME, tEXt date:create and date:modify) unless told not
# to; the files must come out the same on every run.
IM = [CONVERT]
NO_DATE = ["-define", "png:exclude-chunk=date,tIME"]
A98_PROFILE = "/usr/share/color/icc/ghostscript/a98.icc"  # from Debian's libgs-common

work = tempfile.mkdtemp()


def run(args, stdin=None):
    return subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=True).stdout


def W(path):
    return os.path.join(work, path)


# ---------------------------------------------------------------------------------------------
# Source pictures

def s16(i, k, b):
    return (k * i + b) % 65536


def grey16(i):
    return s16(i, 40503, 12345)


def rgb16(i):
    return (s16(i, 40503, 12345), s16(i, 26003, 999), s16(i, 52711, 30000))


def alpha16(i):
    return 0 if i % 7 == 3 else 65535 if i % 7 == 5 else s16(i, 19937, 4321)


def grey_d(d):
    return lambda i, x, y: (grey16(i) >> (16 - d),)


def rgb(bits):
    return lambda i, x, y: rgb16(i) if bits == 16 else tuple(v >> 8 for v in rgb16(i))


def rgba(bits):
    def pixel(i, x, y):
        a = alpha16(i)
        if bits == 16:
            return rgb16(i) + (a,)
        return tuple(v >> 8 for v in rgb16(i)) + (0 if a == 0 else 255 if a == 65535 else a >> 8,)
    return pixel


def greya(bits):
    def pixel(i, x, y):
        g, a = grey16(i), alpha16(i)
        if bits == 16:
            return (g, a)
        return (g >> 8, 0 if a == 0 else 255 if a == 65535 else a >> 8)
    return pixel


def spot_index(n):
    return lambda x, y: (x + 3 * y + x * y // 4) % n


def spot_colour(k):
    return ((37 * k + 20) % 256, (91 * k + 200) % 256, (173 * k + 60) % 256)


def spot_alpha(k):
    return 0 if k == 0 else 255 if k % 3 == 1 else (37 * k + 50) % 256


def spots(n, with_alpha=False):
    def pixel(i, x, y):
        k = spot_index(n)(x, y)
        return spot_colour(k) + ((spot_alpha(k),) if with_alpha else ())
    return pixel


def colors(i, x, y):
    return ((53 * i) % 256, (97 * i + 31) % 256, 255 - i)


GREY8_KEY = 77
GREY16_KEY = 0x4A20
RGB8_KEY = (10, 200, 30)
RGB16_KEY = (0x1234, 0xABCD, 0x7F80)


def grey8_key(i, x, y):
    v = (GREY8_KEY, GREY8_KEY + 1)[i % 4] if i % 4 < 2 else grey16(i) >> 8
    assert i % 4 < 2 or v not in (GREY8_KEY, GREY8_KEY + 1)  # no key hit by chance
    return (v,)


def grey16_key(i, x, y):
    v = (GREY16_KEY, GREY16_KEY + 1 + i % 90, GREY16_KEY + 0x100, grey16(i))[i % 4]
    assert i % 4 < 3 or v != GREY16_KEY
    return (v,)


def rgb8_key(i, x, y):
    v = (RGB8_KEY, (10, 200, 31))[i % 5] if i % 5 < 2 else rgb(8)(i, x, y)
    assert i % 5 < 2 or v != RGB8_KEY
    return v


def rgb16_key(i, x, y):
    r, g, b = RGB16_KEY
    v = [RGB16_KEY, (r, g, 0x7F81 + i % 50), (0x1334, g, b), (r, 0xABCE, b)][i % 5] \
        if i % 5 < 4 else rgb16(i)
    assert i % 5 < 4 or v != RGB16_KEY
    return v


TUPLTYPES = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}


def samples(width, height, pixel):
    return [pixel(y * width + x, x, y) for y in range(height) for x in range(width)]


def write_netpbm(name, width, height, maxval, pixel):
    """A PGM, PPM or PAM source picture in the work folder; returns its path."""
    pixels = samples(width, height, pixel)
    depth = len(pixels[0])
    if depth == 1:
        head = b"P5\n%d %d\n%d\n" % (width, height, maxval)
    elif depth == 3:
        head = b"P6\n%d %d\n%d\n" % (width, height, maxval)
    else:
        head = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                % (width, height, depth, maxval, TUPLTYPES[depth].encode()))
    fmt = ">%dH" if maxval > 255 else "%dB"
    body = b"".join(struct.pack(fmt % depth, *p) for p in pixels)
    path = W(name)
    with open(path, "wb") as f:
        f.write(head + body)
    return path


def pillow_image(mode, width, height, pixel):
    from PIL import Image
    pixels = samples(width, height, pixel)
    if mode == "I;16":
        data = b"".join(struct.pack("<H", p[0]) for p in pixels)
    else:
        data = b"".join(bytes(p) for p in pixels)
    return Image.frombytes(mode, (width, height), data)


def pillow_palette(n, width, height, trns=None):
    """Pillow P picture of the spots n formula, with a palette of exactly n entries."""
    from PIL import Image
    im = Image.new("P", (width, height))
    im.putpalette([c for k in range(n) for c in spot_colour(k)])
    index = spot_index(n)
    im.putdata([index(x, y) for y in range(height) for x in range(width)])
    return im


# ---------------------------------------------------------------------------------------------
# Chunks

def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        out.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return out


def chunk(kind, body, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + body)
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc & 0xFFFFFFFF)


def assemble(chunk_list):
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunk(k, b) for k, b in chunk_list)


def read(name):
    with open(name, "rb") as f:
        return f.read()


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def ihdr(width, height, depth, colour_type, interlace=0):
    return struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)


def raw_rows(width, height, depth, channels, pixel):
    """Scan lines, each starting with filter byte 0, of a non-interlaced picture."""
    rows = []
    for y in range(height):
        bits = []
        for x in range(width):
            for v in pixel(y * width + x, x, y):
                bits.append(v)
        if depth == 16:
            row = b"".join(struct.pack(">H", v) for v in bits)
        elif depth == 8:
            row = bytes(bits)
        else:
            acc, n, row = 0, 0, bytearray()
            for v in bits:
                acc = (acc << depth) | v
                n += depth
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            if n:
                row.append(acc << (8 - n))
            row = bytes(row)
        rows.append(b"\x00" + row)
    return rows


# ---------------------------------------------------------------------------------------------
# The fixtures. Each entry: file, note, made by, expected from (a decoder key below).

FIXTURES = []
FILTERS = ["none", "sub", "up", "average", "paeth"]


def deflate_blocks(stream):
    """The types of the deflate blocks of a zlib stream, in order: stored, fixed or dynamic."""
    data, pos = stream[2:], 0  # bit position, after the 2-byte zlib header

    def bits(n):
        nonlocal pos
        v = 0
        for k in range(n):
            v |= ((data[pos >> 3] >> (pos & 7)) & 1) << k
            pos += 1
        return v

    def table(lengths):  # canonical Huffman code -> {(length, code): symbol}
        codes, code = {}, 0
        for length in range(1, 16):
            for symbol, l in enumerate(lengths):
                if l == length:
                    codes[(length, code)] = symbol
                    code += 1
            code <<= 1
        return codes

    def symbol(codes):
        code, length = 0, 0
        while True:
            code = (code << 1) | bits(1)
            length += 1
            if (length, code) in codes:
                return codes[(length, code)]

    extra_len = [0] * 8 + [1 + n // 4 for n in range(20)] + [0]
    extra_dist = [0, 0] + [n // 2 for n in range(28)]
    fixed = (table([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8), table([5] * 30))
    kinds = []
    while True:
        final, kind = bits(1), bits(2)
        kinds.append(("stored", "fixed", "dynamic", "reserved")[kind])
        if kind == 0:
            pos = (pos + 7) & ~7
            length = bits(16)
            bits(16)
            pos += 8 * length
        elif kind == 3:
            raise ValueError("reserved block type")
        else:
            if kind == 1:
                lit, dist = fixed
            else:
                hlit, hdist, hclen = bits(5) + 257, bits(5) + 1, bits(4) + 4
                order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
                cl = [0] * 19
                for n in range(hclen):
                    cl[order[n]] = bits(3)
                cl_codes, lengths = table(cl), []
                while len(lengths) < hlit + hdist:
                    sym = symbol(cl_codes)
                    if sym < 16:
                        lengths.append(sym)
                    elif sym == 16:
                        lengths += [lengths[-1]] * (3 + bits(2))
                    elif sym == 17:
                        lengths += [0] * (3 + bits(3))
                    else:
                        lengths += [0] * (11 + bits(7))
                lit, dist = table(lengths[:hlit]), table(lengths[hlit:])
            while True:
                sym = symbol(lit)
                if sym == 256:
                    break
                if sym > 256:
                    bits(extra_len[sym - 257])
                    bits(extra_dist[symbol(dist)])
        if final:
            return kinds


def fixture(name, note, made_by, expected_from="netpbm"):
    assert os.path.exists(name), name
    made_by = made_by.replace(work + "/", "").strip()
    FIXTURES.append((name, note, made_by, expected_from))


def im(src, name, *options, note="", expected_from="netpbm"):
    """ImageMagick; a last option ending in a colon (PNG8:) is the output format, else PNG:."""
    prefix = "PNG:"
    if options and options[-1].endswith(":"):
        options, prefix = options[:-1], options[-1]
    run(IM + [src] + NO_DATE + list(options) + [prefix + name])
    options = list(options) + ([prefix + name] if prefix != "PNG:" else [])
    fixture(name, note, "ImageMagick: convert " + " ".join(NO_DATE + list(options)), expected_from)


def netpbm(src, name, tool, *options, note="", expected_from="imagemagick"):
    write(name, run([tool] + list(options) + [src]))
    fixture(name, note, "netpbm: %s %s" % (tool, " ".join(options)), expected_from)


def pillow(image, name, note="", expected_from="netpbm", how="", **params):
    image.save(name, "PNG", **params)
    fixture(name, note, "Pillow: Image.save(%s)" % (how or ", ".join(
        "%s=%r" % kv for kv in sorted(params.items()))), expected_from)


def optipng(src, name, *options, note="", expected_from="netpbm"):
    if os.path.exists(name):
        os.remove(name)
    run(["optipng", "-quiet", "-strip", "all"] + list(options) + ["-out", name, src])
    fixture(name, note, "optipng %s, from %s" % (" ".join(options), os.path.basename(src)),
            expected_from)


def pngcrush(src, name, *options, note="", expected_from="netpbm"):
    run(["pngcrush", "-q", "-noreduce"] + list(options) + [src, name])
    fixture(name, note, "pngcrush -noreduce %s, from %s" % (" ".join(options),
                                                            os.path.basename(src)), expected_from)


def vips(src, name, *options, note="", expected_from="netpbm"):
    run(["vips", "pngsave", src, name] + list(options))
    fixture(name, note, "vips pngsave %s" % " ".join(options), expected_from)


def gimp(src, name, interlace, note="", expected_from="netpbm"):
    # file-png-save2: interlace, level 9, and no bKGD, gAMA, oFFs, pHYs, tIME, comment. Without
    # export-color-profile off, GIMP adds an sRGB profile made on the spot, with the time in it.
    out = os.path.join(HERE, name)
    gimprc = W("gimprc")
    write(gimprc, b"(export-color-profile no)\n")
    subprocess.run(["gimp", "-i", "-n", "--no-data", "--no-fonts", "--gimprc=" + gimprc, "-b",
                    '(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) '
                    '(file-png-save2 RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) '
                    '"%s" "%s" %d 9 0 0 0 0 0 0 0))' % (src, src, out, out, interlace),
                    "-b", "(gimp-quit 0)"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fixture(name, note, "GIMP: file-png-save2 (interlace %d, level 9, no bKGD, gAMA, oFFs, pHYs, "
            "tIME, comment), gimprc (export-color-profile no)" % interlace, expected_from)


for old in os.listdir("."):
    if old.endswith(".png") or old.endswith(".png.pam"):
        os.remove(old)

# Grey, 1, 2, 4, 8 and 16 bits.
gray1_src = write_netpbm("gray1.pgm", 13, 7, 1, grey_d(1))
netpbm(gray1_src, "gray1_netpbm.png", "pnmtopng", note="rows of 2 bytes, 3 bits of padding")
im(gray1_src, "gray1_im_interlaced.png", "-interlace", "PNG", "-define", "png:color-type=0",
   "-define", "png:bit-depth=1")
pillow(pillow_image("1", 1, 1, lambda i, x, y: (255,)), "gray1_1x1_pillow.png",
       how="mode 1, 1 x 1, white")
gray2_src = write_netpbm("gray2.pgm", 17, 15, 3, grey_d(2))
im(gray2_src, "gray2_im.png", "-define", "png:color-type=0", "-define", "png:bit-depth=2")
netpbm(gray2_src, "gray2_netpbm_interlaced.png", "pnmtopng", "-interlace")
pngcrush("gray2_im.png", "gray2_pngcrush_paeth.png", "-m", "1", "-f", "4", "-l", "9")
gray4_src = write_netpbm("gray4.pgm", 33, 5, 15, grey_d(4))
netpbm(gray4_src, "gray4_netpbm_paeth.png", "pnmtopng", "-paeth")
optipng("gray4_netpbm_paeth.png", "gray4_optipng_interlaced.png", "-o7", "-i1", "-nc", "-nb")
gray8_src = write_netpbm("gray8.pgm", 33, 5, 255, grey_d(8))
pillow(pillow_image("L", 33, 5, grey_d(8)), "gray8_pillow.png", how="mode L")
vips(gray8_src, "gray8_vips_interlaced.png", "--interlace", "--filter", "all")
gray16_src = write_netpbm("gray16.pgm", 13, 7, 65535, grey_d(16))
netpbm(gray16_src, "gray16_netpbm.png", "pnmtopng")
im(gray16_src, "gray16_im_interlaced.png", "-interlace", "PNG", "-depth", "16", "-define",
   "png:color-type=0", "-define", "png:bit-depth=16")
pillow(pillow_image("I;16", 11, 9, grey_d(16)), "gray16_pillow.png", how="mode I;16")

# RGB, 8 and 16 bits.
rgb8_src = write_netpbm("rgb8.ppm", 17, 15, 255, rgb(8))
pillow(pillow_image("RGB", 17, 15, rgb(8)), "rgb8_pillow.png", how="mode RGB")
gimp(rgb8_src, "rgb8_gimp_interlaced.png", 1)
rgb8_small_src = write_netpbm("rgb8_small.ppm", 13, 7, 255, rgb(8))
im(rgb8_small_src, "rgb8_im.png", "-define", "png:color-type=2")
# One filter on every row (ImageMagick's png:compression-filter did not give that here).
for f, what in enumerate(FILTERS):
    pngcrush("rgb8_im.png", "rgb8_pngcrush_%s.png" % what, "-m", "1", "-f", str(f), "-l", "9")
rgb16_src = write_netpbm("rgb16.ppm", 13, 7, 65535, rgb(16))
im(rgb16_src, "rgb16_im.png", "-depth", "16", "-define", "png:color-type=2", "-define",
   "png:bit-depth=16")
netpbm(rgb16_src, "rgb16_netpbm_interlaced.png", "pnmtopng", "-interlace")
rgb8_tall_src = write_netpbm("rgb8_tall.ppm", 1, 17, 255, rgb(8))
netpbm(rgb8_tall_src, "rgb8_1x17_netpbm_interlaced.png", "pnmtopng", "-force", "-interlace",
       note="width 1: passes 2, 4 and 6 are empty")

# Palette, 1, 2, 4 and 8 bits.
pillow(pillow_palette(2, 13, 7), "palette1_pillow.png", how="mode P, 2 palette entries")
spots2_src = write_netpbm("spots2.ppm", 13, 7, 255, spots(2))
netpbm(spots2_src, "palette1_netpbm_interlaced.png", "pnmtopng", "-interlace")
spots4_src = write_netpbm("spots4.ppm", 21, 7, 255, spots(4))
netpbm(spots4_src, "palette2_netpbm.png", "pnmtopng")
im(spots4_src, "palette2_im_interlaced.png", "-interlace", "PNG", "-define", "png:bit-depth=2",
   "PNG8:")
spots16_src = write_netpbm("spots16.ppm", 33, 5, 255, spots(16))
im(spots16_src, "palette4_im.png", "-define", "png:bit-depth=4", "PNG8:",
   note="odd width, rows of 17 bytes")
pillow(pillow_palette(16, 15, 9), "palette4_pillow.png", how="mode P, 16 palette entries")
optipng("palette4_pillow.png", "palette4_optipng_interlaced.png", "-o7", "-i1", "-nc", "-nb")
pngcrush("palette4_pillow.png", "palette4_pngcrush_up.png", "-m", "1", "-f", "2", "-l", "9")
colors_src = write_netpbm("colors.ppm", 17, 15, 255, colors)
im(colors_src, "palette8_im.png", "-define", "png:color-type=3", "-define", "png:bit-depth=8",
   note="255 colours")
netpbm(colors_src, "palette8_netpbm_interlaced.png", "pnmtopng", "-interlace", note="255 colours")
spots40_src = write_netpbm("spots40.ppm", 19, 11, 255, spots(40))
vips(spots40_src, "palette8_vips.png", "--palette", "--dither", "0", "--effort", "10",
     note="40 colours")
one_src = write_netpbm("one.ppm", 1, 1, 255, lambda i, x, y: (200, 30, 90))
netpbm(one_src, "palette_1x1_netpbm.png", "pnmtopng")

# Palettes with tRNS.
pillow(pillow_palette(12, 15, 9), "palette4_trns_pillow.png",
       how="mode P, 12 palette entries, transparency=bytes of 5 entries",
       note="tRNS of 5 entries for 12 colours",
       transparency=bytes(spot_alpha(k) for k in range(5)))
spots40a_src = write_netpbm("spots40a.pam", 19, 11, 255, spots(40, with_alpha=True))
im(spots40a_src, "palette8_trns_im_interlaced.png", "-interlace", "PNG", "-type", "PaletteAlpha",
   note="40 colours, tRNS of 27 entries")
netpbm(spots4_src, "palette2_trns_netpbm.png", "pnmtopng",
       "-transparent=rgb:%02x/%02x/%02x" % spot_colour(2))

# Grey and RGB with a colour key.
pillow(pillow_image("L", 13, 7, grey8_key), "gray8_key_pillow.png",
       how="mode L, transparency=%d" % GREY8_KEY, transparency=GREY8_KEY)
netpbm(gray2_src, "gray2_key_netpbm_interlaced.png", "pnmtopng", "-interlace",
       "-transparent=rgb:55/55/55", note="key grey 1 of 0 to 3")
gray16k_src = write_netpbm("gray16_key.pgm", 11, 5, 65535, grey16_key)
netpbm(gray16k_src, "gray16_key_netpbm.png", "pnmtopng",
       "-transparent=rgb:%04x/%04x/%04x" % ((GREY16_KEY,) * 3),
       note="key 0x4A20; pixels 0x4A21 to 0x4A7A stay opaque")
pillow(pillow_image("RGB", 13, 7, rgb8_key), "rgb8_key_pillow.png", expected_from="imagemagick",
       how="mode RGB, transparency=%r" % (RGB8_KEY,), transparency=RGB8_KEY)
rgb8k_src = write_netpbm("rgb8_key.ppm", 13, 7, 255, rgb8_key)
netpbm(rgb8k_src, "rgb8_key_netpbm_interlaced.png", "pnmtopng", "-force", "-interlace",
       "-transparent=rgb:%02x/%02x/%02x" % RGB8_KEY)
rgb16k_src = write_netpbm("rgb16_key.ppm", 11, 5, 65535, rgb16_key)
netpbm(rgb16k_src, "rgb16_key_netpbm.png", "pnmtopng",
       "-transparent=rgb:%04x/%04x/%04x" % RGB16_KEY,
       note="key 1234 ABCD 7F80; pixels that differ only in a low byte stay opaque")

# Grey and alpha, 8 and 16 bits.
pillow(pillow_image("LA", 13, 7, greya(8)), "graya8_pillow.png", how="mode LA")
greya8_src = write_netpbm("greya8.pam", 13, 7, 255, greya(8))
im(greya8_src, "graya8_im_interlaced.png", "-interlace", "PNG", "-define", "png:color-type=4",
   "-define", "png:bit-depth=8")
greya8_wide_src = write_netpbm("greya8_wide.pam", 33, 1, 255, greya(8))
im(greya8_wide_src, "graya8_33x1_im_interlaced.png", "-interlace", "PNG", "-define",
   "png:color-type=4", "-define", "png:bit-depth=8", note="height 1: only passes 1, 2, 4, 6")
greya16_src = write_netpbm("greya16.pam", 13, 7, 65535, greya(16))
netpbm(greya16_src, "graya16_netpbm.png", "pamtopng")
im(greya16_src, "graya16_im_interlaced.png", "-interlace", "PNG", "-depth", "16", "-define",
   "png:color-type=4", "-define", "png:bit-depth=16")
pngcrush("graya16_netpbm.png", "graya16_pngcrush_average.png", "-m", "1", "-f", "3", "-l", "9")

# RGB and alpha, 8 and 16 bits.
pillow(pillow_image("RGBA", 17, 15, rgba(8)), "rgba8_pillow.png", how="mode RGBA")
optipng("rgba8_pillow.png", "rgba8_optipng_interlaced.png", "-o7", "-i1", "-nc", "-nb")
rgba16_src = write_netpbm("rgba16.pam", 13, 7, 65535, rgba(16))
im(rgba16_src, "rgba16_im.png", "-depth", "16", "-define", "png:color-type=6", "-define",
   "png:bit-depth=16")
netpbm(rgba16_src, "rgba16_netpbm_interlaced.png", "pamtopng", "-interlace")
pngcrush("rgba16_im.png", "rgba16_pngcrush_sub_idat40.png", "-m", "1", "-f", "1", "-l", "9",
         "-max", "40", note="IDAT chunks of at most 40 bytes")
rgba16_one_src = write_netpbm("rgba16_one.pam", 1, 1, 65535,
                          lambda i, x, y: (0x01FF, 0x10F0, 0x40D0, 0x20B0))
im(rgba16_one_src, "rgba16_1x1_im_interlaced.png", "-interlace", "PNG", "-depth", "16", "-define",
   "png:color-type=6", "-define", "png:bit-depth=16",
   note="samples 01FF 10F0 40D0 20B0: rounded 2 17 65 33, high bytes 1 16 64 32")

# gAMA, sRGB and iCCP: the stored samples count, not what a colour-managed reader would show.
netpbm(rgb8_small_src, "rgb8_gamma10_netpbm.png", "pnmtopng", "-force", "-gamma=1.0",
       note="gAMA 1.0")
from PIL import PngImagePlugin, ImageCms
info = PngImagePlugin.PngInfo()
info.add(b"gAMA", struct.pack(">I", 30000))
pillow(pillow_image("RGB", 13, 7, rgb(8)), "rgb8_gamma03_pillow.png", note="gAMA 0.3",
       how="mode RGB, pnginfo with a gAMA chunk of 0.3", pnginfo=info)
netpbm(gray16_src, "gray16_gamma03_netpbm.png", "pnmtopng", "-gamma=0.3", note="gAMA 0.3")
netpbm(rgb8_small_src, "rgb8_srgb_netpbm.png", "pnmtopng", "-force", "-srgbintent=perceptual",
       note="sRGB chunk")
profile = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
profile[24:36] = struct.pack(">6H", 2020, 1, 1, 0, 0, 0)  # the date it was made, fixed
pillow(pillow_image("RGBA", 13, 7, rgba(8)), "rgba8_iccp_pillow.png",
       how="mode RGBA, icc_profile=an sRGB profile from ImageCms.createProfile",
       note="iCCP (sRGB made by lcms)", icc_profile=bytes(profile))
vips(rgb8_small_src, "rgb8_iccp_vips.png", "--profile", A98_PROFILE,
     note="iCCP (Adobe RGB 1998, from Debian's libgs-common)")

# Animated: the reader gives the default image, the one in IDAT.
frames = [pillow_image("RGBA", 13, 7, lambda i, x, y, f=f: (
    (60 * f + 5 * x) % 256, (200 - 40 * f + 9 * y) % 256, (31 * f + x * y) % 256,
    255 if (x + y + f) % 4 else 100)) for f in range(3)]
for f in range(1, 3):  # change only a part, so that later frames are smaller than the picture
    keep = frames[0].copy()
    keep.paste(frames[f].crop((2, 1, 9, 5)), (2, 1))
    frames[f] = keep
pillow(frames[0], "apng_pillow.png", how="save_all=True with 2 more frames, duration=100, loop=0",
       note="APNG of 3 frames, the first one in IDAT", save_all=True, append_images=frames[1:],
       duration=100, loop=0)
pillow(frames[2], "apng_default_hidden_pillow.png",
       how="save_all=True, default_image=True, with 2 more frames",
       note="APNG whose IDAT image is not a frame of the animation", save_all=True,
       append_images=frames[:2], duration=100, loop=0, default_image=True)

# Text, time and other chunks, before and after the image data.
text = W("text.txt")
write(text, b"Title Eleven by five\nAuthor brisel fixtures\n")
ztext = W("ztext.txt")
write(ztext, b"Comment " + b"compressed text " * 8 + b"\n")
netpbm(gray8_src, "gray8_text_netpbm.png", "pnmtopng", "-text=" + text,
       "-modtime=2020-02-03 04:05:06", "-size=2835 2835 1", note="tEXt, tIME and pHYs before IDAT")
netpbm(rgb16_src, "rgb16_ztxt_netpbm.png", "pnmtopng", "-ztxt=" + ztext, note="zTXt before IDAT")
pngcrush("rgb8_pillow.png", "rgb8_text_after_pngcrush.png", "-text", "a", "Comment",
         "written-after-the-image-data", "-ztxt", "a", "Description", "compressed-" * 10,
         note="tEXt and zTXt after IDAT")
run(IM + [rgb8_small_src, "-define", "png:exclude-chunk=tIME", "-set", "date:create",
          "2020-01-01T00:00:00+00:00", "-set", "date:modify", "2020-01-01T00:00:00+00:00",
          "-define", "png:color-type=2", "PNG:rgb8_im_dates.png"])
fixture("rgb8_im_dates.png", "gAMA, cHRM, bKGD before IDAT, tEXt after",
        "ImageMagick: convert -define png:exclude-chunk=tIME -set date:create ... -set "
        "date:modify ... -define png:color-type=2")

# Crafted: chunk layouts and deflate streams no installed encoder writes.
def craft_split(src, name, sizes, note):
    """The picture of src with its image data cut into IDAT chunks of the given sizes (0 gives an
    empty IDAT; the last chunk takes what is left) and every other chunk kept."""
    chunk_list = chunks(read(src))
    data = b"".join(body for kind, body in chunk_list if kind == b"IDAT")
    first = next(n for n, (kind, _) in enumerate(chunk_list) if kind == b"IDAT")
    pieces, pos = [], 0
    for size in sizes:
        pieces.append((b"IDAT", data[pos:pos + size]))
        pos += size
    assert pos < len(data)
    pieces.append((b"IDAT", data[pos:]))
    rest = [p for p in chunk_list if p[0] != b"IDAT"]
    write(name, assemble(rest[:first] + pieces + rest[first:]))
    fixture(name, note, "crafted here: the image data of %s cut into %d IDAT chunks" % (
        src, len(pieces)))


craft_split("rgb8_im.png", "rgb8_idat_split.png", [0, 1, 1, 2, 0, 5, 64, 0, 40, 3],
            note="IDAT chunks of 0, 1, 1, 2, 0, 5, 64, 0, 40, 3 bytes and the rest")
craft_split("palette4_optipng_interlaced.png", "palette4_interlaced_idat_split.png",
            [2, 0, 7, 7, 7], note="IDAT chunks of 2, 0, 7, 7, 7 bytes and the rest")


def craft(name, width, height, depth, colour_type, pixel, before=(), after=(), compress=None,
          note="", how=""):
    rows = raw_rows(width, height, depth, {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type], pixel)
    data = compress(rows) if compress else zlib.compress(b"".join(rows), 9)
    chunk_list = [(b"IHDR", ihdr(width, height, depth, colour_type))] + list(before) + \
        [(b"IDAT", data)] + list(after) + [(b"IEND", b"")]
    write(name, assemble(chunk_list))
    fixture(name, note, "crafted here with Python's zlib: " + how)


def itxt(keyword, text):
    return keyword + b"\x00\x00\x00en\x00" + keyword + b"\x00" + text


def ztxt(keyword, text):
    return keyword + b"\x00\x00" + zlib.compress(text)


def time_chunk(*when):
    return struct.pack(">HBBBBB", *when)


craft("rgba8_chunks_after_idat.png", 11, 5, 8, 6, rgba(8),
      before=[(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)), (b"prVt", b"private, skip me"),
              (b"tEXt", b"Software\x00crafted")],
      after=[(b"tEXt", b"Comment\x00after the image data"),
             (b"zTXt", ztxt(b"Description", b"compressed, after the image data")),
             (b"iTXt", itxt(b"Title", b"international text")),
             (b"tIME", time_chunk(2021, 6, 7, 8, 9, 10)), (b"prVt", b"another private chunk")],
      note="pHYs, a private chunk prVt and tEXt before IDAT; tEXt, zTXt, iTXt, tIME, prVt after",
      how="one IDAT, filter none")


def stripes(i, x, y):
    return (16 * ((x // 3 + y) % 16),)


def fixed_huffman(rows):
    c = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_FIXED)
    return c.compress(b"".join(rows)) + c.flush()


def flush_per_row(rows):
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    out = b""
    for n, row in enumerate(rows):
        out += c.compress(row) + c.flush(zlib.Z_FULL_FLUSH if n % 2 else zlib.Z_SYNC_FLUSH)
    return out + c.flush()


def stored_small_window(rows):
    c = zlib.compressobj(0, zlib.DEFLATED, 9)
    return c.compress(b"".join(rows)) + c.flush()


craft("gray8_fixed_huffman.png", 13, 7, 8, 0, stripes, compress=fixed_huffman,
      note="deflate with fixed Huffman codes", how="strategy Z_FIXED")
craft("rgba8_flush_per_row.png", 9, 7, 8, 6, rgba(8), compress=flush_per_row,
      note="a sync or full flush after every row (empty stored blocks between)",
      how="Z_SYNC_FLUSH and Z_FULL_FLUSH after each row in turn")
craft("rgb16_stored.png", 7, 5, 16, 2, rgb(16), compress=stored_small_window,
      note="stored deflate blocks, 512-byte window in the zlib header", how="level 0, wbits 9")
netpbm(rgb8_small_src, "rgb8_netpbm_level0.png", "pnmtopng", "-force", "-compression=0",
       note="zlib level 0")
pillow(pillow_image("RGB", 33, 5, spots(16)), "rgb8_spots_pillow.png", how="mode RGB",
       note="the spots 16 picture, which deflate can shrink")
pngcrush("rgb8_spots_pillow.png", "rgb8_pngcrush_huffman_only.png", "-m", "1", "-f", "5", "-l",
         "9", "-z", "2", note="zlib strategy Huffman only")
pngcrush("rgb8_spots_pillow.png", "rgb8_pngcrush_rle_window512.png", "-m", "1", "-f", "5", "-l",
         "9", "-z", "3", "-w", "512", note="zlib strategy run-length, 512-byte window")

# ---------------------------------------------------------------------------------------------
# Decoders: each returns (width, height) and a list of (red, green, blue, alpha) in 8 bits, after
# the formulas above; and the samples as they came where they were deeper than 8 bits.

def parse_pam(data):
    """PAM, PGM or PPM (binary) -> width, height, depth, maxval, list of tuples."""
    if data[:2] == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        head = dict(line.split(None, 1) for line in data[3:end - 7].decode("latin-1").split("\n")
                    if line and not line.startswith("#"))  # ImageMagick puts text in comments
        width, height = int(head["WIDTH"]), int(head["HEIGHT"])
        depth, maxval = int(head["DEPTH"]), int(head["MAXVAL"])
    else:
        m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        width, height, maxval = int(m.group(2)), int(m.group(3)), int(m.group(4))
        depth = 1 if m.group(1) == b"5" else 3
        end = m.end()
    n = width * height * depth
    if maxval > 255:
        values = struct.unpack(">%dH" % n, data[end:end + 2 * n])
    else:
        values = data[end:end + n]
    pixels = [tuple(values[i:i + depth]) for i in range(0, n, depth)]
    return width, height, depth, maxval, pixels


def to8(v, maxval):
    if maxval == 255:
        return v
    if maxval == 65535:
        return (v * 255 + 32767) // 65535
    return v * 255 // maxval


def rgba_of(depth, maxval, p):
    if depth == 1:
        return (p[0], p[0], p[0], maxval)
    if depth == 2:
        return (p[0], p[0], p[0], p[1])
    if depth == 3:
        return p + (maxval,)
    return p


def from_pam(data):
    width, height, depth, maxval, pixels = parse_pam(data)
    deep = [rgba_of(depth, maxval, p) for p in pixels]
    return (width, height), [tuple(to8(v, maxval) for v in p) for p in deep], (maxval, deep)


def dec_netpbm(path):
    return from_pam(run(["pngtopam", "-alphapam", path]))


def dec_imagemagick(path):
    return from_pam(run([CONVERT, path + "[0]", "-depth", "16", "PAM:-"]))


def dec_graphicsmagick(path):
    # GraphicsMagick's PAM of a 1-bit picture packs 8 pixels a byte, so take raw RGBA instead.
    size = run([GM, "identify", "-format", "%w %h\n", path + "[0]"]).split()[:2]
    width, height = int(size[0]), int(size[1])
    data = run([GM, "convert", path + "[0]", "-depth", "16", "-endian", "MSB", "RGBA:-"])
    values = struct.unpack(">%dH" % (4 * width * height), data[:8 * width * height])
    deep = [tuple(values[i:i + 4]) for i in range(0, len(values), 4)]
    return (width, height), [tuple(to8(v, 65535) for v in p) for p in deep], (65535, deep)


def dec_pillow(path):
    from PIL import Image
    with Image.open(path) as image:
        data = image.convert("RGBA").tobytes()
        size = image.size
    return size, [tuple(data[i:i + 4]) for i in range(0, len(data), 4)], None


def dec_vips(path):
    raw = W("vips.raw")
    # vips goes on after a damaged row with a warning and exit 0: count that as a refusal.
    done = subprocess.run(["vips", "rawsave", path + "[fail]", raw], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    if b"error" in done.stderr.lower():
        raise ValueError(done.stderr.decode())
    head = [int(run(["vipsheader", "-f", f, path])) for f in ("width", "height", "bands")]
    fmt = run(["vipsheader", "-f", "format", path]).decode().strip()
    width, height, bands = head
    data = read(raw)
    if fmt.endswith("UCHAR)"):
        values, maxval = data, 255
    elif fmt.endswith("USHORT)"):
        values, maxval = struct.unpack("=%dH" % (len(data) // 2), data), 65535
    else:
        raise ValueError("format " + fmt)
    pixels = [rgba_of(bands, maxval, tuple(values[i:i + bands]))
              for i in range(0, width * height * bands, bands)]
    # vips gives 16-bit samples; bring them to 8 bits the same way.
    return (width, height), [tuple(to8(v, maxval) for v in p) for p in pixels], (maxval, pixels)


def dec_qt(path):
    from PyQt5.QtGui import QImage
    image = QImage(path)
    if image.isNull():
        raise ValueError("cannot read")
    image = image.convertToFormat(QImage.Format_RGBA8888)
    width, height, stride = image.width(), image.height(), image.bytesPerLine()
    bits = image.constBits()
    bits.setsize(stride * height)
    data = bytes(bits)
    rows = [data[y * stride:y * stride + 4 * width] for y in range(height)]
    return (width, height), [tuple(r[i:i + 4]) for r in rows for i in range(0, 4 * width, 4)], None


DECODERS = [
    ("netpbm", "netpbm pngtopam", dec_netpbm),
    ("imagemagick", "ImageMagick", dec_imagemagick),
    ("graphicsmagick", "GraphicsMagick", dec_graphicsmagick),
    ("pillow", "Pillow", dec_pillow),
    ("vips", "vips", dec_vips),
    ("qt", "Qt", dec_qt),
]
LABEL = dict((key, label) for key, label, _ in DECODERS)


def how_they_differ(expected, other):
    (size, mine, deep), (other_size, theirs, _) = expected, other
    if size != other_size:
        return "reads %d x %d" % other_size
    n = len(mine)
    if deep and deep[0] == 65535:
        high = [tuple(v >> 8 for v in p) for p in deep[1]]
        if high == theirs:
            return "takes the high byte of 16-bit samples: %d of %d pixels differ" % (
                sum(a != b for a, b in zip(mine, theirs)), n)
        clipped = [tuple(min(v, 255) for v in p[:3]) for p in deep[1]]
        if clipped == [p[:3] for p in theirs]:
            return "takes min(v, 255) of 16-bit grey v: %d of %d pixels differ" % (
                sum(a[:3] != b[:3] for a, b in zip(mine, theirs)), n)
    colour = [i for i in range(n) if mine[i][:3] != theirs[i][:3]]
    alpha = [i for i in range(n) if mine[i][3] != theirs[i][3]]
    said = []
    if alpha:
        if all(mine[i][3] == 0 and theirs[i][3] == 255 for i in alpha):
            said.append("%d pixels of alpha 0 read as opaque" % len(alpha))
        elif all(theirs[i][3] == 0 and mine[i][3] == 255 for i in alpha):
            said.append("%d opaque pixels read as alpha 0" % len(alpha))
        else:
            said.append("alpha differs in %d pixels (by up to %d)" % (
                len(alpha), max(abs(mine[i][3] - theirs[i][3]) for i in alpha)))
    if colour:
        worst = max(max(abs(a - b) for a, b in zip(mine[i][:3], theirs[i][:3])) for i in colour)
        if all(theirs[i][3] == 0 for i in colour):
            black = all(theirs[i][:3] == (0, 0, 0) for i in colour)
            said.append("%d pixels of alpha 0 read with colour %s" % (
                len(colour), "black" if black else "changed"))
        else:
            said.append("colour differs in %d pixels (by up to %d)" % (len(colour), worst))
    return "; ".join(said) + ", of %d pixels" % n


def describe(path):
    """Colour type, depth and interlacing; and a summary of the chunks and row filters."""
    chunk_list = chunks(read(path))
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", chunk_list[0][1])
    names = []
    for kind, _ in chunk_list:
        kind = kind.decode()
        if names and names[-1][0] == kind:
            names[-1][1] += 1
        else:
            names.append([kind, 1])
    listed = " ".join(k if n == 1 else "%s x%d" % (k, n) for k, n in names)
    # The filter byte of every row of every pass.
    data = zlib.decompress(b"".join(body for kind, body in chunk_list if kind == b"IDAT"))
    bits = depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    passes = [(0, 0, 1, 1)] if not interlace else [
        (0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
        (0, 1, 1, 2)]
    pos, used = 0, {}
    for x0, y0, dx, dy in passes:
        pw, ph = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        if pw <= 0 or ph <= 0:
            continue
        for _ in range(ph):
            used[data[pos]] = used.get(data[pos], 0) + 1
            pos += 1 + (pw * bits + 7) // 8
    assert pos == len(data), path
    filters = ", ".join("%s %d" % (FILTERS[f], used[f]) for f in sorted(used))
    blocks = []
    for kind in deflate_blocks(b"".join(body for kind, body in chunk_list if kind == b"IDAT")):
        if blocks and blocks[-1][0] == kind:
            blocks[-1][1] += 1
        else:
            blocks.append([kind, 1])
    blocks = " ".join(k if n == 1 else "%s x%d" % (k, n) for k, n in blocks)
    kinds = {0: "grey", 2: "RGB", 3: "palette", 4: "grey+alpha", 6: "RGBA"}
    return (colour_type, depth, interlace), set(used), \
        "%s %d-bit%s, %d x %d; %s; rows: %s; deflate blocks: %s" % (
            kinds[colour_type], depth, ", Adam7" if interlace else "", width, height, listed,
            filters, blocks)


os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
lines = [
    "# file | variant | made by | expected from | also agree | disagree",
    "# Written by make_fixtures.py (through make_fixtures.sh). F.pam holds the pixels that the",
    "# decoder in the fourth column reads from F, brought to 8 bits as our reader does: 16-bit",
    "# samples v as (v * 255 + 32767) / 65535, grey of 1, 2, 4 bits as v * 255 / (2^d - 1). The",
    "# other decoders are compared the same way (netpbm, ImageMagick, GraphicsMagick and vips give",
    "# 16-bit samples; Pillow and Qt give 8 bits of their own). No decoder here applied gAMA,",
    "# sRGB or iCCP to the samples unless a line says so.",
]
covered = set()
filters_seen = {}
failed = []


def filter_class(kind):
    """Filters work on whole bytes; what differs is the distance to the byte on the left."""
    colour_type, depth, _ = kind
    return "bytes per pixel %s" % max(1, depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type] // 8)

for name, note, made_by, expected_from in FIXTURES:
    check = subprocess.run(["pngcheck", "-q", name], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    if check.returncode != 0:
        failed.append("%s: pngcheck: %s" % (name, check.stdout.decode().strip()))
    kind, filters, variant = describe(name)
    covered.add(kind)
    filters_seen.setdefault(filter_class(kind), set()).update(filters)
    results = {}
    for key, label, decode in DECODERS:
        try:
            results[key] = decode(name)
        except Exception as e:  # noqa: BLE001 - a decoder that refuses is reported, not fatal
            results[key] = None
    expected = results[expected_from]
    if expected is None:
        sys.exit("%s: %s cannot read it" % (name, expected_from))
    (width, height), pixels, _ = expected
    write(name + ".pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"
          b"ENDHDR\n" % (width, height) + b"".join(bytes(p) for p in pixels))
    agree, disagree = [], []
    for key, label, _ in DECODERS:
        if key == expected_from:
            continue
        if results[key] is None:
            disagree.append(label + " (cannot read)")
        elif results[key][:2] == expected[:2]:
            agree.append(label)
        else:
            disagree.append("%s (%s)" % (label, how_they_differ(expected, results[key])))
    lines.append(" | ".join([name, variant + ("; " + note if note else ""), made_by,
                             LABEL[expected_from], ", ".join(agree) or "none",
                             ", ".join(disagree) or "none"]))
write("variants.txt", ("\n".join(lines) + "\n").encode())

# Every colour type and depth, both without and with interlacing.
for colour_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)),
                            (6, (8, 16))):
    for depth in depths:
        for interlace in (0, 1):
            if (colour_type, depth, interlace) not in covered:
                failed.append("no fixture of colour type %d, depth %d, interlace %d" % (
                    colour_type, depth, interlace))

# ---------------------------------------------------------------------------------------------
# Damaged files, each from a valid picture above (or crafted from scratch where said), with no
# .pam: the reader must refuse them (or, where README.txt says so, may accept them).

DAMAGED = []
os.makedirs("damaged", exist_ok=True)
for old in os.listdir("damaged"):
    os.remove(os.path.join("damaged", old))


def damaged(name, data, what):
    write(os.path.join("damaged", name), data)
    DAMAGED.append((name, what))


def bad_crc(chunk_list, index):
    """The file of chunk_list with the CRC of chunk number index wrong (its data untouched)."""
    out = b"\x89PNG\r\n\x1a\n"
    for n, (kind, body) in enumerate(chunk_list):
        crc = zlib.crc32(kind + body)
        out += chunk(kind, body, crc ^ 0x00010000 if n == index else crc)
    return out


def first(chunk_list, kind, after=0):
    return next(n for n, (k, _) in enumerate(chunk_list) if k == kind and n >= after)


pal = chunks(read("palette2_netpbm.png"))  # IHDR PLTE IDAT IEND, 21 x 7, 2 bits
texts = chunks(read("rgba8_chunks_after_idat.png"))  # tEXt before and after IDAT
grey = chunks(read("gray8_fixed_huffman.png"))  # 13 x 7 grey, one IDAT
grey_bytes = read("gray8_fixed_huffman.png")

damaged("bad_signature.png", grey_bytes.replace(b"\r\n", b"\n", 1),
        "the signature's CR LF turned into LF (as a text-mode copy does): 7 bytes, not 8; "
        "from gray8_fixed_huffman.png")
damaged("crc_ihdr.png", bad_crc(pal, 0), "wrong CRC of IHDR; from palette2_netpbm.png")
damaged("crc_plte.png", bad_crc(pal, first(pal, b"PLTE")),
        "wrong CRC of PLTE; from palette2_netpbm.png")
damaged("crc_idat.png", bad_crc(pal, first(pal, b"IDAT")),
        "wrong CRC of IDAT (its data intact); from palette2_netpbm.png")
damaged("crc_iend.png", bad_crc(pal, first(pal, b"IEND")),
        "wrong CRC of IEND, after all the image data; from palette2_netpbm.png")
damaged("crc_text_before_idat.png", bad_crc(texts, first(texts, b"tEXt")),
        "wrong CRC of an ancillary chunk only, the tEXt before IDAT (a reader may skip it and "
        "accept the picture); from rgba8_chunks_after_idat.png")
damaged("crc_text_after_idat.png", bad_crc(texts, first(texts, b"tEXt", first(texts, b"IDAT"))),
        "wrong CRC of the tEXt after all the image data (a reader may accept the picture); "
        "from rgba8_chunks_after_idat.png")

# Cut inside the IDAT data: the file ends 20 bytes into it.
idat_at = grey_bytes.index(b"IDAT") + 4
damaged("truncated_in_idat.png", grey_bytes[:idat_at + 20],
        "the file ends 20 bytes into the IDAT data (of %d); from gray8_fixed_huffman.png"
        % len(grey[first(grey, b"IDAT")][1]))


def replace_idat(chunk_list, data):
    n = first(chunk_list, b"IDAT")
    return assemble(chunk_list[:n] + [(b"IDAT", data)] + chunk_list[n + 1:])


idat = grey[first(grey, b"IDAT")][1]
# The first deflate block's type (bits 1 and 2 of the byte after the 2-byte zlib header) set to
# 3, which no block has.
broken = bytearray(idat)
broken[2] |= 0x06
damaged("zlib_bad_block_type.png", replace_idat(grey, bytes(broken)),
        "deflate block type 3 (reserved) in the first block; IDAT CRC right; "
        "from gray8_fixed_huffman.png")
# One byte in the middle of the deflate data changed, at the first place where that makes zlib
# fail on the data itself (not only on the Adler-32 check at the end).
assert deflate_blocks(idat) == ["fixed"]
for pos in list(range(len(idat) // 2, len(idat) - 4)) + list(range(3, len(idat) // 2)):
    broken = bytearray(idat)
    broken[pos] ^= 0xFF
    try:
        zlib.decompress(bytes(broken))
    except zlib.error as e:
        if "incorrect data check" not in str(e):
            zlib_error = str(e).split(": ", 1)[-1]
            break
damaged("zlib_bad_data.png", replace_idat(grey, bytes(broken)),
        "byte %d of %d of the deflate data inverted, IDAT CRC right (Python's zlib: %s); "
        "from gray8_fixed_huffman.png" % (pos, len(idat), zlib_error))
broken = bytearray(idat)
broken[-1] ^= 0x01
damaged("zlib_bad_adler.png", replace_idat(grey, bytes(broken)),
        "only the Adler-32 of the zlib stream is wrong, the pixels are whole, IDAT CRC right "
        "(a reader that does not check it accepts the picture); from gray8_fixed_huffman.png")
rows = raw_rows(13, 7, 8, 1, grey_d(8))
damaged("zlib_short.png", replace_idat(grey, zlib.compress(b"".join(rows[:4]), 9)),
        "a whole, valid zlib stream of 4 rows of the 7 the header says; CRCs right; "
        "crafted with the pixels of gray8_fixed_huffman.png")
damaged("bad_filter_type.png", replace_idat(grey, zlib.compress(
    b"".join(rows[:3] + [b"\x05" + rows[3][1:]] + rows[4:]), 9)),
    "row 3 has filter type 5 (there are 0 to 4); zlib and CRCs right; crafted with the pixels "
    "of gray8_fixed_huffman.png")

# Palette indices past the end of PLTE: 9 x 5, 4 bits, PLTE of 4 entries, indices 0 to 7.
index8 = spot_index(8)
damaged("palette_index_beyond.png", assemble([
    (b"IHDR", ihdr(9, 5, 4, 3)),
    (b"PLTE", b"".join(bytes(spot_colour(k)) for k in range(4))),
    (b"IDAT", zlib.compress(b"".join(raw_rows(9, 5, 4, 1, lambda i, x, y: (index8(x, y),))), 9)),
    (b"IEND", b"")]),
    "palette picture (9 x 5, 4 bits) whose PLTE has 4 entries and whose pixels use indices 0 "
    "to 7; everything else valid; crafted")

damaged("no_iend.png", assemble(grey[:-1]),
        "no IEND: the file ends after the IDAT chunk; from gray8_fixed_huffman.png")
damaged("no_idat.png", assemble([p for p in grey if p[0] != b"IDAT"]),
        "no IDAT at all (IHDR then IEND); from gray8_fixed_huffman.png")
damaged("no_plte.png", assemble([p for p in pal if p[0] != b"PLTE"]),
        "palette picture without PLTE; from palette2_netpbm.png")
n = first(pal, b"PLTE")
damaged("idat_before_plte.png", assemble([pal[0], pal[n + 1], pal[n]] + pal[n + 2:]),
        "palette picture with IDAT before PLTE; from palette2_netpbm.png")


def with_ihdr(chunk_list, **change):
    fields = dict(zip(("width", "height", "depth", "colour_type", "compression", "filter",
                       "interlace"), struct.unpack(">IIBBBBB", chunk_list[0][1])))
    fields.update(change)
    return assemble([(b"IHDR", struct.pack(">IIBBBBB", *fields.values()))] + chunk_list[1:])


damaged("width_zero.png", with_ihdr(grey, width=0),
        "IHDR width 0 (CRC right); from gray8_fixed_huffman.png")
damaged("height_zero.png", with_ihdr(grey, height=0),
        "IHDR height 0 (CRC right); from gray8_fixed_huffman.png")
damaged("rgb_depth4.png", with_ihdr(grey, colour_type=2, depth=4),
        "IHDR colour type 2 (RGB) with depth 4, a combination that does not exist (CRC right); "
        "from gray8_fixed_huffman.png")
damaged("palette_depth16.png", with_ihdr(pal, depth=16),
        "IHDR colour type 3 (palette) with depth 16, a combination that does not exist (CRC "
        "right); from palette2_netpbm.png")
damaged("bad_interlace_method.png", with_ihdr(grey, interlace=2),
        "IHDR interlace method 2 (there are 0 and 1) (CRC right); from gray8_fixed_huffman.png")

readme = ["Damaged PNG files for the reader's refusals, made by make_fixtures.py from the valid",
          "pictures in the folder above (or crafted, where said). None has a .pam. One line a",
          "file: what is wrong, what pngcheck says of it, and which of the decoders that",
          "variants.txt names (netpbm pngtopam, ImageMagick, GraphicsMagick, Pillow, vips, Qt)",
          "still give pixels for it, with no error (a decoder may give a partial picture).", ""]
for name, what in DAMAGED:
    check = subprocess.run(["pngcheck", name], cwd="damaged", stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    said = " / ".join(line.strip() for line in check.stdout.decode().splitlines()
                      if line.strip() and not line.startswith("ERROR")).rstrip(".")
    # pngcheck does not decode the pixels, so it cannot see these two.
    if check.returncode == 0 and name not in ("zlib_short.png", "palette_index_beyond.png"):
        failed.append("damaged/%s: pngcheck finds nothing wrong" % name)
    readers = []
    for key, label, decode in DECODERS:
        try:
            decode(os.path.join("damaged", name))
            readers.append(label)
        except Exception:  # noqa: BLE001 - refusing is what we hope for
            pass
    readme.append("%s: %s. pngcheck (exit %d): %s. Read without an error by: %s." % (
        name, what, check.returncode, said, ", ".join(readers) or "none of the decoders"))
write("damaged/README.txt", ("\n".join(readme) + "\n").encode())

for which, used in sorted(filters_seen.items()):
    print("filters with %s: %s" % (which, ", ".join(FILTERS[f] for f in sorted(used))))
if failed:
    sys.exit("\n".join(failed))
shutil.rmtree(work)
