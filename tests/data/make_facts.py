#!/usr/bin/python3
"""Writes facts.txt in each format's folder: what independent programs say of each committed
picture's header, in the words brisel --info uses, for tests/imagerows_test.cpp to compare with.

    tests/data/make_facts.py

Sources: pngcheck -v (PNG), ImageMagick's identify -verbose and Pillow's mode and info (TGA, PCX,
PSD), Pillow's reading of a JPEG's components, progression and EXIF (with the frame marker's type,
read here, for the entropy coding), and for QIM, the library's own format, which no other program reads, a reading of its chunk
list here (the chunks up to those that make the picture, which is as far as a reader looks). A key is written only where a program tells it; a file a program cannot read gets only
what the others tell. Needs Debian's pngcheck, imagemagick and python3-pil.
"""
import glob
import os
import re
import struct
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTIFY = "/usr/bin/identify"


def identify(path):
    """The first picture's fields of identify -verbose ("Compression" -> "RLE"), or {}."""
    run = subprocess.run([IDENTIFY, "-verbose", path], capture_output=True, text=True)
    fields = {}
    for line in run.stdout.split("\n"):
        found = re.match(r"^  ([A-Z][A-Za-z ]+): (.*)$", line)
        if found and found.group(1) not in fields:
            fields[found.group(1)] = found.group(2).strip()
        if line.startswith("Image:") and fields:
            break  # a second picture (a PSD's layer) begins
    return fields


def pillow(path):
    """Pillow's mode and info, or (None, {}) when it cannot read the file."""
    try:
        with Image.open(path) as image:
            return image.mode, dict(image.info)
    except Exception:  # pylint: disable=broad-except
        return None, {}


def png_facts(path):
    text = subprocess.run(["pngcheck", "-v", path], capture_output=True, text=True).stdout
    found = re.search(r"image, (\d+)-bit ([A-Za-z+]+), (non-)?interlaced", text)
    bits, kind, plain = int(found.group(1)), found.group(2), found.group(3)
    types = {"grayscale": 0, "RGB": 2, "palette": 3, "grayscale+alpha": 4, "RGB+alpha": 6}
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    colour_type = types[kind]
    # pngcheck gives the bits of a pixel for grey with alpha and for RGB, of a sample otherwise.
    depth = bits // channels[colour_type] if colour_type in (2, 4, 6) else bits
    facts = {
        "colour": {0: "grey", 4: "grey", 3: "palette"}.get(colour_type, "rgb"),
        "colour_type": colour_type,
        "depth": depth,
        "channels": channels[colour_type],
        "interlace": "none" if plain else "adam7",
    }
    entries = re.search(r"chunk PLTE .*: (\d+) palette entr", text)
    if colour_type == 3 and entries:
        facts["palette"] = int(entries.group(1))
    if "chunk tRNS" in text:
        facts["transparency"] = "palette" if colour_type == 3 else "colour-key"
    return facts


COMPRESSION = {"RLE": "run-length", "None": "none"}
ORIGIN = {"TopLeft": "top-left", "TopRight": "top-right", "BottomLeft": "bottom-left",
          "BottomRight": "bottom-right"}


def tga_facts(path):
    fields = identify(path)
    mode, _ = pillow(path)
    facts = {}
    if fields.get("Compression") in COMPRESSION:
        facts["compression"] = COMPRESSION[fields["Compression"]]
    if fields.get("Orientation") in ORIGIN:
        facts["origin"] = ORIGIN[fields["Orientation"]]
    if mode is not None:
        facts["colour"] = {"P": "palette", "L": "grey", "LA": "grey"}.get(mode, "rgb")
        if mode == "P" and "Colormap entries" in fields:
            facts["palette"] = int(fields["Colormap entries"])
    return facts


def pcx_facts(path):
    fields = identify(path)
    mode, _ = pillow(path)
    facts = {}
    if mode is not None:
        facts["colour"] = {"1": "bitmap", "P": "palette", "L": "palette"}.get(mode, "rgb")
    if fields.get("Type") == "Bilevel":
        facts["colour"] = "bitmap"
    elif fields.get("Class") == "PseudoClass" and "Colormap entries" in fields:
        facts["colour"] = "palette"
        facts["palette"] = int(fields["Colormap entries"])
    return facts


