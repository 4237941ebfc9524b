#!/usr/bin/env bash
# Library health at library scale: the report over 50,000 faces whose files exist (hard links
# of one font), beside the sqlite3 shell running the same statement plus a stat of each path.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/health_bench"
[ -x "$bench" ] || { echo "health_bench is not built in $build"; exit 1; }
"$bench"
