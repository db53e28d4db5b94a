#!/usr/bin/env bash
# PNG files of brisel against Pillow's defaults on a corpus of real pictures: total bytes and time,
# by class (photo, graphic), both on the same two cores (taskset -c 0,1), side by side in one run.
#
#   bench/png_size.sh                 the corpus of bench/png_corpus.py, 3 timed runs a picture
#   RUNS=5 bench/png_size.sh          more runs
#   bench/png_size.sh --level 6       brisel's arguments after the file names
#
# Builds brisel (the default build type) in build-crop/, makes the corpus in
# $CORPUS (default /tmp/tarsio-png-corpus) when it is not there, and prints the table of
# bench/png_size.py. Needs python3-pil and python3-numpy (Debian's python3), util-linux's taskset.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-3}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-png-size}
build=${BUILD:-$root/build-crop}
corpus=${CORPUS:-${TMPDIR:-/tmp}/tarsio-png-corpus}
cores=${CORES:-0,1}
mkdir -p "$work"

source "$here/build.sh"
require_tools png_size.sh cmake taskset /usr/bin/python3
build_brisel
[ -f "$corpus/corpus.tsv" ] || /usr/bin/python3 "$here/png_corpus.py" "$corpus"
taskset -c "$cores" /usr/bin/python3 "$here/png_size.py" "$brisel" "$corpus" "$runs" "$work" "$@"
