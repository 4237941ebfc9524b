#!/usr/bin/env bash
# Web catalogues, each beside a standard tool on the same input in the same run: ours timed
# in-process (best of five rounds: the operation, not the start of our executable), the tool as a
# whole process (best of five):
#  - the Google catalogue command's work from a fresh cache file of the real size (about 2,000
#    families) vs `tail -n +2 | jq -c .` of the same file (goal: under 0.5x);
#  - extract_zip_fonts of an archive of 40 system fonts vs `unzip -p` to /dev/null (goal: 1.0x);
#  - a 64 MiB download_bytes vs `curl -s -o /dev/null` on the same local route and CA (goal: 1.1x).
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
bench="$build/bench/webfonts_bench"
[ -x "$bench" ] || { echo "webfonts_bench is not built in $build"; exit 1; }
work="$(mktemp -d)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# Best wall time of five runs of a command, in seconds.
best_of() {
  local best=""
  for _ in 1 2 3 4 5; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN{exit !(t<b)}'; then best="$t"; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }

# 1. Google catalogue from a fresh cache file.
mkdir -p "$work/cache"
/usr/bin/python3 "$here/make_google_metadata.py" "$work/cache/google-fonts.json"
ours_best() { "$bench" "$@" | awk '/^best /{print $2}'; }
echo "catalogue: $("$bench" --rounds 1 catalog "$work/cache" | head -1), $(stat -c %s "$work/cache/google-fonts.json") bytes of metadata"
ours=$(ours_best catalog "$work/cache")
jq_only() { tail -n +2 "$work/cache/google-fonts.json" | jq -c . ; }
theirs=$(best_of jq_only)
echo "webfont_catalog (google, fresh cache): ${ours} s; tail | jq -c: ${theirs} s; ratio $(ratio "$ours" "$theirs") (goal < 0.5x)"

# 2. Font files out of an archive of 40 system fonts.
find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' \) | sort | head -n 40 >"$work/fonts.txt"
/usr/bin/python3 - "$work/fonts.zip" "$work/fonts.txt" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for line in open(sys.argv[2]):
        path = line.strip()
        z.write(path, "Family/" + os.path.basename(path))
PY
echo "archive: $("$bench" --rounds 1 zip "$work/fonts.zip" | head -1), $(stat -c %s "$work/fonts.zip") bytes"
ours=$(ours_best zip "$work/fonts.zip")
theirs=$(best_of unzip -p "$work/fonts.zip")
echo "extract_zip_fonts: ${ours} s; unzip -p: ${theirs} s; ratio $(ratio "$ours" "$theirs") (goal <= 1.0x)"

# 3. A 64 MiB download on the local HTTPS route.
coproc SERVER { exec /usr/bin/python3 "$here/../tests/webfixture/server.py" "$work/server"; }
server_pid=$SERVER_PID
read -r ready <&"${SERVER[0]}"
port=$(sed 's/.*"port": \([0-9]*\).*/\1/' <<<"$ready")
ca="$work/server/ca.pem"
url="https://cdn.fontshare.com/bytes/67108864"
echo "download: $("$bench" --rounds 1 download "$port" "$ca" "$url" | head -1)"
ours=$(ours_best download "$port" "$ca" "$url")
theirs=$(best_of curl -s -o /dev/null --cacert "$ca" --noproxy '*' --connect-to "::127.0.0.1:$port" "$url")
echo "download_bytes 64 MiB: ${ours} s; curl -s -o /dev/null: ${theirs} s; ratio $(ratio "$ours" "$theirs") (goal <= 1.1x)"
