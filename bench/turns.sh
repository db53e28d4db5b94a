# Commands timed in turn, for bench/sheet.sh and bench/jpeg.sh (sourced; they set $work and $runs
# first, and `pin` to the taskset prefix of the cores measured, or to nothing).
#
# in_turn NAME... runs the commands NAME... (each an array of that name) one after the other, $runs
# rounds, each in a fresh empty folder $work/out (its outputs are removed after the run), so that a
# change of the machine's load falls on all of them; it sets result[NAME] to "median-seconds
# largest-peak-MiB" (/usr/bin/time's elapsed time and maximum resident set size).
# show_result JOB PROGRAM NAME [AGAINST] prints a table row of result[NAME].
# ratio NAME OTHER prints the ratio of their medians.
# pin_to CPUS sets `pin` and `where` for a core set taskset takes ("0,1"), or "all" for none.

pin=()
where=""
declare -A result

pin_to() {
  if [ "$1" = all ]; then
    pin=()
    where="every core ($(nproc))"
  else
    pin=(taskset -c "$1")
    where="cores $1 (taskset -c $1)"
  fi
}

# "seconds KiB" of one run.
measure_once() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local report=$work/time.txt status=0
  (cd "$work/out" && /usr/bin/time -o "$report" -f "%e %M" "${pin[@]}" "$@" >/dev/null \
    2>"$work/errors.txt") || status=$?
  if [ "$status" != 0 ]; then
    echo "failed ($status): $*" >&2
    cat "$work/errors.txt" >&2
    exit 1
  fi
  rm -rf "$work/out"
  tail -n 1 "$report"
}

in_turn() {
  declare -A times peaks
  local name seconds kib median
  for _ in $(seq "$runs"); do
    for name in "$@"; do
      local -n cmdline=$name
      read -r seconds kib <<<"$(measure_once "${cmdline[@]}")"
      times[$name]+="$seconds "
      [ "${peaks[$name]:-0}" -lt "$kib" ] && peaks[$name]=$kib
    done
  done
  for name in "$@"; do
    # shellcheck disable=SC2086  # the times are words
    median=$(printf "%s\n" ${times[$name]} | sort -n | sed -n "$(((runs + 1) / 2))p")
    result[$name]="$median $(echo "scale=1; ${peaks[$name]} / 1024" | bc)"
  done
}

ratio() {
  python3 -c "print('%.3f' % (${result[$1]%% *} / ${result[$2]%% *}))"
}

show_result() {
  local seconds mib
  read -r seconds mib <<<"${result[$3]}"
  printf "| %s | %s | %.2f s | %s MiB | %s |\n" "$1" "$2" "$seconds" "$mib" "${4:-}"
}
