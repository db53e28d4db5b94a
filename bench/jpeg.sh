#!/usr/bin/env bash
# brisel's JPEG reader and writer beside djpeg and vips, in one run:
#
#   1. a 1000 x 1000 crop at the far corner of a 20000 x 20000 photo-like baseline JPEG (4:2:0,
#      quality 90: bench/jpegcrop_picture.c's picture through cjpeg), to PNG and to TGA, against
#      `djpeg -crop 1000x1000+19000+19000 -outfile /dev/null` (which decodes every row before the
#      crop, as brisel must to check the file) and `vips crop` (to PNG, and to PPM for the TGA: vips
#      writes no TGA); then the same crop of its progressive copy (jpegtran -progressive), which
#      is held whole as coefficients, and of a progressive 8000 x 6000 copy, which fits;
#   2. a whole 8000 x 6000 photo JPEG to PNG against `vips copy in.jpg out.png`, and an
#      8000 x 6000 TGA (ImageMagick's, of the same pixels) to JPEG of quality 90 against
#      `vips copy in.tga out.jpg[Q=90]` (vips reads TGA through ImageMagick) and against vips from
#      the PPM the pictures were made of (its own loader).
#
#   bench/jpeg.sh                    RUNS=5 rounds on cores 0 and 1
#   RUNS=3 CPUS="0,1 all" bench/jpeg.sh
#
# The commands of a job run in turn, round after round (bench/turns.sh); each is shown with its
# median time and largest peak memory. Targets (on 2 cores): the corner crop in at most 1.1 times
# djpeg's time and 0.5 times vips's, in at most 8 MiB; the whole pictures in at most 0.6 times
# vips's time. The lossless crop is bench/jpegcrop.sh's.
#
# Needs cmake, a C and C++ compiler, cjpeg, djpeg and jpegtran (libjpeg-turbo-progs), /usr/bin/time,
# taskset, bc, python3; peers from libvips-tools and imagemagick. Builds brisel in $BUILD (default
# build-crop/); pictures go to $WORK (default ${TMPDIR:-/tmp}/tarsio-jpeg-bench; about 700 MB).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${RUNS:-5}
cpu_sets=${CPUS:-"0,1"}
work=${WORK:-${TMPDIR:-/tmp}/tarsio-jpeg-bench}
build=${BUILD:-$root/build-crop}
mkdir -p "$work"

source "$here/build.sh"
require_tools jpeg.sh cmake cc cjpeg djpeg jpegtran python3 /usr/bin/time taskset bc
build_brisel
source "$here/peers.sh"
source "$here/turns.sh"

make_jpeg() {  # WIDTH HEIGHT OUT: the photo-like picture, baseline 4:2:0 of quality 90
  [ -f "$3" ] && return
  echo "== making the $1 x $2 picture (cjpeg -quality 90 -sample 2x2) in $3"
  [ -x "$work/jpegcrop_picture" ] || cc -O2 "$here/jpegcrop_picture.c" -lm -o "$work/jpegcrop_picture"
  "$work/jpegcrop_picture" "$1" "$2" | cjpeg -quality 90 -sample 2x2 >"$3.part"
  mv "$3.part" "$3"
}
progressive() {  # IN OUT
  [ -f "$2" ] || { jpegtran -progressive -outfile "$2.part" "$1" && mv "$2.part" "$2"; }
}
big=$work/photo-20000.jpg
big_progressive=$work/photo-20000-progressive.jpg
photo=$work/photo-8000x6000.jpg
photo_progressive=$work/photo-8000x6000-progressive.jpg
ppm=$work/photo-8000x6000.ppm
tga=$work/photo-8000x6000.tga
make_jpeg 20000 20000 "$big"
progressive "$big" "$big_progressive"
make_jpeg 8000 6000 "$photo"
progressive "$photo" "$photo_progressive"
[ -f "$ppm" ] || "$work/jpegcrop_picture" 8000 6000 >"$ppm"
if [ ! -f "$tga" ]; then
  if [ -n "$magick" ]; then "$magick" "$ppm" -compress none "$tga"; else "$brisel" "$photo" "$tga"; fi
fi
ls -l "$big" "$big_progressive" "$photo" "$photo_progressive" "$tga"

