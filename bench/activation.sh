#!/usr/bin/env bash
# Activating the system fonts (every .ttf/.otf/.ttc/.otc under /usr/share/fonts and
# /usr/local/share/fonts, one library family) through the Linux font manager, in a temporary
# HOME: one whole process per activation, deactivated again untimed between runs.
# With a second build folder (the same driver built from an earlier commit), both builds run
# in alternating pairs and the ratio is printed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
build="${1:-build}"
before="${2:-}"
ours="$build/bench/activation_bench"
[ -x "$ours" ] || { echo "activation_bench is not built in $build"; exit 1; }
if [ -n "$before" ]; then
  theirs="$before/bench/activation_bench"
  [ -x "$theirs" ] || { echo "activation_bench is not built in $before"; exit 1; }
fi
rounds="${GB_BENCH_ROUNDS:-7}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# `$1` (driver) run with step `$2` in home `$3`.
in_home() {
  local driver="$1" step="$2" home="$3"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" "$driver" "$step" "$home"
}

# A second activation in the process that made and undid the first (the driver's own
# figure), then its deactivation.
run_again() {
  local ms
  ms=$(in_home "$1" again "$2")
  in_home "$1" deactivate "$2" >/dev/null
  echo "$ms"
}

# One timed activation of `$1` (driver) in home `$2`, then its deactivation.
run_once() {
  local driver="$1" home="$2" ms
  ms=$(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" BENCH_OUT="$home/failed" time_ms "$driver" activate "$home")
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" "$driver" deactivate "$home" >/dev/null
  echo "$ms"
}

mkdir -p "$scratch/new/run" "$scratch/old/run"
chmod 700 "$scratch/new/run" "$scratch/old/run"
files=$("$ours" prepare "$scratch/new")
[ -n "$before" ] && "$theirs" prepare "$scratch/old" >/dev/null
# One untimed round each so both sides find the font files in the page cache.
run_once "$ours" "$scratch/new" >/dev/null
[ -n "$before" ] && run_once "$theirs" "$scratch/old" >/dev/null
echo "$(bench_load) at the start"
new_times=() old_times=()
for ((i = 0; i < rounds; i++)); do
  new_times+=("$(run_once "$ours" "$scratch/new")")
  [ -n "$before" ] && old_times+=("$(run_once "$theirs" "$scratch/old")")
done
read -r new_med new_lo new_hi < <(printf '%s\n' "${new_times[@]}" | spread)
echo "activating $files system font files: $new_med ms (range $new_lo-$new_hi), $(cat "$scratch/new/failed") failed"
if [ -n "$before" ]; then
  read -r old_med old_lo old_hi < <(printf '%s\n' "${old_times[@]}" | spread)
  echo "the same with $before: $old_med ms (range $old_lo-$old_hi), $(cat "$scratch/old/failed") failed"
  awk -v n="$new_med" -v o="$old_med" 'BEGIN { printf "ratio: %.2f (goal: at most 1.5)\n", n / o }'
fi

# Each run above is a fresh process, so nothing checked earlier is remembered; a user who
# turns a family off and on again in the running application pays this instead.
again_new=() again_old=()
for ((i = 0; i < rounds; i++)); do
  again_new+=("$(run_again "$ours" "$scratch/new")")
  [ -n "$before" ] && again_old+=("$(run_again "$theirs" "$scratch/old")")
done
read -r new_med new_lo new_hi < <(printf '%s\n' "${again_new[@]}" | spread)
echo "activating them again in the same process: $new_med ms (range $new_lo-$new_hi)"
if [ -n "$before" ]; then
  read -r old_med old_lo old_hi < <(printf '%s\n' "${again_old[@]}" | spread)
  echo "the same with $before: $old_med ms (range $old_lo-$old_hi)"
  awk -v n="$new_med" -v o="$old_med" 'BEGIN { printf "ratio: %.2f\n", n / o }'
fi
echo "$(bench_load) at the end"
