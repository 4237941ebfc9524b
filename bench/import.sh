#!/usr/bin/env bash
# Import of 2,000 real font files into an empty library by one fresh process, paired with the
# same files copied by `cp -r`, the copy hashed by `b3sum` and then `sync`: both sides end with
# the files on the disk (the import waits for the disk before it records a file). The machine's
# font folder holds fewer distinct files, so each file is used several times with a few bytes
# appended (every copy has its own content hash and is stored, never taken for a duplicate).
# Files of 5 MB and more are left out to keep the run short. Pairs alternate which side runs
# first; before each run the other side's output is removed and the disk synced, so neither side
# pays for the other's writes. The figures are medians with their spread.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
count="${BENCH_IMPORT_FILES:-2000}"
pairs="${BENCH_PAIRS:-5}"
driver="$build/bench_import"
[ -x "$driver" ] || { echo "import: $driver missing (build first)"; exit 1; }
command -v b3sum >/dev/null || { echo "import: b3sum missing"; exit 1; }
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
find "$src" -type f -exec cat {} + >/dev/null  # both sides read from a warm page cache

. "$(dirname "$0")/common.bash"
echo "import: $count files ($(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')); $(bench_load) at the start"

ours_run() { "$driver" "$src" "$tmp/work"; }
ref_run() {
  cp -r "$src" "$tmp/copy"
  find "$tmp/copy" -type f -print0 | xargs -0 b3sum >/dev/null
  sync
}
fresh() {
  rm -rf "$tmp/work" "$tmp/copy"
  sync
}

: >"$tmp/ours"; : >"$tmp/ref"; : >"$tmp/ratio"
export BENCH_OUT="$tmp/report"
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    fresh; a=$(time_ms ours_run); read -r added dups failed _ <"$tmp/report"
    fresh; b=$(time_ms ref_run)
  else
    fresh; b=$(time_ms ref_run)
    fresh; a=$(time_ms ours_run); read -r added dups failed _ <"$tmp/report"
  fi
  [ "$added" -eq "$count" ] || echo "import: pair $i added $added, duplicates $dups, failed $failed (expected $count added)"
  echo "$a" >>"$tmp/ours"; echo "$b" >>"$tmp/ref"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }' >>"$tmp/ratio"
done
read -r om ol oh < <(spread <"$tmp/ours")
read -r fm fl fh < <(spread <"$tmp/ref")
read -r rm rl rh < <(spread <"$tmp/ratio")

awk -v n="$count" -v b="$bytes" -v om="$om" -v ol="$ol" -v oh="$oh" -v fm="$fm" -v fl="$fl" -v fh="$fh" \
    -v rm="$rm" -v rl="$rl" -v rh="$rh" -v p="$pairs" -v load="$(bench_load)" 'BEGIN {
  printf "  import, one process, files on the disk before their rows: %6.0f files/s %6.1f MB/s (median %.0f ms, %.0f-%.0f)\n", n / om * 1000, b / 1e3 / om, om, ol, oh;
  printf "  cp -r + b3sum + sync of the same files:                    %6.0f files/s %6.1f MB/s (median %.0f ms, %.0f-%.0f)\n", n / fm * 1000, b / 1e3 / fm, fm, fl, fh;
  printf "  ratio import / (cp -r + b3sum + sync): %.2f (%.2f-%.2f over %d pairs; goal: at most 1.5); %s\n", rm, rl, rh, p, load;
}'
