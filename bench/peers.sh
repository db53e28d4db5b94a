# The peers the crop benchmarks time beside brisel, for bench/crop.sh, bench/png.sh and
# bench/scale.sh (sourced; they set $here and $work first): the stb_image program of stb_crop.c
# (built into $work when Debian's libstb-dev is installed), ImageMagick's convert, Pillow and vips
# (Debian's libvips-tools), each when installed.
#
# peer_command PEER INPUT OUTPUT X Y W H prints the command line that crops W x H at X, Y of INPUT
# into OUTPUT (32-bit TGA or raw RGB by the name), or nothing when PEER is not installed.

stb=""
for include in /usr/include/stb /usr/include /usr/local/include/stb /usr/local/include; do
  if [ -f "$include/stb_image.h" ]; then
    stb=$work/stb_crop
    cc -O2 -I"$include" "$here/stb_crop.c" -o "$stb" -lm
    break
  fi
done
magick=""
if [ -x /usr/bin/convert ] && /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick; then
  magick=/usr/bin/convert
fi
pillow=""
for python in python3 /usr/bin/python3; do
  if command -v "$python" >/dev/null && "$python" -c "import PIL" 2>/dev/null; then
    pillow=$(command -v "$python")
    break
  fi
done
vips=""
[ -x /usr/bin/vips ] && vips=/usr/bin/vips
echo "peers: stb_image ${stb:-(not installed)}, ImageMagick ${magick:-(not installed)}," \
  "Pillow under ${pillow:-(not installed)}, vips ${vips:-(not installed)}"

peer_command() {
  local peer=$1 input=$2 output=$3 x=$4 y=$5 w=$6 h=$7
  case $peer in
    brisel) echo "$brisel $input $output -X$x -Y$y -W$w -H$h" ;;
    stb) [ -n "$stb" ] && echo "$stb $input $output $x $y $w $h" ;;
    imagemagick)
      [ -n "$magick" ] && echo "$magick $input -crop ${w}x${h}+$x+$y +repage -depth 8 $output" ;;
    pillow) [ -n "$pillow" ] && echo "$pillow $here/pillow_crop.py $input $output $x $y $w $h" ;;
    vips) [ -n "$vips" ] && echo "$vips crop $input $output $x $y $w $h" ;;
  esac
  return 0
}
