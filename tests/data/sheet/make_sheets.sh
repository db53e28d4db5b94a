#!/usr/bin/env bash
# Regenerates the sheet test files in this folder (README.md says what each is). The tests never
# run this; they read the committed files. The work is done by make_sheets.py beside this script;
# the atlases are packed by free-tex-packer-core (pack.js), installed from the npm registry at the
# version package-lock.json records into a temporary folder, never into this one.
#
# On Debian 12, with Node.js and npm:
#   apt-get install -y imagemagick python3-pil
#   bash tests/data/sheet/make_sheets.sh
#
# It uses Debian's /usr/bin/python3 (with Pillow) and ImageMagick by its full path
# (/usr/bin/convert): a `convert` earlier on PATH may be something else.
set -euo pipefail
cd "$(dirname "$0")"
for tool in /usr/bin/python3 /usr/bin/convert /usr/bin/identify node npm; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
packer=$(mktemp -d)
trap 'rm -rf "$packer"' EXIT
cp package.json pack.js "$packer/"
[ ! -f package-lock.json ] || cp package-lock.json "$packer/"
if [ -f package-lock.json ]; then
  (cd "$packer" && npm ci --no-audit --no-fund --loglevel=error)
else
  # First run: resolve the versions and keep the lock file they give.
  (cd "$packer" && npm install --no-audit --no-fund --loglevel=error)
  cp "$packer/package-lock.json" .
fi
echo "free-tex-packer-core $(node -p "require('$packer/node_modules/free-tex-packer-core/package.json').version")," \
  "Node.js $(node --version), $(/usr/bin/convert --version | head -n1)," \
  "Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
SHEET_PACKER_DIR=$packer exec /usr/bin/python3 make_sheets.py
