#!/usr/bin/env bash
# `glyphbarn search mono` as a whole process against an in-process agent server at library
# scale, beside `glyphbarn help` (the floor), the same call over an open socket and
# `sqlite3 -version`. Goals: verb <= floor + 1.2x the call; floor <= 5x sqlite3 -version.
set -euo pipefail
build="${1:-build}"
for b in bench/cli_verb_bench glyphbarn; do
  [ -x "$build/$b" ] || { echo "cli_verb: $build/$b missing (build first)"; exit 1; }
done
"$build/bench/cli_verb_bench" "$build/glyphbarn"
