#!/usr/bin/env bash
# Google previews through the `webfont` scheme handler, 500 requests as a scrolling grid makes
# them (100 distinct keys, the rest repeats in other character orders), against the local HTTPS
# test server; beside curl fetching the same 500 style sheets and 500 fonts with
# `--parallel --parallel-max 8` in the same run. Figure: previews per second over curl's
# previews per second (goal: at least 2.0x).
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="$build/bench/webfont_preview_bench"
[ -x "$bench" ] || { echo "webfont_preview_bench is not built in $build"; exit 1; }
work="$(mktemp -d)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

coproc SERVER { exec /usr/bin/python3 "$here/../tests/webfixture/server.py" "$work/server"; }
server_pid=$SERVER_PID
read -r ready <&"${SERVER[0]}"
port=$(sed 's/.*"port": \([0-9]*\).*/\1/' <<<"$ready")
ca="$work/server/ca.pem"

ours=$("$bench" "$port" "$ca" "$work/urls.txt" | awk '/^seconds /{print $2}')
args=()
while read -r url; do args+=(-o /dev/null "$url"); done <"$work/urls.txt"
start=$(date +%s.%N)
curl -s --no-progress-meter --parallel --parallel-max 8 --cacert "$ca" --noproxy '*' --connect-to "::127.0.0.1:$port" "${args[@]}"
end=$(date +%s.%N)
theirs=$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')
awk -v o="$ours" -v t="$theirs" 'BEGIN{
  printf "webfont previews: 500 in %.3f s (%.0f/s); curl --parallel-max 8, 500 style sheets + fonts: %.3f s (%.0f/s); ratio %.2fx (goal >= 2.0x)\n",
    o, 500/o, t, 500/t, t/o }'