corner=(-X19000 -Y19000 -W1000 -H1000)
crop_png=("$brisel" "$big" corner.png "${corner[@]}")
crop_tga=("$brisel" "$big" corner.tga "${corner[@]}")
djpeg_crop=(djpeg -crop 1000x1000+19000+19000 -outfile /dev/null "$big")
vips_crop_png=("$vips" crop "$big" corner.png 19000 19000 1000 1000)
vips_crop_ppm=("$vips" crop "$big" corner.ppm 19000 19000 1000 1000)
progressive_crop=("$brisel" "$photo_progressive" corner.tga -X7000 -Y5000 -W1000 -H1000)
djpeg_progressive=(djpeg -crop 1000x1000+7000+5000 -outfile /dev/null "$photo_progressive")
whole_png=("$brisel" "$photo" whole.png)
vips_whole_png=("$vips" copy "$photo" whole.png)
tga_jpeg=("$brisel" "$tga" whole.jpg)
vips_tga_jpeg=("$vips" copy "$tga" "whole.jpg[Q=90]")
vips_ppm_jpeg=("$vips" copy "$ppm" "whole.jpg[Q=90]")
cjpeg_ppm=(cjpeg -quality 90 -outfile /dev/null "$ppm")

for cpus in $cpu_sets; do
  pin_to "$cpus"
  echo
  echo "== $where, $runs rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| job | program | time | peak memory | against the peers |"
  echo "|---|---|---|---|---|"
  job="20000 x 20000 baseline, 1000 x 1000 at 19000,19000"
  if [ -n "$vips" ]; then
    in_turn crop_png crop_tga djpeg_crop vips_crop_png vips_crop_ppm
    show_result "$job" "djpeg -crop (to /dev/null)" djpeg_crop
    show_result "" "vips crop, to PNG" vips_crop_png
    show_result "" "vips crop, to PPM" vips_crop_ppm
    show_result "" "brisel, to PNG" crop_png "$(ratio crop_png djpeg_crop) x djpeg (target 1.1), $(ratio crop_png vips_crop_png) x vips (target 0.5)"
    show_result "" "brisel, to TGA" crop_tga "$(ratio crop_tga djpeg_crop) x djpeg (target 1.1), $(ratio crop_tga vips_crop_ppm) x vips to PPM (target 0.5)"
  else
    in_turn crop_png crop_tga djpeg_crop
    show_result "$job" "djpeg -crop (to /dev/null)" djpeg_crop
    show_result "" "brisel, to PNG" crop_png "$(ratio crop_png djpeg_crop) x djpeg (target 1.1)"
    show_result "" "brisel, to TGA" crop_tga "$(ratio crop_tga djpeg_crop) x djpeg (target 1.1)"
  fi
  in_turn progressive_crop djpeg_progressive
  show_result "8000 x 6000 progressive, 1000 x 1000 at 7000,5000" "djpeg -crop (to /dev/null)" djpeg_progressive
  show_result "" "brisel, to TGA" progressive_crop "$(ratio progressive_crop djpeg_progressive) x djpeg"
  if [ -n "$vips" ]; then
    in_turn whole_png vips_whole_png
    show_result "8000 x 6000 JPEG to PNG" "vips copy" vips_whole_png
    show_result "" "brisel" whole_png "$(ratio whole_png vips_whole_png) x vips (target 0.6)"
    in_turn tga_jpeg vips_tga_jpeg vips_ppm_jpeg cjpeg_ppm
    show_result "8000 x 6000 TGA to JPEG, quality 90" "vips copy, from the TGA" vips_tga_jpeg
    show_result "" "vips copy, from the PPM" vips_ppm_jpeg
    show_result "" "cjpeg, from the PPM (to /dev/null)" cjpeg_ppm
    show_result "" "brisel" tga_jpeg "$(ratio tga_jpeg vips_tga_jpeg) x vips from the TGA, $(ratio tga_jpeg vips_ppm_jpeg) x vips from the PPM (target 0.6)"
  fi
  echo
  echo "Median of $runs runs each, taken in turn; the largest peak memory of them (/usr/bin/time)."
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
done

# The progressive 20000 x 20000 copy: held whole as coefficients, which pass the reader's budget.
echo
echo "== the progressive 20000 x 20000 copy, 1000 x 1000 at 19000,19000:"
status=0
/usr/bin/time -f "%e s, %M KiB peak" "${pin[@]}" "$brisel" "$big_progressive" "$work/corner.tga" "${corner[@]}" || status=$?
echo "exit status $status"
