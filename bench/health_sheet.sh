#!/usr/bin/env bash
# The Library Health sheet in the real window (test build under Xvfb through WebKitWebDriver):
# 2,000 duplicate groups, opening to the list drawn beside the bare library_health round trip,
# and the list scrolled from top to bottom.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "health_sheet: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "health_sheet: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/health-sheet.mjs"
