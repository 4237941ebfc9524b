#!/usr/bin/env bash
# Start of the window application to the end of its start-up library scan over the system
# fonts (/usr/share/fonts and the others it reads), each start a fresh process under Xvfb:
# cold (an empty library, as on a first start) and warm (the library the cold start left), the
# resident memory at the end of the scan, and the scan's own time, which leaves the window and
# the rest of the start-up as the difference. Goal: warm start to scan finished under 0.5 s.
# Memory, once the page has loaded too: the main process's resident set, and the proportional
# set (Pss, Pss_Anon, Pss_File from smaps_rollup) summed over the whole process tree, the web
# engine's processes included: pages shared between them count once. Goal: the tree's Pss at most 250 MiB.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
. "$root/bench/common.bash"

if [ "${2:-}" != "--inside" ]; then
  bin="$(cd "$build" && pwd)/glyphbarn-app"
  [ -x "$bin" ] || { echo "start: $bin missing (build first)"; exit 1; }
  for tool in xvfb-run dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "start: $tool missing"; exit 1; }
  done
  exec "$root/tests/shell/with-app-env" bash "$0" "$bin" --inside
fi

bin="$build"
# Each cold start empties the data, settings and cache folders: only ever those of the temporary
# home that with-app-env made.
case "${XDG_DATA_HOME:-}/${XDG_CONFIG_HOME:-}/${XDG_CACHE_HOME:-}" in
  "${GB_TEST_TMP:?start: run through with-app-env}"/data/"$GB_TEST_TMP"/config/"$GB_TEST_TMP"/cache) ;;
  *) echo "start: the XDG folders are not those of with-app-env's temporary home"; exit 1 ;;
esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
find /usr/share/fonts /usr/local/share/fonts -type f -exec cat {} + >/dev/null 2>&1 || true  # warm page cache

# The process and all its descendants, one pid a line (from one listing of every process's
# parent: /proc/<pid>/task/*/children is not in every kernel).
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0 && q != root; q = parent[q]) {}
        if (q == root) print p
      }
    }'
}

# "<Pss KiB> <Pss_Anon KiB> <Pss_File KiB> <Pss_Shmem KiB>" summed over the process tree rooted at $1.
tree_pss() {
  local p
  for p in $(tree_pids "$1"); do cat /proc/"$p"/smaps_rollup 2>/dev/null || true; done |
    awk '$1 == "Pss:" { t += $2 } $1 == "Pss_Anon:" { a += $2 } $1 == "Pss_File:" { f += $2 }
         $1 == "Pss_Shmem:" { m += $2 } END { printf "%d %d %d %d\n", t, a, f, m }'
}

# One start: prints "<ms from exec to scan finished> <scan ms> <resident KiB> <tree Pss KiB>
# <tree Pss_Anon KiB> <tree Pss_File KiB> <tree Pss_Shmem KiB>".
one_start() {
  local log="$work/log" t0 line stamp end scan rss pss pid
  : >"$log"
  t0=$(date +%s%3N)
  TZ=UTC GLYPHBARN_LOG="glyphbarn_lib::library=info,glyphbarn_lib::shell=info" GLYPHBARN_LOG_STYLE=never "$bin" 2>"$log" >/dev/null &
  pid=$!
  for _ in $(seq 3000); do
    line=$(grep -m1 "start scan finished in" "$log" || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  # The web engine's processes hold most of the memory only once the page is in: the memory is
  # read when both the scan and the page are done, and the page's first lists have had a second.
  if [ -n "$line" ]; then
    for _ in $(seq 3000); do
      grep -q "page loaded" "$log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    sleep 1
  fi
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  pss=$(tree_pss "$pid")
  local tree p
  tree=$(tree_pids "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The web engine's processes end after the application and may still write their caches: the
  # next start's wipe waits for them.
  for p in $tree; do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
  if [ -z "$line" ]; then
    echo "start: no end of the start-up scan in the log:" >&2
    tail -5 "$log" >&2
    exit 1
  fi
  # "[2026-12-15T04:30:12.345 info glyphbarn_lib::library] start scan finished in 812 ms"
  stamp=$(sed -E 's/^\[([^ ]+) .*/\1/' <<<"$line")
  end=$(TZ=UTC date -d "${stamp/T/ }" +%s%3N)
  scan=$(sed -E 's/.*finished in ([0-9]+) ms.*/\1/' <<<"$line")
  echo "$((end - t0)) $scan $rss $pss"
}

wipe() { rm -rf "${XDG_DATA_HOME:?}"/* "${XDG_CONFIG_HOME:?}"/* "${XDG_CACHE_HOME:?}"/*; }

for kind in cold warm; do
  for f in total scan rss pss anon file shmem; do : >"$work/$kind.$f"; done
done
# Reads one start's figures into the files of its kind.
record() {
  local kind="$1" total scan rss pss anon file shmem
  read -r total scan rss pss anon file shmem
  for f in total scan rss pss anon file shmem; do echo "${!f}" >>"$work/$kind.$f"; done
}
for i in $(seq "$runs"); do
  wipe
  one_start | record cold
  one_start | record warm
done

echo "start to the start-up library scan finished, system fonts, $runs starts each (median, low-high):"
for kind in cold warm; do
  read -r tm tl th < <(spread <"$work/$kind.total")
  read -r sm _ _ < <(spread <"$work/$kind.scan")
  read -r rm _ _ < <(spread <"$work/$kind.rss")
  read -r pm _ _ < <(spread <"$work/$kind.pss")
  read -r am _ _ < <(spread <"$work/$kind.anon")
  read -r fm _ _ < <(spread <"$work/$kind.file")
  read -r hm _ _ < <(spread <"$work/$kind.shmem")
  printf '  %s start: scan finished %.0f ms after exec (%.0f-%.0f); the scan itself %.0f ms, the rest of start-up %.0f ms; main resident %.1f MiB; tree Pss %.1f MiB (Pss_Anon %.1f, Pss_File %.1f, Pss_Shmem %.1f); %s\n' \
    "$kind" "$tm" "$tl" "$th" "$sm" "$(awk -v a="$tm" -v b="$sm" 'BEGIN { print a - b }')" \
    "$(awk -v r="$rm" 'BEGIN { print r / 1024 }')" "$(awk -v r="$pm" 'BEGIN { print r / 1024 }')" \
    "$(awk -v r="$am" 'BEGIN { print r / 1024 }')" "$(awk -v r="$fm" 'BEGIN { print r / 1024 }')" \
    "$(awk -v r="$hm" 'BEGIN { print r / 1024 }')" "$(bench_load)"
done
read -r wm _ _ < <(spread <"$work/warm.total")
awk -v w="$wm" 'BEGIN { printf "  warm start %.0f ms (goal: under 500 ms): %s\n", w, w < 500 ? "met" : "MISSED" }'
read -r pm _ _ < <(spread <"$work/warm.pss")
awk -v p="$pm" 'BEGIN { printf "  warm start tree Pss %.1f MiB (goal: at most 250 MiB): %s\n", p / 1024, p / 1024 <= 250 ? "met" : "MISSED" }'
