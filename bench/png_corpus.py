#!/usr/bin/env python3
"""Gathers a corpus of real pictures for bench/png_size.sh from Debian packages on this machine.

Every picture is decoded by Pillow and written as an uncompressed 24-bit or 32-bit TGA (RGB, or
RGBA where the picture has transparency), so that brisel and Pillow start from the same pixels and
neither pays for a decoder in the timing. Each is put in a class by what it holds, not by where it
came from: `photo` for what was decoded from JPEG or WebP, and for other pictures where
neighbouring pixels are seldom equal (photographs and renders kept losslessly), `graphic`
otherwise (icons, charts, screenshots, flat artwork). The corpus is written to OUT (default /tmp/tarsio-png-corpus) with a
list, corpus.tsv: name, class, package, width, height, the source file.

    bench/png_corpus.py [OUT]        # needs python3-pil and python3-numpy (Debian)

Nothing of it is committed. Sources it looks at (each skipped, with a word, when not installed):
python3-skimage (its sample pictures), plasma-workspace-wallpapers, gnome-backgrounds,
mate-backgrounds, desktop-base (wallpapers, boot and login screens, logos, a desktop preview),
tango-icon-theme and adwaita-icon-theme (icons, sampled), python3-matplotlib (its sample data and
the reference charts of its toolkits' tests), the documentation screenshots and charts of
valgrind, nodejs, sysstat and python3-pip, and brisel's own PNG fixtures (tests/data/png).
Install the optional ones with
    apt-get install -y --no-install-recommends desktop-base gnome-backgrounds \\
        plasma-workspace-wallpapers mate-backgrounds tango-icon-theme
"""
import glob
import os
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# (what, globs, sample stride): every `stride`-th file of the sorted matches is taken.
SOURCES = [
    ("scikit-image sample pictures", ["/usr/lib/python3/dist-packages/skimage/data/*.png",
                                      "/usr/lib/python3/dist-packages/skimage/data/*.jpg"], 1),
    ("KDE Plasma wallpapers", ["/usr/share/wallpapers/*/contents/images*/*.jpg",
                               "/usr/share/wallpapers/*/contents/images*/*.png",
                               "/usr/share/wallpapers/*/contents/screenshot.*"], 1),
    ("GNOME and MATE backgrounds", ["/usr/share/backgrounds/**/*.jpg",
                                    "/usr/share/backgrounds/**/*.png",
                                    "/usr/share/backgrounds/**/*.webp"], 1),
    ("Debian desktop themes", ["/usr/share/desktop-base/**/*.png",
                               "/usr/share/desktop-base/**/*.jpg",
                               "/usr/share/plymouth/themes/*/*.png",
                               "/usr/share/plasma/look-and-feel/*/contents/previews/*"], 1),
    ("Tango icons", ["/usr/share/icons/Tango/32x32/*/*.png"], 15),
    ("Tango icons", ["/usr/share/icons/Tango/16x16/*/*.png"], 40),
    ("Adwaita icons", ["/usr/share/icons/Adwaita/256x256/*/*.png",
                       "/usr/share/icons/Adwaita/512x512/*/*.png"], 4),
    ("Adwaita icons", ["/usr/share/icons/Adwaita/48x48/*/*.png"], 30),
    ("matplotlib sample data", ["/usr/share/matplotlib/mpl-data/sample_data/*.png",
                                "/usr/share/matplotlib/mpl-data/sample_data/*.jpg"], 1),
    ("matplotlib reference charts",
     ["/usr/lib/python3/dist-packages/mpl_toolkits/tests/baseline_images/*/*.png"], 3),
    ("documentation screenshots and charts", ["/usr/share/doc/valgrind/html/images/*.png",
                                              "/usr/share/doc/nodejs/**/*.png",
                                              "/usr/share/doc/sysstat/images/*",
                                              "/usr/share/doc/python3-pip/**/*.png",
                                              "/usr/share/info/*.png"], 1),
    ("brisel's PNG fixtures", [os.path.join(ROOT, "tests/data/png/*.png")], 1),
]
SMALLEST = 8          # pixels a side; smaller pictures say nothing of the writer
LARGEST = 5120 * 2880


def package_of(path):
    if path.startswith(ROOT):
        return "brisel tests/data/png"
    result = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if result.returncode != 0:
        return "?"
    return result.stdout.split(":")[0]


def classify(path, pixels):
    """'photo' for a picture that came through a lossy photographic coder (JPEG, WebP); else
    'graphic' where at least a third of the pixels equal their left neighbour, 'photo' where fewer
    do (a photograph or a render kept losslessly)."""
    if os.path.splitext(path)[1].lower() in (".jpg", ".jpeg", ".webp"):
        return "photo"
    rgb = pixels[:, :, :3].astype(np.int16)
    same = np.all(rgb[:, 1:] == rgb[:, :-1], axis=2).mean() if rgb.shape[1] > 1 else 1.0
    return "graphic" if same >= 1 / 3 else "photo"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/tarsio-png-corpus"
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "*.tga")):
        os.remove(old)
    rows = []
    seen = set()
    for what, patterns, stride in SOURCES:
        files = sorted({f for p in patterns for f in glob.glob(p, recursive=True)})
        files = [f for f in files if os.path.isfile(f)][::stride]
        if not files:
            print(f"png_corpus: {what}: not installed, skipped")
            continue
        taken = 0
        for path in files:
            try:
                with Image.open(path) as image:
                    image.load()
                    has_alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
                    if image.mode in ("L", "I", "I;16", "F", "1") and not has_alpha:
                        continue  # grey pictures: brisel writes RGB, Pillow grey
                    picture = image.convert("RGBA" if has_alpha else "RGB")
            except Exception as error:  # not a picture Pillow reads: skipped
                print(f"png_corpus: {path}: {error}", file=sys.stderr)
                continue
            w, h = picture.size
            if min(w, h) < SMALLEST or w * h > LARGEST:
                continue
            pixels = np.asarray(picture)
            if has_alpha and pixels[:, :, 3].min() == 255:
                picture = picture.convert("RGB")
                pixels = pixels[:, :, :3]
            key = (w, h, hash(pixels.tobytes()))
            if key in seen:
                continue  # the same picture in two places
            seen.add(key)
            kind = classify(os.path.realpath(path), pixels)
            stem = os.path.splitext(os.path.relpath(path, "/"))[0]
            name = stem.replace("/", "_").replace(" ", "_")[-80:].lstrip("-_.")
            picture.save(os.path.join(out, name + ".tga"), compression=None)
            rows.append((name, kind, package_of(path), w, h, path))
            taken += 1
        print(f"png_corpus: {what}: {taken} pictures")
    with open(os.path.join(out, "corpus.tsv"), "w") as f:
        f.write("name\tclass\tpackage\twidth\theight\tsource\n")
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")
    photos = sum(1 for r in rows if r[1] == "photo")
    megapixels = sum(r[3] * r[4] for r in rows) / 1e6
    packages = sorted({r[2] for r in rows})
    print(f"png_corpus: {len(rows)} pictures ({photos} photo, {len(rows) - photos} graphic), "
          f"{megapixels:.0f} megapixels, in {out}")
    print("png_corpus: packages: " + ", ".join(packages))


if __name__ == "__main__":
    main()
