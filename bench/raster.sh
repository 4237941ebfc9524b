#!/usr/bin/env bash
# The page with and without WebKit's compositing, as the screen shows it (bench/raster.mjs):
# pictures of every view compared between the two modes, and the frames that reached the screen
# while the list of 12,000 families scrolls. The pictures stay in <build>/bench-raster.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
probe="$(cd "$build" && pwd)/bench/screen_probe"
[ -x "$bin" ] || { echo "raster: $bin missing (build first)"; exit 1; }
[ -x "$probe" ] || { echo "raster: $probe missing (cmake --build $build --target benchmarks)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "raster: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin" GB_SCREEN_PROBE="$probe" GB_RASTER_OUT="$(cd "$build" && pwd)/bench-raster"
"$root/tests/shell/with-app-env" node "$root/bench/raster.mjs"
