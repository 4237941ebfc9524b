#!/usr/bin/env bash
# Removing 500 families at 5,200 and at 50,000 families, and the quick edits (a star, an
# activation, a collection rename, one every 20 ms) answered meanwhile beside the same edits
# when nothing else runs, from the call to the answer; pinned to 4 cores, each round a fresh
# process with a fresh library. Goals: the removal within 500 ms at both sizes (per family at
# 50,000 at most 1.5x that at 5,200), the edits during it p90 <= 100 ms and max <= 250 ms.
# With a second build folder (the same driver built from an earlier commit), both run in
# pairs, each side first in every other pair.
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

# One round of `$1` (driver) at `$2` families: its figures line.
round() {
  local home="$scratch/home"
  rm -rf "$home"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" taskset -c "$cores" "$1" "$home/lib" "$2" 500
}

# `key=value` of a figures line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

report() {
  local label="$1" families="$2"
  shift 2
  local lines=("$@") removal=() busy90=() busymax=() idle90=() idlemax=() l med lo hi
  for l in "${lines[@]}"; do
    removal+=("$(field "$l" removal_ms)")
    busy90+=("$(field "$l" busy_p90)")
    busymax+=("$(field "$l" busy_max)")
    idle90+=("$(field "$l" idle_p90)")
    idlemax+=("$(field "$l" idle_max)")
  done
  read -r med lo hi < <(printf '%s\n' "${removal[@]}" | spread)
  echo "$label, $families families: removing 500: $med ms (range $lo-$hi; $(awk -v m="$med" 'BEGIN { printf "%.3f", m / 500 }') ms a family)"
  read -r med lo hi < <(printf '%s\n' "${busy90[@]}" | spread)
  echo "  quick edits during it: p90 $med ms (range $lo-$hi), max $(printf '%s\n' "${busymax[@]}" | sort -g | tail -n 1) ms"
  read -r med lo hi < <(printf '%s\n' "${idle90[@]}" | spread)
  echo "  quick edits idle:      p90 $med ms (range $lo-$hi), max $(printf '%s\n' "${idlemax[@]}" | sort -g | tail -n 1) ms"
}

echo "$(bench_load), pinned to cores $cores"
for families in 5200 50000; do
  new=() old=()
  for ((i = 0; i < rounds; i++)); do
    if [ -n "$before" ] && ((i % 2 == 1)); then
      old+=("$(round "$theirs" "$families")")
      new+=("$(round "$ours" "$families")")
    else
      new+=("$(round "$ours" "$families")")
      [ -n "$before" ] && old+=("$(round "$theirs" "$families")")
    fi
  done
  report "this build" "$families" "${new[@]}"
  [ -n "$before" ] && report "$before" "$families" "${old[@]}"
  echo "  ($(bench_load))"
done
