#!/usr/bin/env bash
# First the import as users run it (bench/import_cli.sh): 1,500 TrueType files named on the
# command line and handed to the running application, against `cp -r` + `b3sum` + `sync`, pinned
# to 4 cores (BENCH_CLI=0 leaves it out). Then the in-process driver beside it:
# import of 2,000 real font files into an empty library by one fresh process, paired with the
# same files copied by `cp -r`, the copy hashed by `b3sum` and then `sync`: both sides end with
# the files on the disk (the import waits for the disk before it records a file). The machine's
# font folder holds fewer distinct files, so each file is used several times with a few bytes
# appended (every copy has its own content hash and is stored, never taken for a duplicate).
# Files of 5 MB and more are left out to keep the run short. Pairs alternate which side runs
# first; before each run the other side's output is removed and the disk synced, so neither side
# pays for the other's writes. The figures are medians with their spread.
# Beside them, in the same rotation, the same driver built from the commit before an import
# claimed each content hash once (BENCH_IMPORT_BASE_COMMIT, default f0ae805^ = 3c5e12f), built
# once into /tmp/glyphbarn-import-base-<commit> (BENCH_IMPORT_BASE=<build folder> names a build
# of it instead; BENCH_IMPORT_BASE=none leaves it out). Then the window's own import of the same
# files: the page's `import_paths` to its answer, in a fresh library of the test build under
# Xvfb (BENCH_WINDOW_RUNS, default 3; 0 leaves it out).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${BENCH_IMPORT_FILES:-2000}"
pairs="${BENCH_PAIRS:-5}"
driver="$build/bench_import"
[ -x "$driver" ] || { echo "import: $driver missing (build first)"; exit 1; }
if [ "${BENCH_CLI:-1}" = 1 ]; then bash "$root/bench/import_cli.sh" "$build"; fi
command -v b3sum >/dev/null || { echo "import: b3sum missing"; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The earlier build's driver: its sources from git (never the working tree), configured and built
# alone, kept for the next run.
base_driver=""
base_commit=""
if [ "${BENCH_IMPORT_BASE:-}" != none ]; then
  if [ -n "${BENCH_IMPORT_BASE:-}" ]; then
    base_driver="$(cd "$BENCH_IMPORT_BASE" && pwd)/bench_import"
    base_commit="(the build in $BENCH_IMPORT_BASE)"
  elif base_commit=$(git -C "$root" rev-parse --short "${BENCH_IMPORT_BASE_COMMIT:-f0ae805^}" 2>/dev/null); then
    base_dir="/tmp/glyphbarn-import-base-$base_commit"
    if [ ! -x "$base_dir/build/bench_import" ]; then
      echo "import: building the driver of $base_commit in $base_dir (once)"
      rm -rf "$base_dir"
      mkdir -p "$base_dir/src"
      git -C "$root" archive "$base_commit" | tar -x -C "$base_dir/src"
      # The unpacked dependencies scripts/install-deps put beside the sources (not in git).
      [ -d "$root/.deps" ] && ln -s "$root/.deps" "$base_dir/src/.deps"
      { cmake -S "$base_dir/src" -B "$base_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build "$base_dir/build" -j "${BENCH_BASE_JOBS:-4}" --target bench_import >"$base_dir/build.log" 2>&1; } ||
        echo "import: the driver of $base_commit did not build (see $base_dir/build.log)"
    fi
    base_driver="$base_dir/build/bench_import"
  fi
  [ -x "$base_driver" ] || { [ -z "$base_driver" ] || echo "import: $base_driver missing: no earlier build"; base_driver=""; }
fi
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
base_run() { "$base_driver" "$src" "$tmp/work"; }
ref_run() {
  cp -r "$src" "$tmp/copy"
  find "$tmp/copy" -type f -print0 | xargs -0 b3sum >/dev/null
  sync
}
fresh() {
  rm -rf "$tmp/work" "$tmp/copy"
  sync
}
# One timed run of side $1 (ours, base or ref) into $tmp/$1, its import's counts checked.
run_side() {
  local t added dups failed
  fresh
  t=$(time_ms "$1_run")
  echo "$t" >>"$tmp/$1"
  if [ "$1" != ref ]; then
    read -r added dups failed _ <"$tmp/report"
    [ "$added" -eq "$count" ] || echo "import: $1 added $added, duplicates $dups, failed $failed (expected $count added)"
  fi
}

sides=(ours ref)
[ -n "$base_driver" ] && sides=(ours base ref)
: >"$tmp/ours"; : >"$tmp/base"; : >"$tmp/ref"
export BENCH_OUT="$tmp/report"
for i in $(seq "$pairs"); do
  # Each side first in turn.
  n=${#sides[@]}
  for j in $(seq 0 $((n - 1))); do run_side "${sides[$(((i + j) % n))]}"; done
done
unset BENCH_OUT
paste "$tmp/ours" "$tmp/ref" | awk '{ printf "%.4f\n", $1 / $2 }' >"$tmp/ratio"
read -r om ol oh < <(spread <"$tmp/ours")
read -r fm fl fh < <(spread <"$tmp/ref")
read -r rm rl rh < <(spread <"$tmp/ratio")

awk -v n="$count" -v b="$bytes" -v om="$om" -v ol="$ol" -v oh="$oh" -v fm="$fm" -v fl="$fl" -v fh="$fh" \
    -v rm="$rm" -v rl="$rl" -v rh="$rh" -v p="$pairs" -v load="$(bench_load)" 'BEGIN {
  printf "  import, one process, files on the disk before their rows: %6.0f files/s %6.1f MB/s (median %.0f ms, %.0f-%.0f)\n", n / om * 1000, b / 1e3 / om, om, ol, oh;
  printf "  cp -r + b3sum + sync of the same files:                    %6.0f files/s %6.1f MB/s (median %.0f ms, %.0f-%.0f)\n", n / fm * 1000, b / 1e3 / fm, fm, fl, fh;
  printf "  ratio import / (cp -r + b3sum + sync): %.2f (%.2f-%.2f over %d rounds; goal: at most 1.5): %s; %s\n", rm, rl, rh, p, rm <= 1.5 ? "met" : "MISSED", load;
}'
if [ -n "$base_driver" ]; then
  paste "$tmp/base" "$tmp/ref" | awk '{ printf "%.4f\n", $1 / $2 }' >"$tmp/base-ratio"
  paste "$tmp/ours" "$tmp/base" | awk '{ printf "%.4f\n", $1 / $2 }' >"$tmp/ours-base"
  read -r bm bl bh < <(spread <"$tmp/base")
  read -r brm brl brh < <(spread <"$tmp/base-ratio")
  read -r obm obl obh < <(spread <"$tmp/ours-base")
  awk -v n="$count" -v bm="$bm" -v bl="$bl" -v bh="$bh" -v brm="$brm" -v brl="$brl" -v brh="$brh" -v obm="$obm" \
      -v obl="$obl" -v obh="$obh" -v c="$base_commit" -v load="$(bench_load)" 'BEGIN {
    printf "  the same driver built from %s (before the per-hash claim): %6.0f files/s (median %.0f ms, %.0f-%.0f), ratio to cp -r + b3sum + sync %.2f (%.2f-%.2f)\n", c, n / bm * 1000, bm, bl, bh, brm, brl, brh;
    printf "  this build / that build, paired: %.2f (%.2f-%.2f); %s\n", obm, obl, obh, load;
  }'
fi

# The window's own import of the same files, each in a fresh library.
runs="${BENCH_WINDOW_RUNS:-3}"
app="$build/glyphbarn-test"
if [ "$runs" -gt 0 ] && [ -x "$app" ] && command -v node >/dev/null && command -v WebKitWebDriver >/dev/null &&
   command -v xvfb-run >/dev/null; then
  : >"$tmp/window"
  for _ in $(seq "$runs"); do
    sync
    line=$(GLYPHBARN_TEST_BIN="$app" "$root/tests/shell/with-app-env" node "$root/bench/import_window.mjs" "$src" | tail -1)
    read -r ms added dups failed <<<"$line"
    [ "$added" = "$count" ] || echo "import: the window added $added, duplicates $dups, failed $failed (expected $count added)"
    echo "$ms" >>"$tmp/window"
  done
  read -r wm wl wh < <(spread <"$tmp/window")
  awk -v n="$count" -v wm="$wm" -v wl="$wl" -v wh="$wh" -v om="$om" -v fm="$fm" -v r="$runs" -v load="$(bench_load)" 'BEGIN {
    printf "  the window'"'"'s own import (the page'"'"'s import_paths to its answer, fresh library, %d runs): %6.0f files/s (median %.0f ms, %.0f-%.0f), %.2fx the driver, %.2fx cp -r + b3sum + sync; %s\n", r, n / wm * 1000, wm, wl, wh, wm / om, wm / fm, load;
  }'
else
  echo "  the window's own import: left out (BENCH_WINDOW_RUNS=0, or no test build, node, WebKitWebDriver or xvfb-run)"
fi
