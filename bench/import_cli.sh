#!/usr/bin/env bash
# The import as users run it: real TrueType files named on the command line (`glyphbarn F1 … FN`)
# and handed to the running application, timed from the command's start until every file's row
# is readable in the library, paired with `cp -r` + `b3sum` + `sync` of the same files. The
# application, the command and the reference run pinned to the same cores (BENCH_CLI_CORES,
# default 4: CPUs 0-3); the reader that watches the library for the rows runs on the machine's
# last CPU, outside them. Pairs alternate which side runs first; before each import the
# application is started afresh in an emptied library (untimed), and before each run the disk is
# synced. BENCH_CLI_FILES files (default 1500, each under 5 MB, a few bytes appended so every
# copy is stored), BENCH_PAIRS pairs (default 5). Called by bench/import.sh.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.bash"

if [ "${2:-}" != "--inside" ]; then
  build="$(cd "$build" && pwd)"
  [ -x "$build/glyphbarn" ] || { echo "import (command line): $build/glyphbarn missing (build first)"; exit 1; }
  for tool in xvfb-run dbus-run-session taskset b3sum; do
    command -v "$tool" >/dev/null || { echo "import (command line): $tool missing"; exit 1; }
  done
  exec "$root/tests/shell/with-app-env" bash "$0" "$build" --inside
fi
case "${XDG_DATA_HOME:-}" in
  "${GB_TEST_TMP:?import (command line): run through with-app-env}"/data) ;;
  *) echo "import (command line): the XDG folders are not those of with-app-env's temporary home"; exit 1 ;;
esac

count="${BENCH_CLI_FILES:-1500}"
pairs="${BENCH_PAIRS:-5}"
cores="${BENCH_CLI_CORES:-4}"
pin="0-$((cores - 1))"
watcher_cpu=$(($(nproc) - 1))
[ "$watcher_cpu" -ge "$cores" ] || { echo "import (command line): $cores cores asked, $(nproc) here: left out"; exit 0; }
identifier=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' "$root/src/core/app_config.json")
library_db="$XDG_DATA_HOME/$identifier/library.db"
work="$(mktemp -d)"
app_pid=""
stop_app() {
  [ -n "$app_pid" ] || return 0
  kill -TERM "$app_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
trap 'stop_app; rm -rf "$work"' EXIT

src="$work/src"
mkdir -p "$src"
/usr/bin/python3 - "$src" "$count" <<'PY'
import os, sys
src, count = sys.argv[1], int(sys.argv[2])
fonts = sorted(os.path.join(d, n) for d, _, names in os.walk("/usr/share/fonts") for n in names
               if n.lower().endswith(".ttf") and os.path.isfile(os.path.join(d, n))
               and os.path.getsize(os.path.join(d, n)) < 5 * 1024 * 1024)
if not fonts:
    sys.exit("no TrueType files under /usr/share/fonts")
for i in range(count):
    f = fonts[i % len(fonts)]
    with open(f, "rb") as s, open(os.path.join(src, "%d-%s" % (i, os.path.basename(f))), "wb") as o:
        o.write(s.read())
        o.write(b"copy %d" % i)
PY
files=("$src"/*)
bytes=$(du -sb "$src" | cut -f1)
cat "${files[@]}" >/dev/null  # both sides read from a warm page cache

# A fresh application in an emptied library, pinned, up and idle (its start-up scan and page done).
start_app() {
  stop_app
  rm -rf "${XDG_DATA_HOME:?}"/* "${XDG_CONFIG_HOME:?}"/* "${XDG_CACHE_HOME:?}"/*
  : >"$work/log"
  GLYPHBARN_LOG="glyphbarn_lib=info,glyphbarn_lib::shell=info" GLYPHBARN_LOG_STYLE=never \
    taskset -c "$pin" "$build/glyphbarn" 2>"$work/log" >/dev/null &
  app_pid=$!
  local until=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$until" ]; do
    grep -q "start scan finished" "$work/log" && grep -q "page loaded" "$work/log" && break
    kill -0 "$app_pid" 2>/dev/null || { echo "import (command line): the application ended:"; tail -5 "$work/log"; exit 1; }
    sleep 0.05
  done
  sleep 2
  sync
}

# The time the library first holds rows of $1 files of the library's own folder, in ms of the
# clock (polled every 5 ms), or nothing after 300 s.
watch_rows() {
  taskset -c "$watcher_cpu" /usr/bin/python3 - "$library_db" "$1" <<'PY'
import sqlite3, sys, time
path, want = sys.argv[1], int(sys.argv[2])
deadline = time.time() + 300
db = None
while time.time() < deadline:
    try:
        if db is None:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=0.2)
        n = db.execute("SELECT count(DISTINCT path) FROM font WHERE source = 'library'").fetchone()[0]
        if n >= want:
            print("%.1f" % (time.time() * 1000))
            sys.exit(0)
    except sqlite3.Error:
        db = None
    time.sleep(0.005)
sys.exit(1)
PY
}

ours_run() {
  start_app
  watch_rows "$count" >"$work/seen" &
  local watcher=$! t0
  sleep 0.3  # the watcher's interpreter is up before the clock starts
  t0="${EPOCHREALTIME/,/.}"
  taskset -c "$pin" "$build/glyphbarn" "${files[@]}" >/dev/null 2>&1 || true
  wait "$watcher" || { echo "import (command line): not every row within 300 s" >&2; tail -5 "$work/log" >&2; exit 1; }
  awk -v a="$t0" -v b="$(cat "$work/seen")" 'BEGIN { printf "%.1f\n", b - a * 1000 }' >>"$work/ours"
}
ref_run() {
  stop_app
  rm -rf "$work/copy"
  sync
  time_ms taskset -c "$pin" bash -c 'cp -r "$1" "$2" && find "$2" -type f -print0 | xargs -0 b3sum >/dev/null && sync' \
    _ "$src" "$work/copy" >>"$work/ref"
}

echo "import as users run it: $count TrueType files ($(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')) named on the command line to the running application, pinned to CPUs $pin; $(bench_load) at the start"
: >"$work/ours"; : >"$work/ref"
for i in $(seq "$pairs"); do
  if [ $((i % 2)) = 1 ]; then ours_run; ref_run; else ref_run; ours_run; fi
done
stop_app
paste "$work/ours" "$work/ref" | awk '{ printf "%.4f\n", $1 / $2 }' >"$work/ratio"
read -r om ol oh < <(spread <"$work/ours")
read -r fm fl fh < <(spread <"$work/ref")
read -r rm rl rh < <(spread <"$work/ratio")
awk -v n="$count" -v om="$om" -v ol="$ol" -v oh="$oh" -v fm="$fm" -v fl="$fl" -v fh="$fh" -v rm="$rm" -v rl="$rl" \
    -v rh="$rh" -v p="$pairs" -v c="$cores" -v load="$(bench_load)" 'BEGIN {
  printf "  glyphbarn F1 … F%d to every row readable: median %.0f ms (%.0f-%.0f); cp -r + b3sum + sync: %.0f ms (%.0f-%.0f)\n", n, om, ol, oh, fm, fl, fh;
  printf "  ratio (goal: at most 1.5 on %d pinned cores): %.2f (%.2f-%.2f over %d pairs): %s; %s\n", c, rm, rl, rh, p, rm <= 1.5 ? "met" : "MISSED", load;
}'
