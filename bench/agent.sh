#!/usr/bin/env bash
# The agent socket at library scale: 50,000 faces, the server in-process with agent access on;
# p50/p99 of search_fonts {"query":"mono"} over the socket with 1 and 32 clients beside the same
# search called directly on 1 and 32 threads, and ping as the protocol's floor.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/agent_bench"
[ -x "$bench" ] || { echo "agent_bench is not built in $build"; exit 1; }
"$bench"
