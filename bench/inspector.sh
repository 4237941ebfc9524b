#!/usr/bin/env bash
# The inspector in the real window (test build under Xvfb through WebKitWebDriver): Down through
# a 2,000-family grid with the panel open, and the Glyphs tab of a CJK face.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "inspector: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "inspector: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/inspector.mjs"
