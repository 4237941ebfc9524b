#!/usr/bin/env bash
# Removing 500 families at 5,200 and at 50,000 families, and the quick edits (a star, an
# activation, a collection rename, one every 20 ms) answered meanwhile beside the same edits
# when nothing else runs, from the call to the answer; pinned to 4 cores, each round a fresh
# process with a fresh library. The 500 are first a range of the list (adjacent, as a selection
# with Shift), then spread evenly over it (each delete then changes pages of its own in the
# indexes, the more of them the larger the library). Goals: the removal within 500 ms at both
# sizes (per family at 50,000 at most 1.5x that at 5,200), the edits during it p90 <= 100 ms and
# max <= 250 ms.
# With a second build folder (the same driver built from an earlier commit that takes the
# layout), both run in pairs, each side first in every other pair.
# Usage: removal.sh <build> [<earlier build>]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build="${1:-build}"
before="${2:-}"
ours="$build/bench/removal_bench"
[ -x "$ours" ] || { echo "removal_bench is not built in $build"; exit 1; }
if [ -n "$before" ]; then
  theirs="$before/bench/removal_bench"
  [ -x "$theirs" ] || { echo "removal_bench is not built in $before"; exit 1; }
fi
rounds="${GB_BENCH_ROUNDS:-3}"
cores="${GB_BENCH_CORES:-0-3}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One round of `$1` (driver) at `$2` families, the 500 laid out as `$3`: its figures line.
round() {
  run_in_fresh_home "$scratch/home" "$cores" "$1" "$scratch/home/lib" "$2" 500 "$3"
}

# The removal's times in the figures lines given, one a line.
removal_times() {
  local l
  for l in "$@"; do figure_field "$l" removal_ms; done
}

report() {
  local label="$1" families="$2" layout="$3" med lo hi
  shift 3
  read -r med lo hi < <(removal_times "$@" | spread)
  echo "$label, $families families, 500 $layout: removing them: $med ms (range $lo-$hi;" \
    "$(awk -v m="$med" 'BEGIN { printf "%.3f", m / 500 }') ms a family)"
  report_quick_edits "$@"
}

# Per family at 50,000 against 5,200, from the two medians.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

echo "$(bench_load), pinned to cores $cores"
for layout in adjacent spread; do
  declare -A ours_ms=() theirs_ms=()
  for families in 5200 50000; do
    new=() old=()
    for ((i = 0; i < rounds; i++)); do
      if [ -n "$before" ] && ((i % 2 == 1)); then
        old+=("$(round "$theirs" "$families" "$layout")")
        new+=("$(round "$ours" "$families" "$layout")")
      else
        new+=("$(round "$ours" "$families" "$layout")")
        [ -n "$before" ] && old+=("$(round "$theirs" "$families" "$layout")")
      fi
    done
    report "this build" "$families" "$layout" "${new[@]}"
    ours_ms[$families]="$(removal_times "${new[@]}" | spread | cut -d' ' -f1)"
    if [ -n "$before" ]; then
      report "$before" "$families" "$layout" "${old[@]}"
      theirs_ms[$families]="$(removal_times "${old[@]}" | spread | cut -d' ' -f1)"
    fi
    echo "  ($(bench_load))"
  done
  echo "500 $layout, per family at 50,000 against 5,200: this build $(ratio "${ours_ms[50000]}" "${ours_ms[5200]}")" \
    "${before:+, $before $(ratio "${theirs_ms[50000]}" "${theirs_ms[5200]}")}"
done
