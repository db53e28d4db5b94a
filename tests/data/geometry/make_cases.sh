#!/usr/bin/env bash
# Regenerates cases.txt: what ImageMagick's `convert -crop GEOMETRY +repage` makes of a table of
# crop geometries and gravities on pictures of a few sizes. The tests read the committed file, so
# the expected rectangles are ImageMagick's, not ours. make_cases.py beside this script says how.
#
# On Debian 12:
#   apt-get install -y imagemagick python3-pil
#   bash tests/data/geometry/make_cases.sh
set -euo pipefail
cd "$(dirname "$0")"
for tool in /usr/bin/python3 /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
exec /usr/bin/python3 make_cases.py
