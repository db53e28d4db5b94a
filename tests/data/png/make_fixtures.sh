#!/usr/bin/env bash
# Regenerates the PNG test pictures in this folder, their expected pixels (F.pam beside every
# picture F), variants.txt, and damaged/ with its README.txt. The tests never run this; they read
# the committed files. The work is done by make_fixtures.py beside this script, which says how
# the source pictures are made (by formula) and how each file is written and decoded.
#
# On Debian 12:
#   apt-get install -y imagemagick graphicsmagick netpbm python3-pil optipng pngcrush pngcheck \
#       libvips-tools gimp libgs-common python3-pyqt5
#   bash tests/data/png/make_fixtures.sh
#
# It uses Debian's /usr/bin/python3 (with Pillow), not another python3 earlier on PATH, and
# ImageMagick by its full path (/usr/bin/convert): a `convert` earlier on PATH may be something
# else. GIMP writes one picture (rgb8_gimp_interlaced.png); Qt (python3-pyqt5) is only one of the
# decoders compared in variants.txt; libgs-common has the Adobe RGB profile that one picture
# carries.
set -euo pipefail
cd "$(dirname "$0")"
for tool in /usr/bin/python3 /usr/bin/convert /usr/bin/gm pngtopam pnmtopng pamtopng optipng \
    pngcrush pngcheck vips vipsheader gimp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
QT_QPA_PLATFORM=offscreen exec /usr/bin/python3 make_fixtures.py
