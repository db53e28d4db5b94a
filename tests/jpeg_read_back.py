#!/usr/bin/python3
"""brisel's JPEG output as independent programs see it: every file must be baseline YCbCr 4:2:0,
or baseline grey for a grey picture (its frame header says so), and djpeg, Pillow and ImageMagick
must read the same pixels from it;
brisel itself, reading it back, must give those pixels too. Inputs of several formats, whole and
cropped.

    jpeg_read_back.py BRISEL DATA_DIR WORK_DIR

Needs Debian's libjpeg-turbo-progs, imagemagick and python3-pil (Debian's own python3 has Pillow).
"""
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

BRISEL, DATA, WORK = sys.argv[1:4]
CONVERT = "/usr/bin/convert"

PICTURES = [
    "tga/rgb24_right_to_left.tga", "png/rgba8_pillow.png", "png/gray16_netpbm.png",
    "psd/cmyka16_rle.psd", "jpeg/ycc420_80x40_cjpeg.jpg", "jpeg/cmyk_33x65_im.jpg",
    "jpeg/ycc422_progressive_33x65_im.jpg", "jpeg/grey_1x1_cjpeg.jpg",
]
# The pictures whose header says they are grey: written as grey JPEG, one component.
GREY = {"png/gray16_netpbm.png", "jpeg/grey_1x1_cjpeg.jpg"}


def run(args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def frame(path):
    """Marker type, width, height and sampling factors of the file's frame header."""
    data = open(path, "rb").read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            payload = data[at + 4:at + 2 + length]
            height, width = struct.unpack(">HH", payload[1:5])
            factors = [payload[7 + 3 * c] for c in range(payload[5])]
            return marker, width, height, factors
        at += 2 + length
    return None


def djpeg_rgb(path):
    # As RGB whatever the file holds (a grey file's samples given three times).
    data = run(["djpeg", "-rgb", "-pnm", path])
    header_end = 0
    for _ in range(4):  # magic, width, height, maxval
        while data[header_end:header_end + 1].isspace():
            header_end += 1
        while not data[header_end:header_end + 1].isspace():
            header_end += 1
    return data[header_end + 1:]


def main():
    failures = []
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    for name in PICTURES:
        source = os.path.join(DATA, name)
        for switches in ([], ["-X1", "-Y1", "-W5", "-H4"]):
            if switches and name.endswith("1x1_cjpeg.jpg"):
                continue
            label = name + " " + " ".join(switches)
            out = os.path.join(WORK, "out.jpg")
            done = subprocess.run([BRISEL, source, out] + switches, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                failures.append("%s: brisel failed: %s" % (label, done.stdout.decode()))
                continue
            kind = frame(out)
            wanted = [0x11] if name in GREY else [0x22, 0x11, 0x11]
            if kind is None or kind[0] != 0xC0 or kind[3] != wanted:
                failures.append("%s: not baseline %s: %r"
                                % (label, "grey" if name in GREY else "YCbCr 4:2:0", kind))
            width, height = kind[1], kind[2]
            reference = djpeg_rgb(out)
            pillow = Image.open(out).convert("RGB").tobytes()
            magick = run([CONVERT, out, "-depth", "8", "rgb:-"])
            tga = os.path.join(WORK, "back.tga")
            run([BRISEL, out, tga])
            ours = Image.open(tga).convert("RGB").tobytes()
            for reader, pixels in (("Pillow", pillow), ("ImageMagick", magick), ("brisel", ours)):
                if pixels != reference:
                    failures.append("%s: %s reads %d bytes otherwise than djpeg (%d x %d)"
                                    % (label, reader, len(pixels), width, height))
    for failure in failures:
        print(failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
