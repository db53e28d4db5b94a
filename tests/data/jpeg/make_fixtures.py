#!/usr/bin/python3
"""Regenerates the JPEG test pictures in this folder, the pixels libjpeg-turbo's djpeg reads from
them (F.pam beside every picture F), variants.txt, and the damaged files in damaged/ with their
README.txt. Needs libjpeg-turbo-progs (cjpeg, djpeg, jpegtran), libjpeg62-turbo-dev and a C
compiler (libjpeg_encoder.c), imagemagick and python3-pil (Debian's own /usr/bin/python3). The tests
never run this; they read the committed files.

Every picture is written by an encoder other than ours: cjpeg, jpegtran (progressive, arithmetic,
restart and multi-scan forms of cjpeg's files), ImageMagick, Pillow, and libjpeg_encoder.c (a
few lines over libjpeg-turbo's encoder, for what no tool writes: YCCK, and 1135 scans). The damaged files are
made from them here, byte by byte; README.txt says how, and what djpeg says of each.

The pixels in F.pam are djpeg's with its defaults (`djpeg -pnm`: the accurate integer IDCT, smooth
upsampling), grey repeated into red, green and blue, alpha 255. For CMYK and YCCK pictures djpeg
gives each of red, green and blue as the stored (inverted) C, M or Y times the stored K over 255,
rounded; the script checks that Pillow's own conversion of the CMYK samples it decodes (R = 255 -
C - (255 - C) K / 255 on the uninverted samples, which is the same number) gives the same pixels,
and that Pillow reads every other picture to the same pixels too.

Source pictures, by formula (x, y from the top-left corner, W x H the size):
  red   255 x / max(W - 1, 1), green 255 y / max(H - 1, 1) (integer division),
  blue  (x y + 4 x + 64) mod 256 where (x div 8 + y div 8) is even, else 255 - that;
  the CMYK pictures take red, green and blue as C, M and Y and K = 255 - (3 x + 5 y) mod 96.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
CONVERT = "/usr/bin/convert"  # a `convert` earlier on PATH may be something else

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from PIL import Image  # noqa: E402

work = tempfile.mkdtemp()


def run(args, stdin=None):
    done = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise SystemExit(f"{args}: {done.stderr.decode()}")
    return done.stdout


def W(name):
    return os.path.join(work, name)


def source_rgb(width, height):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            blue = (x * y + 4 * x + 64) % 256
            if (x // 8 + y // 8) % 2:
                blue = 255 - blue
            out += bytes((255 * x // max(width - 1, 1), 255 * y // max(height - 1, 1), blue))
    return bytes(out)


def write_ppm(name, width, height):
    path = W(name)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + source_rgb(width, height))
    return path


def cmyk_pam(width, height):
    rgb = source_rgb(width, height)
    out = bytearray()
    for i in range(width * height):
        x, y = i % width, i // width
        out += rgb[3 * i:3 * i + 3] + bytes((255 - (3 * x + 5 * y) % 96,))
    head = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" % (width, height)
    return head + bytes(out)


def pnm_pixels(data):
    """The RGB bytes, width and height of djpeg's P5 or P6 output."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    kind, width, height = fields[0], int(fields[1]), int(fields[2])
    assert int(fields[3]) == 255
    pixels = data[at:]
    if kind == b"P5":
        pixels = bytes(b for v in pixels for b in (v, v, v))
    else:
        assert kind == b"P6"
    assert len(pixels) == width * height * 3
    return pixels, width, height


