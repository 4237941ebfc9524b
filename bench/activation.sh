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
  local ms
  ms=$(BENCH_OUT="$2/failed" time_ms in_home "$1" activate "$2")
  in_home "$1" deactivate "$2" >/dev/null
  echo "$ms"
}

# ", N failed": what the last first activation in side `$1` (new or old) could not activate.
failed() { echo ", $(cat "$scratch/$1/failed") failed"; }

# `$1` (run_once or run_again) for `rounds` alternating pairs; prints `$2` with our median and
# spread, then the earlier build's and the ratio (`$3`: the goal, if any).
pairs() {
  local runner="$1" what="$2" goal="${3:-}" new=() old=() med lo hi old_med
  for ((i = 0; i < rounds; i++)); do
    new+=("$("$runner" "$ours" "$scratch/new")")
    [ -n "$before" ] && old+=("$("$runner" "$theirs" "$scratch/old")")
  done
  read -r med lo hi < <(printf '%s\n' "${new[@]}" | spread)
  echo "$what: $med ms (range $lo-$hi)$([ "$runner" = run_once ] && failed new)"
  [ -n "$before" ] || return 0
  read -r old_med lo hi < <(printf '%s\n' "${old[@]}" | spread)
  echo "the same with $before: $old_med ms (range $lo-$hi)$([ "$runner" = run_once ] && failed old)"
  awk -v n="$med" -v o="$old_med" -v g="$goal" 'BEGIN { printf "ratio: %.2f%s\n", n / o, g ? " (goal: at most " g ")" : "" }'
}

mkdir -p "$scratch/new/run" "$scratch/old/run"
chmod 700 "$scratch/new/run" "$scratch/old/run"
files=$("$ours" prepare "$scratch/new")
[ -n "$before" ] && "$theirs" prepare "$scratch/old" >/dev/null
# One untimed round each so both sides find the font files in the page cache.
run_once "$ours" "$scratch/new" >/dev/null
[ -n "$before" ] && run_once "$theirs" "$scratch/old" >/dev/null
echo "$(bench_load) at the start"
pairs run_once "activating $files system font files" 1.5

# Each run above is a fresh process, so nothing checked earlier is remembered; a user who
# turns a family off and on again in the running application pays this instead.
pairs run_again "activating them again in the same process"
echo "$(bench_load) at the end"
