#!/usr/bin/python3
"""brisel's PNG output as independent programs see it: pngcheck must pass every file, and Pillow
and ImageMagick must read back the pixels an independent decoder read from the input (the .pam
beside each test picture), whole and cropped.

    png_read_back.py BRISEL DATA_DIR WORK_DIR

Needs Debian's pngcheck, imagemagick and python3-pil (Debian's own python3 has Pillow).
"""
import os
import shutil
import subprocess
import sys

from PIL import Image

BRISEL, DATA, WORK = sys.argv[1:4]
CONVERT = "/usr/bin/convert"

# Pictures of every input format: with alpha and without, 8 and 16 bits, indexed, interlaced.
PICTURES = [
    "tga/rgb24_right_to_left.tga", "tga/palette8_map32_rle.tga", "tga/gray16_top_left.tga",
    "tga/rgb15_rle.tga", "pcx/rgb24.pcx", "pcx/colors255.pcx", "pcx/rgba32_im.pcx",
    "pcx/raw8_gm.pcx", "psd/cmyka16_rle.psd", "psd/gray8.psd", "psd/indexed8_transparent.psd",
    "png/rgba16_netpbm_interlaced.png", "png/palette4_trns_pillow.png", "png/rgb8_key_pillow.png",
    "png/gray1_netpbm.png",
]


def read_pam(path):
    """Width, height and RGBA bytes of a PAM of the fixtures (MAXVAL 255 or 31)."""
    with open(path, "rb") as f:
        data = f.read()
    header, _, pixels = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
    width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    maxval = int(fields[b"MAXVAL"])
    if maxval != 255:
        pixels = bytes(v * 255 // maxval for v in pixels)
    return width, height, pixels


def crop(pixels, width, x, y, w, h):
    rows = [pixels[((y + r) * width + x) * 4:((y + r) * width + x + w) * 4] for r in range(h)]
    return b"".join(rows)


def opaque(pixels):
    out = bytearray(pixels)
    out[3::4] = b"\xff" * (len(out) // 4)
    return bytes(out)


def main():
    failures = []
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    for name in PICTURES:
        source = os.path.join(DATA, name)
        width, height, expected = read_pam(source + ".pam")
        jobs = [([], 0, 0, width, height)]
        if width > 2 and height > 2:
            jobs.append((["-X1", "-Y1", f"-W{width - 2}", f"-H{height - 2}"], 1, 1, width - 2,
                         height - 2))
        for switches, x, y, w, h in jobs:
            label = f"{name} {' '.join(switches)}".strip()
            out = os.path.join(WORK, "out.png")
            run = subprocess.run([BRISEL, source, out] + switches, capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{label}: brisel failed: {run.stdout}{run.stderr}")
                continue
            check = subprocess.run(["pngcheck", "-q", out], capture_output=True, text=True)
            if check.returncode != 0:
                failures.append(f"{label}: pngcheck: {check.stdout}{check.stderr}")
            want = crop(expected, width, x, y, w, h)
            with Image.open(out) as image:
                # Grey and palette pictures are written grey or with their palette (L, LA, 1, P),
                # their alpha, when they have any, in the pixels or in tRNS.
                has_alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
                pillow = image.convert("RGBA").tobytes()
            magick = subprocess.run([CONVERT, out, "-depth", "8", "RGBA:-"], capture_output=True)
            # A picture without alpha is written as RGB: its alpha reads as 255.
            if not has_alpha:
                want = opaque(want)
            if pillow != want:
                failures.append(f"{label}: Pillow reads other pixels")
            if magick.returncode != 0 or magick.stdout != want:
                failures.append(f"{label}: ImageMagick reads other pixels")
    for failure in failures:
        print(failure)
    print(f"{len(PICTURES)} pictures, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
