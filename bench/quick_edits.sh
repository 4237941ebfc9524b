#!/usr/bin/env bash
# A star, an activation and a collection rename (one every 20 ms) answered while each of four
# long jobs runs, beside the same edits with nothing else running, in the same process: removing
# 500 families, importing 4,000 files, copy_to_shared of 1,500 families and publish_shared of a
# shared library of 1,500 families, in a library of 5,200 families. From the call to the answer;
# pinned to 4 cores, each round a fresh process with a fresh library. Goal: during each job the
# edits' p90 <= 100 ms and max <= 250 ms.
# With a second build folder (the same drivers built from an earlier commit), both run in
# alternating pairs.
# Usage: quick_edits.sh <build> [<earlier build>]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build="${1:-build}"
before="${2:-}"
rounds="${GB_BENCH_ROUNDS:-3}"
cores="${GB_BENCH_CORES:-0-3}"
families=5200
for b in "$build" ${before:+"$before"}; do
  for d in removal_bench quick_edits_bench; do
    [ -x "$b/bench/$d" ] || { echo "$d is not built in $b"; exit 1; }
  done
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One round of job `$2` with the drivers of build `$1`: its figures line.
round() {
  local driver=("$1/bench/quick_edits_bench" "$scratch/home/lib" "$2" "$families" "$scratch/incoming")
  [ "$2" = removal ] && driver=("$1/bench/removal_bench" "$scratch/home/lib" "$families" 500)
  run_in_fresh_home "$scratch/home" "$cores" "${driver[@]}" | sed 's/^removal_ms=/job_ms=/'
}

report() {
  local label="$1" job="$2" l med lo hi took=()
  shift 2
  for l in "$@"; do took+=("$(figure_field "$l" job_ms)"); done
  read -r med lo hi < <(printf '%s\n' "${took[@]}" | spread)
  echo "$label, $job: $med ms (range $lo-$hi)"
  report_quick_edits "$@"
}

echo "$(bench_load), pinned to cores $cores, $families families"
for job in removal import copy publish; do
  new=() old=()
  for ((i = 0; i < rounds; i++)); do
    if [ -n "$before" ] && ((i % 2 == 1)); then
      old+=("$(round "$before" "$job")")
      new+=("$(round "$build" "$job")")
    else
      new+=("$(round "$build" "$job")")
      [ -n "$before" ] && old+=("$(round "$before" "$job")")
    fi
  done
  report "this build" "$job" "${new[@]}"
  [ -n "$before" ] && report "$before" "$job" "${old[@]}"
  echo "  ($(bench_load))"
done
