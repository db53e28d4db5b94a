# What the crop benchmarks share before they time anything, for bench/crop.sh, bench/scale.sh and
# bench/batch.sh (sourced; they set $root, $work and $build first).
#
# require_tools SCRIPT TOOL... ends the script with a message naming the first TOOL missing.
# build_brisel [TARGET...] builds brisel, and the benchmark targets named, in $build as the project
# builds by default (RelWithDebInfo: -O2, which runs the decoders faster here than Release's -O3)
# (its log in $work/build.log, shown on failure), and sets $brisel.

require_tools() {
  local script=$1
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is missing" >&2; exit 1; }
  done
}

build_brisel() {
  local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSIO_BUILD_TESTS=OFF -DTARSIO_WERROR=OFF)
  if [ $# -gt 0 ]; then options+=(-DTARSIO_BUILD_BENCHMARKS=ON); fi
  echo "== building brisel${1:+ and $*} (RelWithDebInfo) in $build"
  if ! { cmake -S "$root" -B "$build" "${options[@]}" \
    && cmake --build "$build" -j2 --target brisel "$@"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
  brisel=$build/tool/brisel
}
