#!/usr/bin/env bash
# The window's main thread during a warm start at 50,000 faces in 12,000 families (the test build
# under Xvfb, its event-loop probe --stall-log): the longest stretch the loop could not run from
# the window shown to the end of the start-up scan, and in the 3 s after it (the page's first
# lists land around then), with none of the faces active and then with every fifth face active.
# Goal: no stretch over 50 ms. BENCH_RUNS warm starts each (default 5); about 3 minutes in all
# on an idle machine.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
. "$root/bench/common.bash"

if [ "${2:-}" != "--inside" ]; then
  bin="$(cd "$build" && pwd)/glyphbarn-test"
  [ -x "$bin" ] || { echo "start_stalls: $bin missing (build first)"; exit 1; }
  for tool in xvfb-run dbus-run-session sqlite3; do
    command -v "$tool" >/dev/null || { echo "start_stalls: $tool missing"; exit 1; }
  done
  exec "$root/tests/shell/with-app-env" bash "$0" "$bin" --inside
fi

bin="$build"
: "${GB_TEST_TMP:?start_stalls: run through with-app-env}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
identifier=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' "$root/src/core/app_config.json")
library="$XDG_DATA_HOME/$identifier"
/usr/bin/python3 "$root/tests/e2e/make-families.py" "$library/Library/generated" 12000 --faces 50000

# The ms since the epoch of a log line's stamp: "[2026-12-15T04:30:12.345 info ...] ...".
stamp_ms() { TZ=UTC date -d "$(sed -E 's/^\[([^ ]+) .*/\1/' <<<"$1" | tr T ' ')" +%s%3N; }

# One start; appends to $work/$1.scan and $work/$1.after the longest stall (wall and main-thread
# CPU ms) from the window shown to the scan's end and in the 3 s after, and the scan's time.
one_start() {
  local kind="$1" limit="${2:-120}" log="$work/log" stalls="$work/stalls" pid line shown end deadline
  : >"$log"; : >"$stalls"
  TZ=UTC GLYPHBARN_LOG="glyphbarn_lib=info,glyphbarn_lib::shell=info" GLYPHBARN_LOG_STYLE=never \
    "$bin" --stall-log "$stalls" 2>"$log" >/dev/null &
  pid=$!
  deadline=$((SECONDS + limit))
  line=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    line=$(grep -m1 "start scan finished in" "$log" || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  [ -n "$line" ] && sleep 3
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$line" ] || { echo "start_stalls: no end of the start-up scan in the log:" >&2; tail -5 "$log" >&2; exit 1; }
  [ "$kind" = settle ] && return 0
  shown=$(stamp_ms "$(grep -m1 'window "main" created' "$log")")
  end=$(stamp_ms "$line")
  # A stall counts where it began: one that began before the window was shown is the set-up's.
  awk -v shown="$shown" -v end="$end" -v kind="$kind" -v dir="$work" '
    NF >= 4 { start = $4 - $1
      if (start >= shown && start < end) { if ($1 > sw) { sw = $1; sc = $2 } }
      else if (start >= end && start < end + 3000) { if ($1 > aw) { aw = $1; ac = $2 } } }
    END { printf "%.1f %.1f %d\n", sw, sc, end - shown >> (dir "/" kind ".scan")
          printf "%.1f %.1f\n", aw, ac >> (dir "/" kind ".after") }' "$stalls"
}

report() {
  local kind="$1" label="$2"
  awk -v label="$label" -v load="$(bench_load)" '
    FNR == NR { w[NR] = $1; c[NR] = $2; s[NR] = $3; n = NR; next }
    { aw[FNR] = $1; ac[FNR] = $2 }
    END {
      for (i = 1; i <= n; i++) { if (w[i] > mw) { mw = w[i]; mc = c[i] } if (aw[i] > xw) { xw = aw[i]; xc = ac[i] } ws = ws sprintf(" %.0f", w[i]); as = as sprintf(" %.0f", aw[i]); ss = ss sprintf(" %.0f", s[i]) }
      printf "  %s: longest main-thread stretch from the window shown to the scan'"'"'s end %.0f ms (main-thread CPU in it %.0f ms; each start:%s; window shown to scan end:%s ms); in the 3 s after %.0f ms (CPU %.0f; each:%s) (goal: none over 50 ms): %s; %s\n", label, mw, mc, ws, ss, xw, xc, as, mw <= 50 ? "met" : "MISSED", load
    }' "$work/$kind.scan" "$work/$kind.after"
}

echo "the window's main thread during warm starts at 50,000 faces, $runs starts each; $(bench_load) at the start"
one_start settle 900  # the first start reads every face
for _ in $(seq "$runs"); do one_start none; done
report none "none active"
db="$library/library.db"
sqlite3 "$db" "UPDATE font SET active = 1 WHERE id % 5 = 0 AND source <> 'system'"
one_start settle 300  # the activations the library holds are registered once
active=$(sqlite3 "$db" "SELECT count(*) FROM font WHERE active = 1")
for _ in $(seq "$runs"); do one_start active; done
report active "every fifth face active ($active active)"
