#!/usr/bin/python3
"""brisel's output choices as independent programs see them.

    output_choices_read_back.py BRISEL DATA_DIR WORK_DIR

- Grey and palette pictures written to PNG: pngcheck -v must name the colour type and bit depth
  expected (grey, grey and alpha, palette), Pillow and ImageMagick must read back the pixels an
  independent decoder read from the input (the .pam beside each test picture), whole and cropped,
  and the file must be smaller than the RGB or RGBA PNG of the same pixels (written from a 32-bit
  TGA of them, whose header tells nothing of its colours); of a picture under 256 pixels, its
  image data no larger.
- TGA of 24 bits and run-length TGA (--depth 24, --compress rle): the header's type and depth, no
  run-length packet running on from one row into the next, the pixels as Pillow and ImageMagick
  read them, and a run-length file written to a pipe the same as one written to a file.
- --level 0 and 9: valid PNG files with the pixels exact.

Needs Debian's pngcheck, imagemagick and python3-pil.
"""
import os
import re
import shutil
import subprocess
import sys

from PIL import Image

BRISEL, DATA, WORK = sys.argv[1:4]
CONVERT = "/usr/bin/convert"

# Pictures whose header says they are grey or of a palette, and the PNG kind each must become as
# pngcheck -v names it: the bits it prints (of a sample, or of a pixel for grey and alpha) and the
# colour type. A palette is written only where its entries and the indices take fewer bytes than
# the pixels: these pictures are small, so a palette of many entries stays RGB.
GREY_AND_PALETTE = [
    ("png/gray1_netpbm.png", "1-bit grayscale"),
    ("png/gray2_im.png", "2-bit grayscale"),
    ("png/gray4_netpbm_paeth.png", "4-bit grayscale"),
    ("png/gray8_pillow.png", "8-bit grayscale"),
    ("png/gray16_netpbm.png", "8-bit grayscale"),
    # A grey of few levels with a transparent one: a palette of its levels with tRNS (a grey
    # key of fewer than 8 bits is misread by some decoders); of 8 bits, grey with its key.
    ("png/gray2_key_netpbm_interlaced.png", "2-bit palette"),
    ("png/gray8_key_pillow.png", "8-bit grayscale"),
    ("png/graya16_netpbm.png", "16-bit grayscale+alpha"),
    ("png/palette4_trns_pillow.png", "4-bit palette"),
    ("tga/gray8.tga", "8-bit grayscale"),
    ("tga/gray8_top_left_rle.tga", "8-bit grayscale"),
    ("tga/gray16_top_left.tga", "16-bit grayscale+alpha"),
    ("tga/palette8_map15.tga", "24-bit RGB"),
    ("tga/palette8_map32_rle.tga", "32-bit RGB+alpha"),
    ("pcx/mono1.pcx", "1-bit grayscale"),
    ("pcx/mono1_pillow.pcx", "1-bit grayscale"),
    ("pcx/colors255.pcx", "24-bit RGB"),
    ("pcx/packed2_netpbm.pcx", "2-bit palette"),
    ("pcx/packed4_gimp.pcx", "4-bit palette"),
    ("pcx/planes4_netpbm.pcx", "4-bit palette"),
    ("psd/bitmap_raw.psd", "1-bit grayscale"),
    ("psd/gray8.psd", "8-bit grayscale"),
    ("psd/gray16_rle.psd", "8-bit grayscale"),
    ("psd/graya8_rle.psd", "16-bit grayscale+alpha"),
    ("psd/duotone8_raw.psd", "8-bit grayscale"),
    ("psd/indexed8_transparent.psd", "32-bit RGB+alpha"),
    # Nothing known of the colours: RGB or RGBA as before.
    ("tga/rgb24_top_left.tga", "24-bit RGB"),
    ("pcx/rgba32_im.pcx", "32-bit RGB+alpha"),
]

# Larger palette pictures, made here by Pillow (and one by ImageMagick from Pillow's PNG): name,
# the colours, whether some are transparent, how Pillow saves it, and the PNG kind expected.
MADE_SIZE = (96, 64)
MADE = [
    ("palette2.png", 2, False, {"bits": 1}, "1-bit palette"),
    ("palette12_trns.png", 12, True, {}, "4-bit palette"),
    ("palette200.png", 200, True, {}, "8-bit palette"),
    ("palette40.tga", 40, False, {}, "8-bit palette"),
    ("palette3_rle.tga", 3, False, {"compression": "tga_rle"}, "2-bit palette"),
    ("palette100.pcx", 100, False, {}, "8-bit palette"),
    ("mono.pcx", 2, False, {"mode": "1"}, "1-bit grayscale"),
    ("grey.pcx", 256, False, {"mode": "L"}, "8-bit grayscale"),
]

