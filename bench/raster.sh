#!/usr/bin/env bash
# The page with and without WebKit's compositing, as the screen shows it (bench/raster.mjs):
# pictures of every view compared between the two modes (once, not pinned), then the frames that
# reached the screen while the list of 12,000 families scrolls, the whole run pinned to 2, 4 and
# 8 cores in turn (BENCH_CORES, default "2 4 8"; counts above the machine's cores are left out).
# The last lines say on how many of the core counts each mode scrolled no worse, and the
# application's own choice on each (drawing on the CPU it does not composite), which should
# be no worse on at least two of three. Each core count waits (at most 3 minutes) for the load
# average to fall below 1.5 first.
# The pictures stay in <build>/bench-raster. About 4 minutes a core count on an idle machine.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
probe="$(cd "$build" && pwd)/bench/screen_probe"
[ -x "$bin" ] || { echo "raster: $bin missing (build first)"; exit 1; }
[ -x "$probe" ] || { echo "raster: $probe missing (cmake --build $build --target benchmarks)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver taskset; do
  command -v "$tool" >/dev/null || { echo "raster: $tool missing"; exit 1; }
done
. "$root/bench/common.bash"
export GLYPHBARN_TEST_BIN="$bin" GB_SCREEN_PROBE="$probe" GB_RASTER_OUT="$(cd "$build" && pwd)/bench-raster"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

if [ "${BENCH_PICTURES:-1}" = 1 ]; then
  GB_RASTER_PICTURES=1 BENCH_RUNS=0 "$root/tests/shell/with-app-env" node "$root/bench/raster.mjs" | grep -v "SUMMARY\|^frames\|^  longest\|^  composited\|^  not composited" || true
fi
for cores in ${BENCH_CORES:-2 4 8}; do
  [ "$cores" -le "$(nproc)" ] || { echo "raster: $cores cores asked, $(nproc) here: left out"; continue; }
  bench_wait_for_load 1.5 180
  echo "== pinned to $cores cores (CPUs 0-$((cores - 1))), $(bench_load) at the start"
  GB_RASTER_PICTURES=0 GB_RASTER_CORES="$cores" taskset -c "0-$((cores - 1))" \
    "$root/tests/shell/with-app-env" node "$root/bench/raster.mjs" | tee -a "$out"
done
flat=$(grep -c "SUMMARY.*not composited scrolls no worse: yes" "$out" || true)
own=$(grep -c "SUMMARY.*composited no worse: yes" "$out" || true)
total=$(grep -c "SUMMARY" "$out" || true)
chosen=$(grep -c "SUMMARY.*own choice here, [a-z ]*, no worse: yes" "$out" || true)
echo "not composited scrolled no worse on $flat of $total core counts, composited on $own of $total, the application's own choice on each on $chosen of $total (goal: at least two of three); $(bench_load)"
