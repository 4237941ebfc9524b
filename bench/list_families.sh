#!/usr/bin/env bash
# Family list at library scale: 50,000 generated faces in 12,000 families; median time of the
# list for the "all" view, a search text and a three-condition smart filter, each beside the
# time SQLite takes merely to step through the rows of the same scope (goal: at most 1.3 times);
# and the "all" list right after the database released its memory in a quiet moment.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/list_families_bench"
[ -x "$bench" ] || { echo "list_families_bench is not built in $build"; exit 1; }
"$bench"