def psd_facts(path):
    fields = identify(path)
    mode, _ = pillow(path)
    facts = {}
    if fields.get("Compression") in COMPRESSION:
        facts["compression"] = COMPRESSION[fields["Compression"]]
    depth = re.match(r"(\d+)-bit", fields.get("Depth", ""))
    if depth and fields.get("Type") != "Bilevel":
        facts["depth"] = int(depth.group(1))
    colour = None
    if fields.get("Type") == "Bilevel" or mode == "1":
        colour = "bitmap"
    elif fields.get("Colorspace") == "CMYK" or mode == "CMYK":
        colour = "cmyk"
    elif mode == "P":
        colour = "palette"
    elif fields.get("Colorspace") == "Gray" or mode == "L":
        colour = "grey"
    elif fields.get("Colorspace") == "sRGB" or mode in ("RGB", "RGBA"):
        colour = "rgb"
    # A duotone picture reads as grey in every program: its mode is its own to tell.
    if colour is not None and "duotone" not in os.path.basename(path):
        facts["colour"] = colour
    return facts


def qim_facts(path):
    with open(path, "rb") as f:
        data = f.read()
    tags, at, facts = [], 0, {}
    entries = None
    # The chunks up to those that make the picture: QIMG with RGBA, or with PNDX and a palette.
    def complete():
        return "QIMG" in tags and ("RGBA" in tags or ("PNDX" in tags and entries is not None))
    while at + 8 <= len(data) and not complete():
        tag = data[at:at + 4].decode("latin-1")
        (length,) = struct.unpack("<I", data[at + 4:at + 8])
        tags.append(tag)
        if tag in ("PCON", "PCN2") and entries is None:
            entries = length // (4 if tag == "PCON" else 5)
            facts["palette_chunk"] = tag
        at += 8 + length
    facts["chunks"] = ",".join(tags)
    facts["colour"] = "rgb" if "RGBA" in tags else "palette"
    if facts["colour"] == "palette":
        facts["palette"] = entries
    return facts


def jpeg_facts(path):
    """Pillow's mode, components (their sampling), progression and EXIF orientation; the entropy
    coding from the frame marker's type (SOF9 and up are arithmetic), read here."""
    facts = {}
    try:
        with Image.open(path) as image:
            facts["colour"] = {"L": "grey", "CMYK": "cmyk"}.get(image.mode, "rgb")
            facts["channels"] = len(image.layer)
            facts["sampling"] = ",".join(f"{h}x{v}" for _, h, v, _ in image.layer)
            progressive = image.info.get("progressive") or image.info.get("progression")
            facts["coding"] = "progressive" if progressive else "sequential"
            orientation = image.getexif().get(0x0112)
            if orientation:
                facts["orientation"] = orientation
    except Exception:  # pylint: disable=broad-except
        pass
    with open(path, "rb") as f:
        data = f.read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker, (length,) = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            facts["entropy"] = "arithmetic" if marker >= 0xC9 else "huffman"
            facts["depth"] = data[at + 4]
            break
        at += 2 + length
    return facts


FORMATS = {"png": png_facts, "tga": tga_facts, "pcx": pcx_facts, "psd": psd_facts,
           "qim": qim_facts, "jpeg": jpeg_facts}
# The extension of a format's pictures where it is not the folder's name.
EXTENSIONS = {"jpeg": "jpg"}


def main():
    for folder, facts_of in FORMATS.items():
        lines = [f"# {folder}: what independent programs say of each picture's header",
                 "# (written by make_facts.py): file key value"]
        extension = EXTENSIONS.get(folder, folder)
        for path in sorted(glob.glob(os.path.join(HERE, folder, f"*.{extension}"))):
            for key, value in facts_of(path).items():
                lines.append(f"{os.path.basename(path)} {key} {value}")
        with open(os.path.join(HERE, folder, "facts.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
