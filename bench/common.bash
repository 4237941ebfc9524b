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
