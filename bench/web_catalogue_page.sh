#!/usr/bin/env bash
# The web catalogue views in the real window (test build under Xvfb through WebKitWebDriver),
# the Google catalogue of 1,700 families served by the local fixture server: sidebar click to
# the first screen of cards, search, and the grid and the list scrolled beside the library grid.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$build" && pwd)/glyphbarn-test"
[ -x "$bin" ] || { echo "web_catalogue_page: $bin missing (build first)"; exit 1; }
for tool in xvfb-run dbus-run-session xdotool node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "web_catalogue_page: $tool missing"; exit 1; }
done
export GLYPHBARN_TEST_BIN="$bin"
"$root/tests/shell/with-app-env" node "$root/bench/web_catalogue_page.mjs"
