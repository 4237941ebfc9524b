#!/usr/bin/env bash
# Import of 2,000 real font files into an empty library, beside copying the same folder with
# `cp -r` and hashing the copy with `b3sum` in the same run. The machine's font folder holds
# fewer distinct files, so each file is used several times with a few bytes appended (every
# copy has its own content hash and is stored, never taken for a duplicate). Files of 5 MB
# and more are left out to keep the run short.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
count=2000
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
src="$tmp/src"
mkdir -p "$src"

/usr/bin/python3 - "$src" "$count" <<'PY'
import os, sys
src, count = sys.argv[1], int(sys.argv[2])
exts = ("ttf", "otf", "ttc", "otc")
fonts = sorted(os.path.join(d, n) for d, _, names in os.walk("/usr/share/fonts") for n in names
               if n.lower().rsplit(".", 1)[-1] in exts and os.path.isfile(os.path.join(d, n))
               and os.path.getsize(os.path.join(d, n)) < 5 * 1024 * 1024)
if not fonts:
    sys.exit("no fonts under /usr/share/fonts")
for i in range(count):
    f = fonts[i % len(fonts)]
    d = os.path.join(src, str(i // 100))
    os.makedirs(d, exist_ok=True)
    with open(f, "rb") as s, open(os.path.join(d, "%d-%s" % (i, os.path.basename(f))), "wb") as o:
        o.write(s.read())
        o.write(b"copy %d" % i)
PY
bytes=$(du -sb "$src" | cut -f1)

. "$(dirname "$0")/common.bash"
echo "import: $(bench_load) at the start"
read -r added dups failed secs < <("$build/bench_import" "$src" "$tmp/work")
rm -rf "$tmp/work"
# The same with every commit waiting for the disk (synchronous=FULL; the application runs with
# NORMAL in WAL mode), to show how much of the time a flushed per-file commit would cost.
read -r _ _ _ secs_full < <(BENCH_SYNC_FULL=1 "$build/bench_import" "$src" "$tmp/work")

ref_start=$(date +%s.%N)
cp -r "$src" "$tmp/copy"
find "$tmp/copy" -type f -print0 | xargs -0 b3sum > /dev/null
ref_end=$(date +%s.%N)
ref=$(echo "$ref_end - $ref_start" | bc -l)

awk -v n="$count" -v b="$bytes" -v s="$secs" -v sf="$secs_full" -v r="$ref" -v a="$added" -v d="$dups" -v f="$failed" \
    -v load="$(bench_load)" 'BEGIN {
  printf "import: %d files (%.1f MB): added %d, duplicates %d, failed %d\n", n, b / 1e6, a, d, f;
  printf "import (synchronous=NORMAL, as the application runs): %.3f s  %.0f files/s  %.1f MB/s\n", s, n / s, b / 1e6 / s;
  printf "import, synchronous=FULL: %.3f s  %.0f files/s  %.1f MB/s\n", sf, n / sf, b / 1e6 / sf;
  printf "cp -r + b3sum: %.3f s  %.0f files/s  %.1f MB/s\n", r, n / r, b / 1e6 / r;
  printf "ratio import / (cp -r + b3sum): %.2f; with synchronous=FULL: %.2f (goal: at most 1.5); %s\n", s / r, sf / r, load;
}'
