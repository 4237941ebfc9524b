#!/usr/bin/env bash
# CPU time (user + system) of building the native code, for a commit before and for this
# checkout, each in a fresh clone built the same way in the same run, without a compiler cache:
#   clean       the default target (libraries, executables, tests, benchmark drivers) and, where
#               the commit has it, the `benchmarks` target (drivers kept out of the default build),
#               so both sides compile the same programs
#   library     the default target's rebuild after touching one library source
#   test        the default target's rebuild after touching one test source
# Also prints the clean build's wall time at the jobs used. Slow (two whole builds):
# GB_BENCH_BUILD=0 skips it. With the same commit twice it measures that commit once.
# Usage: build_cpu.sh <build folder, unused> [before-commit] [after-commit]
# GB_BENCH_JOBS (default: every core) sets the build's jobs.
set -euo pipefail
[ "${GB_BENCH_BUILD:-1}" = 0 ] && { echo "build CPU: skipped (GB_BENCH_BUILD=0)"; exit 0; }
repo="$(cd "$(dirname "$0")/.." && pwd)"
before="${2:-631c1cb}"
after="${3:-HEAD}"
jobs="${GB_BENCH_JOBS:-$(nproc)}"
library_source=src/library/groups.cpp
test_source=tests/groups_test.cpp
git -C "$repo" cat-file -e "$before^{commit}" 2>/dev/null || { echo "build CPU: commit $before not in this clone"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

timed_build() {  # folder [targets...] -> "user+sys wall" in seconds
  local dir="$1"
  shift
  /usr/bin/time -f '%U %S %e' -o "$work/time" cmake --build "$dir" -j "$jobs" ${1:+--target "$@"} >/dev/null
  awk '{ printf "%.0f %.0f", $1 + $2, $3 }' "$work/time"
}

measure() {  # commit -> "clean wall library test load" (load: one-minute average at the end)
  local dir="$work/$1"
  git clone -q "$repo" "$dir" && git -C "$dir" checkout -q "$1"
  ln -s "$repo/.deps" "$dir/.deps"
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local clean library test targets=()
  if cmake --build "$dir/build" --target help | grep -q '^benchmarks:'; then targets=(all benchmarks); fi
  clean=$(timed_build "$dir/build" "${targets[@]}")
  touch "$dir/$library_source"
  library=$(timed_build "$dir/build")
  touch "$dir/$test_source"
  test=$(timed_build "$dir/build")
  echo "${clean} ${library% *} ${test% *} $(cut -d' ' -f1 /proc/loadavg)"
  rm -rf "$dir"
}

report() {  # label commit "clean wall library test load"
  read -r clean wall library test load <<<"$3"
  printf '  %-6s (%s): clean %s s (wall %s s at -j%s); one library source %s s; one test source %s s; load %s\n' \
    "$1" "$2" "$clean" "$wall" "$jobs" "$library" "$test" "$load"
}

before_commit=$(git -C "$repo" rev-parse --short "$before")
after_commit=$(git -C "$repo" rev-parse --short "$after")
start_load=$(cut -d' ' -f1-3 /proc/loadavg)
b=$(measure "$before_commit")
echo "native build, CPU seconds (user + system), load at the start $start_load:"
echo "  (touched: $library_source, $test_source)"
report before "$before_commit" "$b"
[ "$after_commit" = "$before_commit" ] && exit 0
a=$(measure "$after_commit")
report after "$after_commit" "$a"
read -r bc _ bl bt _ <<<"$b"
read -r ac _ al at _ <<<"$a"
awk -v ac="$ac" -v bc="$bc" -v al="$al" -v bl="$bl" -v at="$at" -v bt="$bt" 'BEGIN {
  printf "  ratio: clean %.2f (goal: at most 0.7); one library source %.2f, one test source %.2f (goal: at most 0.3 each)\n",
    ac / bc, al / bl, at / bt }'
