# Shared by the benchmark scripts (sourced, never run on its own).

# The machine's load beside every figure: a busy machine slows both sides of a pair, but not
# evenly, so a figure means little without it.
bench_load() {
  local l
  read -r l _ < /proc/loadavg
  echo "load ${l} on $(nproc) cores"
}

# Waits until the one-minute load average is below $1, at most $2 seconds (a run right after
# another starts while the last one's load still counts).
bench_wait_for_load() {
  local limit="$1" until=$((SECONDS + $2)) l
  while [ "$SECONDS" -lt "$until" ]; do
    read -r l _ < /proc/loadavg
    awk -v l="$l" -v m="$limit" 'BEGIN { exit !(l < m) }' && return 0
    sleep 5
  done
  return 0
}

# The wall clock in ms with three decimals, read from the shell itself (no process started).
now_ms() {
  local t="${EPOCHREALTIME/,/.}"
  local s="${t%.*}" us="${t#*.}"
  printf '%d.%03d\n' "$((s * 1000 + 10#$us / 1000))" "$((10#$us % 1000))"
}

# Wall time of one whole process run, in ms; its standard output goes to $BENCH_OUT when set.
# The clock is read from the shell itself, so nothing but the run falls between the readings
# (starting `date` for each reading would add process starts to both sides of every pair and
# pull every ratio toward 1).
time_ms() {
  local t0 t1
  t0="${EPOCHREALTIME/,/.}"
  if [ -n "${BENCH_OUT:-}" ]; then "$@" >"$BENCH_OUT"; else "$@" >/dev/null; fi
  t1="${EPOCHREALTIME/,/.}"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

# Median, lowest and highest of the numbers on standard input: "median low high".
spread() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

# Runs "$@" pinned to cores $2 in a fresh home folder $1 (emptied first; the XDG folders and a
# private runtime folder inside it), so no round sees what an earlier one left.
run_in_fresh_home() {
  local home="$1" cores="$2"
  shift 2
  rm -rf "$home"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" taskset -c "$cores" "$@"
}

# The value of `key` ($2) in a driver's figures line ($1) of "key=value" words.
figure_field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# The quick edits' two report lines over the figures lines given (busy_p90, busy_max, idle_p90,
# idle_max): the median p90 with its range and the highest max, during the job and idle.
report_quick_edits() {
  local busy90=() busymax=() idle90=() idlemax=() l med lo hi
  for l in "$@"; do
    busy90+=("$(figure_field "$l" busy_p90)")
    busymax+=("$(figure_field "$l" busy_max)")
    idle90+=("$(figure_field "$l" idle_p90)")
    idlemax+=("$(figure_field "$l" idle_max)")
  done
  read -r med lo hi < <(printf '%s\n' "${busy90[@]}" | spread)
  echo "  quick edits during it: p90 $med ms (range $lo-$hi), max $(printf '%s\n' "${busymax[@]}" | sort -g | tail -n 1) ms"
  read -r med lo hi < <(printf '%s\n' "${idle90[@]}" | spread)
  echo "  quick edits idle:      p90 $med ms (range $lo-$hi), max $(printf '%s\n' "${idlemax[@]}" | sort -g | tail -n 1) ms"
}
