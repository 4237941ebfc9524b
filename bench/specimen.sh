#!/usr/bin/env bash
# The type specimen in the real window (test build under Xvfb through WebKitWebDriver): fifty of
# sixty Noto families browsed in place, opening to Print enabled, beside a bare page script that
# loads the same face files as web font faces in the same window.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "specimen: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver fc-list; do
  command -v "$tool" >/dev/null || { echo "specimen: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/specimen.mjs"
