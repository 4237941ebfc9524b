#!/usr/bin/env bash
# The window's freezes at 50,000 faces (test build under Xvfb through WebKitWebDriver): the
# longest stall of the main loop while browsing, searching, filtering, opening every sheet,
# and opening Library Health while the list reloads.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "freeze: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "freeze: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/freeze.mjs"