# Pictures written as TGA of 24 bits, run-length TGA, and both.
TGA_PICTURES = [
    "tga/rgb24_top_left.tga", "tga/rgba32_top_left.tga", "tga/palette8_map32_rle.tga", "pcx/rgb24.pcx",
    "png/rgba16_netpbm_interlaced.png", "psd/rgb16_rle.psd", "pcx/bands.pcx",
]
TGA_CHOICES = [
    (["--depth", "24"], 2, 24),
    (["--compress", "rle"], 10, 32),
    (["--depth=24", "--compress=rle"], 10, 24),
]

LEVEL_PICTURES = ["png/rgba16_netpbm_interlaced.png", "pcx/rgb24.pcx", "psd/gray8.psd"]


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


def brisel(args):
    run = subprocess.run([BRISEL] + args, capture_output=True)
    return run.returncode, (run.stdout + run.stderr).decode(errors="replace"), run.stdout


def pixels_read_back(path):
    """The RGBA bytes Pillow and ImageMagick read from `path`, and whether Pillow sees alpha."""
    with Image.open(path) as image:
        has_alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
        pillow = image.convert("RGBA").tobytes()
    magick = subprocess.run([CONVERT, path, "-auto-orient", "-depth", "8", "RGBA:-"],
                            capture_output=True)
    return pillow, magick.stdout if magick.returncode == 0 else None, has_alpha


def jobs_of(width, height):
    jobs = [([], 0, 0, width, height)]
    if width > 2 and height > 2:
        jobs.append((["-X1", "-Y1", f"-W{width - 2}", f"-H{height - 2}"], 1, 1, width - 2,
                     height - 2))
    return jobs


def check_readback(label, path, want, alpha_dropped, failures):
    pillow, magick, has_alpha = pixels_read_back(path)
    if alpha_dropped or not has_alpha:
        want = opaque(want)
    if pillow != want:
        failures.append(f"{label}: Pillow reads other pixels")
    if magick != want:
        failures.append(f"{label}: ImageMagick reads other pixels")


def image_data_bytes(path):
    """The bytes of a PNG file's IDAT chunks."""
    with open(path, "rb") as f:
        data = f.read()
    at, total = 8, 0
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"IDAT":
            total += length
        at += 12 + length
    return total


def png_kind_case(name, source, kind, width, height, expected, failures):
    for switches, x, y, w, h in jobs_of(width, height):
        label = f"{name} {' '.join(switches)}".strip()
        out = os.path.join(WORK, "out.png")
        code, text, _ = brisel([source, out] + switches)
        if code != 0:
            failures.append(f"{label}: brisel failed: {text}")
            continue
        check = subprocess.run(["pngcheck", "-v", out], capture_output=True, text=True)
        found = re.search(r"image, (\d+-bit [A-Za-z+]+),", check.stdout)
        if check.returncode != 0:
            failures.append(f"{label}: pngcheck: {check.stdout}")
        elif found is None or found.group(1) != kind:
            failures.append(f"{label}: written as {found and found.group(1)}, not {kind}")
        check_readback(label, out, crop(expected, width, x, y, w, h), False, failures)
        # The same pixels through a 32-bit TGA, which says nothing of its colours: RGB(A).
        tga = os.path.join(WORK, "same.tga")
        rgb = os.path.join(WORK, "rgb.png")
        if brisel([source, tga] + switches)[0] != 0 or brisel([tga, rgb])[0] != 0:
            failures.append(f"{label}: the RGB copy failed")
            continue
        if "RGB" in kind:
            continue
        # A picture of a few hundred pixels or fewer deflates to about as few bytes either way
        # (deflate takes the repeats of its few colours out of the RGB pixels too): there the
        # palette's own chunk may tip the balance, and only the image data must be no larger.
        if w * h < 256:
            ours, theirs = image_data_bytes(out), image_data_bytes(rgb)
            if ours > theirs:
                failures.append(f"{label}: {ours} bytes of image data, RGB {theirs}")
        elif os.path.getsize(out) >= os.path.getsize(rgb):
            failures.append(f"{label}: {os.path.getsize(out)} bytes, RGB "
                            f"{os.path.getsize(rgb)}")


