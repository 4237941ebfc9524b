#!/usr/bin/env bash
# Family list at library scale: 50,000 generated faces in 12,000 families whose licence texts
# have the lengths real fonts embed (about 110 MB of library); median time of the list for the
# "all" view, a search text and a three-condition smart filter, each beside the time SQLite
# takes merely to step through the rows of the same scope (goal: at most 1.3 times); what the
# process holds of the library file after the first lists; and the first "all" list after a
# quiet moment, with the library file's map gone: from the read connection's copy of the list's
# columns, made in that moment, and from the table, as after a commit that came since.
# With a second build folder (the same driver built from an earlier commit), both read one
# library in fresh processes, in pairs, each side first in every other pair: the lists' medians
# beside each other (goal: at most 1.10 times the earlier build's); the library file's Pss and
# the process's Pss right after them and 5 s later, with the application's own quiet-time
# stages running (the window's memory goal is read 5 s after a search); and the first list
# after those 5 s.
# Usage: list_families.sh <build> [<earlier build>]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build="${1:-build}"
before="${2:-}"
ours="$build/bench/list_families_bench"
[ -x "$ours" ] || { echo "list_families_bench is not built in $build"; exit 1; }
cores="${GB_BENCH_CORES:-0-3}"
if [ -z "$before" ]; then
  echo "$(bench_load), pinned to cores $cores"
  taskset -c "$cores" "$ours"
  exit 0
fi
theirs="$before/bench/list_families_bench"
[ -x "$theirs" ] || { echo "list_families_bench is not built in $before"; exit 1; }
rounds="${GB_BENCH_ROUNDS:-6}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
taskset -c "$cores" "$ours" --library "$scratch/lib"
echo "library: $(du -m "$scratch/lib/library.db" | cut -f1) MB; $(bench_load), pinned to cores $cores"

# `key=value` of a figures line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

new=() old=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 1)); then
    old+=("$(taskset -c "$cores" "$theirs" --library "$scratch/lib")")
    new+=("$(taskset -c "$cores" "$ours" --library "$scratch/lib")")
  else
    new+=("$(taskset -c "$cores" "$ours" --library "$scratch/lib")")
    old+=("$(taskset -c "$cores" "$theirs" --library "$scratch/lib")")
  fi
done

# "median (low-high)" of field $1 over the lines of side $2 (new or old), scaled by $3.
figure() {
  local key="$1" scale="$3" l med lo hi
  local -n lines="$2"
  read -r med lo hi < <(for l in "${lines[@]}"; do field "$l" "$key"; done | awk -v s="$scale" '{ print $1 / s }' | spread)
  echo "$med ($lo-$hi)"
}
# The median of the pairs' ratios new/old of field $1.
ratio() {
  local k
  for ((k = 0; k < rounds; k++)); do
    awk -v a="$(field "${new[k]}" "$1")" -v b="$(field "${old[k]}" "$1")" 'BEGIN { printf "%.4f\n", a / b }'
  done | spread | cut -d' ' -f1
}

echo "$rounds processes each, this build ($build) beside $before, medians of the processes (low-high):"
for key in all search smart; do
  r="$(ratio "$key")"
  echo "  $key: list $(figure "$key" new 1) ms against $(figure "$key" old 1) ms, ratio $r" \
    "(goal: at most 1.10x: $(awk -v r="$r" 'BEGIN { print r <= 1.10 ? "met" : "MISSED" }'));" \
    "the first in the process $(figure "${key}_first" new 1) against $(figure "${key}_first" old 1) ms"
done
for at in "" _5s; do
  echo "  ${at:+5 s }after the lists: library.db Pss $(figure "file_pss$at" new 1024) MiB against $(figure "file_pss$at" old 1024) MiB;" \
    "process Pss $(figure "pss$at" new 1024) against $(figure "pss$at" old 1024) MiB" \
    "(Anon $(figure "pss_anon$at" new 1024) against $(figure "pss_anon$at" old 1024))"
done
echo "  the \"all\" list after those 5 s: $(figure all_after_5s new 1) ms against $(figure all_after_5s old 1) ms;" \
  "right after it $(figure all_again new 1) against $(figure all_again old 1) ms"
echo "  ($(bench_load))"
