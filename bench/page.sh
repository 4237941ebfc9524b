#!/usr/bin/env bash
# The page at 50,000 faces in 12,000 families in the real window (test build under Xvfb through
# WebKitWebDriver): search keystroke to settled list, and frames of a full scroll.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "page: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "page: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/page.mjs"
