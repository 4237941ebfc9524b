#!/usr/bin/env bash
# CPU time (user + system) of a clean build of the native code: every target of the CMake
# build (libraries, executables, tests, benchmark drivers), without a compiler cache, for the
# layout before the layered targets and for this checkout, each in a fresh clone built the
# same way in the same run. Slow (two whole builds): GB_BENCH_BUILD=0 skips it.
# Usage: build_cpu.sh <build folder, unused> [before-commit] [after-commit]
set -euo pipefail
[ "${GB_BENCH_BUILD:-1}" = 0 ] && { echo "build CPU: skipped (GB_BENCH_BUILD=0)"; exit 0; }
repo="$(cd "$(dirname "$0")/.." && pwd)"
before="${2:-6201eaf}"
after="${3:-HEAD}"
git -C "$repo" cat-file -e "$before^{commit}" 2>/dev/null || { echo "build CPU: commit $before not in this clone"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpu_of() {  # commit -> "user+sys seconds"
  local dir="$work/$1"
  git clone -q "$repo" "$dir" && git -C "$dir" checkout -q "$1"
  ln -s "$repo/.deps" "$dir/.deps"
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  /usr/bin/time -f '%U %S' -o "$work/time.$1" cmake --build "$dir/build" -j "$(nproc)" >/dev/null
  awk '{ printf "%.0f", $1 + $2 }' "$work/time.$1"
  rm -rf "$dir"
}
b=$(cpu_of "$before")
a=$(cpu_of "$(git -C "$repo" rev-parse "$after")")
echo "clean native build, CPU seconds (user + system), load $(cut -d' ' -f1-3 /proc/loadavg):"
echo "  before ($before): $b s"
echo "  after  ($after): $a s"
awk -v a="$a" -v b="$b" 'BEGIN { printf "  ratio: %.2f of before (goal: at most 0.5)\n", a / b }'
