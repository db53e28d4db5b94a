#!/usr/bin/env bash
# Runs fuzz targets of a TARSIO_FUZZ build one after another, each for a bounded time, and fails
# on the first finding.
#
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET ...]     (no TARGET: every target)
#
# Each target starts from its committed corpus and regression inputs, copied into
# BUILD_DIR/fuzz-work/<target>/corpus so the checkout is never changed; what the run adds stays
# there for the next run. A finding (crash, sanitizer report, broken property, leak, an input
# slower than 10 seconds, memory beyond 2 GiB) is saved as BUILD_DIR/fuzz-work/<target>/crash-*
# (or leak-*, timeout-*, oom-*); reproduce it with BUILD_DIR/fuzz/<target>_fuzzer <file>, then
# add it to fuzz/regressions/<target>/ with the fix. The last lines of each log are printed.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET ...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
fuzz_dir=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$fuzz_dir"/*_fuzzer.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzzer}")
  done
fi

for target in "${targets[@]}"; do
  program="$build/fuzz/${target}_fuzzer"
  if [ ! -x "$program" ]; then
    echo "missing $program: build with -DTARSIO_FUZZ=ON --target tarsio_fuzzers" >&2
    exit 2
  fi
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  for seeds in "$fuzz_dir/corpus/$target" "$fuzz_dir/regressions/$target"; do
    if [ -d "$seeds" ]; then cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true; fi
  done
  echo "== $target: ${seconds}s"
  status=0
  # Standard input is empty so that no input can wait on a terminal.
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" </dev/null >"$work/log" 2>&1 || status=$?
  grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::number_of_executed_units|^Done" "$work/log" || true
  if [ $status -ne 0 ]; then
    echo "!! $target failed (exit $status); log: $work/log" >&2
    tail -n 60 "$work/log" >&2
    exit 1
  fi
done