def djpeg(path):
    # djpeg ends with exit code 2 after a warning, having written the picture all the same.
    done = subprocess.run(["djpeg", "-pnm", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode not in (0, 2):
        raise SystemExit(f"djpeg {path}: {done.stderr.decode()}")
    return pnm_pixels(done.stdout)


def djpeg_warnings(path):
    done = subprocess.run(["djpeg", "-pnm", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return done.returncode, done.stderr.decode().strip().replace("\n", " / ")


def pillow_rgb(path):
    image = Image.open(path)
    image.load()
    if image.mode == "CMYK":
        image = image.convert("RGB")
    return image.convert("RGB").tobytes()


def write_pam(path):
    rgb, width, height = djpeg(path)
    assert pillow_rgb(path) == rgb, f"Pillow reads {path} otherwise than djpeg"
    rgba = bytearray()
    for i in range(width * height):
        rgba += rgb[3 * i:3 * i + 3] + b"\xff"
    with open(path + ".pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (width, height) + bytes(rgba))


def markers(data):
    """(marker, payload) of every marker segment before the first scan's data, and the SOS."""
    assert data[:2] == b"\xff\xd8"
    at = 2
    found = []
    while at + 4 <= len(data):
        assert data[at] == 0xFF
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((marker, at, data[at + 4:at + 2 + length]))
        at += 2 + length
        if marker == 0xDA:
            break
    return found


def describe(path):
    data = open(path, "rb").read()
    kinds = {0xC0: "baseline", 0xC1: "extended", 0xC2: "progressive", 0xC9: "arithmetic",
             0xCA: "arithmetic progressive"}
    words = []
    scans = data.count(b"\xff\xda")
    for marker, _, payload in markers(data):
        if marker in kinds:
            height, width = struct.unpack(">HH", payload[1:5])
            count = payload[5]
            sampling = ",".join("%dx%d" % (payload[7 + 3 * c] >> 4, payload[7 + 3 * c] & 15)
                                for c in range(count))
            words += [kinds[marker], "%dx%d" % (width, height), "%d components" % count,
                      "sampling " + sampling]
        if marker == 0xDD:
            words.append("restart every %d MCUs" % struct.unpack(">H", payload[:2])[0])
        if marker == 0xEE:
            words.append("Adobe transform %d" % payload[11])
        if marker == 0xE1 and payload[:6] == b"Exif\0\0":
            words.append("Exif " + payload[6:8].decode())
    words.append("%d scans" % scans)
    return ", ".join(words)


# ---- pictures ----------------------------------------------------------------------------------

pictures = {}  # name -> encoder, for variants.txt


def keep(name, made, encoder):
    shutil.copyfile(made, name)
    write_pam(name)
    pictures[name] = encoder


def cjpeg(name, width, height, *args):
    made = W(name)
    with open(made, "wb") as f:
        f.write(run(["cjpeg", "-quality", "85", *args, write_ppm("src.ppm", width, height)]))
    keep(name, made, "cjpeg " + " ".join(args))
    return name


def jpegtran(name, source, *args):
    made = W(name)
    with open(made, "wb") as f:
        f.write(run(["jpegtran", "-copy", "none", *args, source]))
    shown = " ".join(os.path.basename(a) for a in args)
    keep(name, made, "jpegtran " + shown + " of " + source)


def magick(name, width, height, *args):
    made = W(name)
    run([CONVERT, write_ppm("src.ppm", width, height), "-strip", *args, made])
    keep(name, made, "ImageMagick " + " ".join(args))
    return name


def pillow(name, width, height, **options):
    made = W(name)
    Image.frombytes("RGB", (width, height), source_rgb(width, height)).save(made, "JPEG", **options)
    keep(name, made, "Pillow " + " ".join("%s=%s" % o for o in options.items() if o[0] != "exif"))
    return name


for old in os.listdir("."):
    if old.endswith(".jpg") or old.endswith(".pam"):
        os.remove(old)

cjpeg("grey_17x9_cjpeg.jpg", 17, 9, "-grayscale")
cjpeg("grey_1x1_cjpeg.jpg", 1, 1, "-grayscale")
cjpeg("ycc444_33x65_cjpeg.jpg", 33, 65, "-sample", "1x1")
cjpeg("ycc422_33x65_cjpeg.jpg", 33, 65, "-sample", "2x1")
base = cjpeg("ycc420_33x65_cjpeg.jpg", 33, 65)
cjpeg("ycc420_1x1_cjpeg.jpg", 1, 1)
cjpeg("ycc420_17x9_cjpeg.jpg", 17, 9)
cjpeg("ycc440_33x65_cjpeg.jpg", 33, 65, "-sample", "1x2")
cjpeg("ycc411_33x65_cjpeg.jpg", 33, 65, "-sample", "4x1")
cjpeg("ycc_mixed_33x65_cjpeg.jpg", 33, 65, "-sample", "2x1,1x2,1x1")
cjpeg("rgb_17x9_cjpeg.jpg", 17, 9, "-rgb")
restart = cjpeg("ycc420_restart_33x65_cjpeg.jpg", 33, 65, "-restart", "1")
cjpeg("ycc422_restart_48x32_cjpeg.jpg", 48, 32, "-sample", "2x1", "-restart", "1", "-quality", "95")
big = cjpeg("ycc420_80x40_cjpeg.jpg", 80, 40, "-quality", "60")
jpegtran("ycc420_progressive_33x65_jpegtran.jpg", base, "-progressive")
jpegtran("ycc420_progressive_80x40_jpegtran.jpg", big, "-progressive")
jpegtran("ycc420_arithmetic_33x65_jpegtran.jpg", base, "-arithmetic")
jpegtran("ycc420_arith_progressive_33x65_jpegtran.jpg", base, "-arithmetic", "-progressive")
jpegtran("ycc420_restart_blocks_33x65_jpegtran.jpg", base, "-restart", "2B")
jpegtran("grey_progressive_17x9_jpegtran.jpg", "grey_17x9_cjpeg.jpg", "-progressive")
# One scan per component, each sequential (scans.txt: "0; 1; 2;"): the whole coefficient array, as
# for a progressive file.
with open(W("scans.txt"), "w") as f:
    f.write("0; 1; 2;\n")
jpegtran("ycc420_multiscan_33x65_jpegtran.jpg", base, "-scans", W("scans.txt"))
magick("cmyk_33x65_im.jpg", 33, 65, "-colorspace", "CMYK", "-quality", "85")
magick("ycc422_progressive_33x65_im.jpg", 33, 65, "-sampling-factor", "2x1", "-interlace", "JPEG",
       "-quality", "80")
magick("grey_33x65_im.jpg", 33, 65, "-colorspace", "Gray", "-quality", "80")
pillow("ycc420_optimized_33x65_pillow.jpg", 33, 65, quality=80, optimize=True)
pillow("ycc444_progressive_17x9_pillow.jpg", 17, 9, quality=90, subsampling=0, progressive=True)
exif = Image.Exif()
exif[0x0112] = 6
pillow("ycc420_exif6_17x9_pillow.jpg", 17, 9, quality=85, exif=exif.tobytes())

run(["cc", "-O1", "-o", W("libjpeg_encoder"), "libjpeg_encoder.c", "-ljpeg"])
for name, width, height in (("ycck_33x65_libjpeg.jpg", 33, 65), ("ycck_17x9_libjpeg.jpg", 17, 9)):
    with open(W(name), "wb") as f:
        f.write(run([W("libjpeg_encoder"), "ycck", "85"], stdin=cmyk_pam(width, height)))
    keep(name, W(name), "libjpeg_encoder.c (libjpeg-turbo's encoder, YCCK)")

# An Exif orientation in little-endian order (Pillow writes big-endian), with another tag before
# it: inserted after the JFIF marker of a cjpeg file.
data = open("ycc420_17x9_cjpeg.jpg", "rb").read()
tiff = b"II\x2a\0" + struct.pack("<I", 8) + struct.pack("<H", 2)
tiff += struct.pack("<HHII", 0x010F, 2, 4, 0x00434241)  # Make "ABC"
tiff += struct.pack("<HHIHH", 0x0112, 3, 1, 8, 0) + struct.pack("<I", 0)
app1 = b"Exif\0\0" + tiff
jfif_end = 2 + 2 + struct.unpack(">H", data[4:6])[0]
made = W("exif8.jpg")
with open(made, "wb") as f:
    f.write(data[:jfif_end] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[jfif_end:])
keep("ycc420_exif8_little_endian_17x9.jpg", made, "cjpeg, with an Exif APP1 (orientation 8) added")

with open("variants.txt", "w") as f:
    f.write("# The pictures of this folder: the encoder, then what their markers say"
            " (make_fixtures.py).\n")
    for name in sorted(pictures):
        f.write("%s: %s; %s\n" % (name, pictures[name], describe(name)))

# ---- damaged files ----------------------------------------------------------------------------

os.makedirs("damaged", exist_ok=True)
for old in os.listdir("damaged"):
    os.remove(os.path.join("damaged", old))
notes = []


def scan_data(data):
    """Where the first scan's entropy-coded data starts and ends (the next marker)."""
    sos = [m for m in markers(data) if m[0] == 0xDA][0]
    start = sos[1] + 4 + len(sos[2])
    end = start
    while not (data[end] == 0xFF and data[end + 1] not in (0x00,) and not 0xD0 <= data[end + 1] <= 0xD7):
        end += 1
    return start, end


def damaged(name, data, how, readable=False):
    path = os.path.join("damaged", name)
    with open(path, "wb") as f:
        f.write(data)
    code, said = djpeg_warnings(path)
    if readable:
        write_pam(path)
    notes.append("%s: %s. djpeg (exit %d): %s" % (name, how, code, said or "nothing"))


data = open(base, "rb").read()
start, end = scan_data(data)
middle = (start + end) // 2
damaged("ends_in_scan.jpg", data[:middle], "cut in the middle of its scan data")
damaged("no_eoi.jpg", data[:-2], "its end-of-image marker cut off")
damaged("bad_huffman.jpg", data[:middle] + b"\xff\x00" * 8 + data[middle + 16:],
        "16 bytes in the middle of its scan replaced by stuffed 0xFF bytes (no Huffman code is 16"
        " one bits)")
damaged("scan_ends_early.jpg", data[:middle] + b"\xff\xd9",
        "its scan data cut in the middle and the end-of-image marker put there")
damaged("second_scan.jpg", data[:end] + data[[m for m in markers(data) if m[0] == 0xDA][0][1]:end]
        + data[end:], "its scan given twice")
sof = [m for m in markers(data) if m[0] == 0xC0][0][1]
damaged("precision12.jpg", data[:sof + 4] + b"\x0c" + data[sof + 5:],
        "the precision of its frame header made 12 bits (the rest as it was)")
damaged("lossless.jpg", data[:sof + 1] + b"\xc3" + data[sof + 2:],
        "its frame header marked lossless (SOF3; the rest as it was)")
damaged("height_zero.jpg", data[:sof + 5] + b"\0\0" + data[sof + 7:],
        "the height of its frame header made 0 (a height given by a DNL marker)")
dqt = [m for m in markers(data) if m[0] == 0xDB][0][1]
damaged("bad_dqt_index.jpg", data[:dqt + 4] + bytes((data[dqt + 4] | 7,)) + data[dqt + 5:],
        "the index of its first quantization table made 7")
damaged("not_jpeg.jpg", b"\x89PNG\r\n\x1a\n" + data[8:], "its first bytes those of a PNG file")
damaged("extraneous_bytes.jpg", data[:dqt] + b"\x00\x11\x22" + data[dqt:],
        "three bytes put before its first quantization table's marker", readable=True)
damaged("garbage_after_eoi.jpg", data + b"trailing bytes after the picture\n",
        "text after its end-of-image marker", readable=True)
damaged("jfif_version2.jpg", data[:11] + b"\x02" + data[12:],
        "the major version of its JFIF marker made 2", readable=True)
# Without a JFIF marker, which would say YCbCr before the Adobe marker is looked at.
adobe = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x07"
jfif_end = 2 + 2 + struct.unpack(">H", data[4:6])[0]
damaged("adobe_transform7.jpg", data[:2] + adobe + data[jfif_end:],
        "its JFIF marker replaced by an Adobe marker with transform 7", readable=True)

data = open(restart, "rb").read()
start, end = scan_data(data)
rst = data.index(b"\xff\xd0", start)
damaged("lost_restart.jpg", data[:rst + 1] + b"\xd3" + data[rst + 2:],
        "its first restart marker RST0 made RST3")

data = open("ycc420_progressive_33x65_jpegtran.jpg", "rb").read()
last_sos = data.rindex(b"\xff\xda")
damaged("progressive_cut.jpg", data[:last_sos + 20], "cut in its last scan")

# A valid progressive file of more scans than the reader takes (libjpeg_encoder.c says which).
rgb_pam = b"P7\nWIDTH 17\nHEIGHT 9\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + source_rgb(17, 9)
damaged("scans_1135.jpg", run([W("libjpeg_encoder"), "scans", "85"], stdin=rgb_pam),
        "made by libjpeg_encoder.c: 1135 scans, the DC, then every AC coefficient of every"
        " component alone, its bits from the sixth down")

with open("damaged/README.txt", "w") as f:
    f.write("Damaged JPEG files, made by make_fixtures.py from the pictures of the folder above;"
            " those with\nan F.pam beside them are read all the same (djpeg's pixels, its warnings"
            " aside).\n\n")
    for note in notes:
        f.write(note + "\n")

shutil.rmtree(work)
print("%d pictures, %d damaged files" % (len(pictures), len(notes)))