def grey_and_palette(failures):
    for name, kind in GREY_AND_PALETTE:
        source = os.path.join(DATA, name)
        width, height, expected = read_pam(source + ".pam")
        png_kind_case(name, source, kind, width, height, expected, failures)


def made_pictures(failures):
    """Palette pictures larger than the fixtures, saved by Pillow from pixels made here; the
    expected pixels are those Pillow reads back from the file it saved."""
    width, height = MADE_SIZE
    for name, colours, transparent, how, kind in MADE:
        mode = how.get("mode", "P")
        how = {k: v for k, v in how.items() if k != "mode"}
        image = Image.new(mode, MADE_SIZE)
        if mode == "P":
            palette = []
            for i in range(colours):
                palette += [(i * 37) % 256, (i * 91 + 40) % 256, (255 - i * 53) % 256]
            image.putpalette(palette + [0] * (768 - len(palette)))
        levels = colours if mode != "1" else 2
        image.putdata([((x * 7 + y * 13 + (x * y) // 5) % levels) * (255 if mode == "1" else 1)
                       for y in range(height) for x in range(width)])
        if transparent:
            how["transparency"] = bytes((i * 29) % 256 if i % 3 == 0 else 255
                                        for i in range(colours))
        source = os.path.join(WORK, name)
        image.save(source, **how)
        with Image.open(source) as saved:
            expected = saved.convert("RGBA").tobytes()
        png_kind_case(name, source, kind, width, height, expected, failures)


def rle_rows_stay_apart(data, width, height, pixel_bytes):
    """Whether every run-length packet of a TGA ends at or before the end of its row."""
    at = 18 + data[0]
    for _ in range(height):
        x = 0
        while x < width:
            if at >= len(data):
                return False
            head = data[at]
            count = (head & 0x7F) + 1
            at += 1 + (pixel_bytes if head & 0x80 else count * pixel_bytes)
            x += count
        if x != width:
            return False
    return True


def tga_choices(failures):
    for name in TGA_PICTURES:
        source = os.path.join(DATA, name)
        width, height, expected = read_pam(source + ".pam")
        for choice, tga_type, depth in TGA_CHOICES:
            for switches, x, y, w, h in jobs_of(width, height):
                label = f"{name} {' '.join(choice + switches)}"
                out = os.path.join(WORK, "out.tga")
                code, text, _ = brisel([source, out] + choice + switches)
                if code != 0:
                    failures.append(f"{label}: brisel failed: {text}")
                    continue
                with open(out, "rb") as f:
                    data = f.read()
                if data[2] != tga_type or data[16] != depth:
                    failures.append(f"{label}: type {data[2]} depth {data[16]}")
                if tga_type == 10 and not rle_rows_stay_apart(data, w, h, depth // 8):
                    failures.append(f"{label}: a packet runs past the end of a row")
                check_readback(label, out, crop(expected, width, x, y, w, h), depth == 24,
                               failures)
                # Written to a pipe, the rows come in the file's order: the same bytes.
                code, text, piped = brisel([source, "tga:-"] + choice + switches)
                if code != 0 or piped != data:
                    failures.append(f"{label}: written to a pipe, other bytes ({text})")


def levels(failures):
    for name in LEVEL_PICTURES:
        source = os.path.join(DATA, name)
        width, height, expected = read_pam(source + ".pam")
        sizes = {}
        for level in ["0", "9"]:
            label = f"{name} --level {level}"
            out = os.path.join(WORK, f"level{level}.png")
            code, text, _ = brisel([source, out, "--level", level])
            if code != 0:
                failures.append(f"{label}: brisel failed: {text}")
                continue
            check = subprocess.run(["pngcheck", "-q", out], capture_output=True, text=True)
            if check.returncode != 0:
                failures.append(f"{label}: pngcheck: {check.stdout}")
            check_readback(label, out, expected, False, failures)
            sizes[level] = os.path.getsize(out)
        # Level 0 stores the filtered rows as they are: more bytes than the picture's rows.
        if sizes and sizes.get("0", 0) <= sizes.get("9", 0):
            failures.append(f"{name}: level 0 wrote {sizes.get('0')} bytes, level 9 "
                            f"{sizes.get('9')}")


def main():
    failures = []
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    grey_and_palette(failures)
    made_pictures(failures)
    tga_choices(failures)
    levels(failures)
    for failure in failures:
        print(failure)
    count = len(GREY_AND_PALETTE) + len(MADE) + len(TGA_PICTURES) * len(TGA_CHOICES) + len(LEVEL_PICTURES)
    print(f"{count} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
