#!/usr/bin/env bash
# `glyphbarn help` against an empty program linked with the same shared libraries (the script
# prints both lists), whole processes, interleaved runs, medians; `sqlite3 -version` for scale.
# Goal: within 1.5x the empty program.
set -euo pipefail
build="${1:-build}"
runs="${GB_BENCH_RUNS:-300}"
for b in bench/spawn_timer bench/bench_empty_cli glyphbarn; do
  [ -x "$build/$b" ] || { echo "cli_start: $build/$b missing (build first)"; exit 1; }
done
refs=(-- "$build/bench/bench_empty_cli")
command -v sqlite3 >/dev/null && refs+=(-- sqlite3 -version)
mapfile -t rows < <("$build/bench/spawn_timer" "$runs" -- "$build/glyphbarn" help "${refs[@]}")
echo "command-line start, $runs runs each (min / median / max ms), load $(cut -d' ' -f1-3 /proc/loadavg):"
printf '  glyphbarn help        : %s\n' "${rows[0]// / \/ }"
printf '  empty, same libraries : %s\n' "${rows[1]// / \/ }"
[ -n "${rows[2]:-}" ] && printf '  sqlite3 -version      : %s\n' "${rows[2]// / \/ }"
needed() { readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | tr '\n' ' '; }
echo "  libraries: glyphbarn: $(needed "$build/glyphbarn")| empty: $(needed "$build/bench/bench_empty_cli")"
awk -v a="${rows[0]}" -v b="${rows[1]}" 'BEGIN { split(a, x, " "); split(b, y, " ");
  printf "  ratio (medians)       : %.2fx the empty program (goal: at most 1.5x)\n", x[2] / y[2] }'
