#!/usr/bin/env bash
# Start of the window application to the end of its start-up library scan over the system
# fonts (/usr/share/fonts and the others it reads), each start a fresh process under Xvfb:
# cold (an empty library, as on a first start) and warm (the library the cold start left), the
# resident memory at the end of the scan, and the scan's own time, which leaves the window and
# the rest of the start-up as the difference. Goal: warm start to scan finished under 0.5 s.
# Memory, once the page has loaded too: the main process's resident set, and the proportional
# set (Pss, Pss_Anon, Pss_File from smaps_rollup) summed over the whole process tree, the web
# engine's processes included: pages shared between them count once; the same with a library of
# 50,000 faces. Beside them, warm starts in the other compositing mode than the application's own
# choice (WEBKIT_FORCE_COMPOSITING_MODE=1 or WEBKIT_DISABLE_COMPOSITING_MODE=1; without a GPU the
# application does not composite the page, and then its window's process loads no GL driver;
# bench/raster.sh compares how the two modes draw and scroll), their Pss and
# Pss_Anon against the application's own. BENCH_REFERENCE=0 leaves them out.
# Warm starts read the memory a second time once the window has been idle for 30 s (the database
# hands back its map and cache 3 s after the last command).
# At 50,000 faces, warm starts with every fifth face active against none active, and the main
# thread's stretch from exec to the window in both.
# The scan as the user waits for it: the window's own scan time (from its log, with its steps)
# on a first and on a warm start, beside fc-scan over the same files (one process, timed after
# each start) and the scan driver over the same folders. Goal: the first start's scan no slower
# than fc-scan.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
reference="${BENCH_REFERENCE:-1}"  # 0 leaves out the composited starts
active_only="${BENCH_START_ACTIVE_ONLY:-0}"  # 1: only the first start at 50,000 faces and the pairs with faces active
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

# "<pid> <role>" for each process of the tree rooted at $1: main (the application), web and
# network (the web engine's processes) and other.
tree_roles() {
  local p
  for p in $(tree_pids "$1"); do
    case "$p:$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" in
      "$1":*) echo "$p main" ;;
      *WebKitWebProcess*) echo "$p web" ;;
      *WebKitNetworkProcess*) echo "$p network" ;;
      *) echo "$p other" ;;
    esac
  done
}

# One line per role in the process tree rooted at $1 and one for the whole tree:
# "<role> <Pss KiB> <Pss_Anon KiB> <Pss_File KiB> <Pss_Shmem KiB>", roles main (the application),
# web and network (the web engine's processes) and other.
tree_memory() {
  local p role
  while read -r p role; do
    awk -v role="$role" '$1 == "Pss:" { t = $2 } $1 == "Pss_Anon:" { a = $2 } $1 == "Pss_File:" { f = $2 }
      $1 == "Pss_Shmem:" { m = $2 } END { if (t != "") print role, t, a, f, m }' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done < <(tree_roles "$1") | awk '{ for (i = 2; i <= 5; i++) { v[$1, i] += $i; v["tree", i] += $i }; seen[$1] = 1 }
    END { seen["tree"] = 1; for (r in seen) print r, v[r, 2] + 0, v[r, 3] + 0, v[r, 4] + 0, v[r, 5] + 0 }'
}

# Where each role's Pss lies, by kind of mapping, "<role> <kind> <Pss KiB> <Anonymous KiB>":
# the software GL driver (Mesa and LLVM, loaded by both the application and the web process
# when the page is composited without a GPU), the web engine's own libraries, every other
# library and file, shared memory (the frames passed between the processes), and the heaps
# (malloc arenas, the script engine's heap, stacks).
tree_kinds() {
  local p role
  while read -r p role; do
    awk -v role="$role" '
      /^[0-9a-f]+-[0-9a-f]+ / {
        name = $6
        if (name ~ /libLLVM|\/dri\/|libgallium|libGL|libEGL|libglapi|libz3/) kind = "gl-driver"
        else if (name ~ /libwebkit2gtk|libjavascriptcoregtk/) kind = "web-engine"
        else if (name ~ /^memfd:|^\/dev\/shm|^SYSV|^\/memfd:/) kind = "shared"
        else if (name ~ /^\//) kind = "other-files"
        else kind = "heaps"
        next
      }
      $1 == "Pss:" { pss[kind] += $2 }
      $1 == "Anonymous:" { anon[kind] += $2 }
      END { for (k in pss) print role, k, pss[k], anon[k] + 0 }' "/proc/$p/smaps" 2>/dev/null || true
  done < <(tree_roles "$1")
}

# Web engine processes that are not of this tree: they map the same libraries, so while any
# runs, every Pss_File (and so every Pss) of the tree reads low; Pss_Anon does not.
foreign_web_processes() {
  local mine p n=0
  mine=" $(tree_pids "$1" | tr '\n' ' ') "
  for p in $(pgrep -f WebKitWebProcess || true); do
    [[ "$mine" == *" $p "* ]] || n=$((n + 1))
  done
  echo "$n"
}

roles="tree main web network other"
fields="total scan rss"
mem_fields="pss anon file shmem"

# The memory of each role of the tree rooted at $1 into the files $work/$2.<role>.<field>.
read_memory() {
  local role pss anon file shmem
  for role in $roles; do for f in $mem_fields; do echo 0 >"$work/$2.$role.$f"; done; done
  while read -r role pss anon file shmem; do
    for f in $mem_fields; do echo "${!f}" >"$work/$2.$role.$f"; done
  done < <(tree_memory "$1")
}

# One start whose figures are appended to the files of kind $1: the ms from exec to scan
# finished, the scan's own ms, the main process's resident KiB, and the memory of each role.
# Waits at most $2 seconds (default 60) for the scan. With $3 "idle", the memory is read again
# after the window has been idle for half a minute (kind "$1-idle").
one_start() {
  local kind="$1" limit="${2:-60}" idle="${3:-}" log="$work/log" t0 line stamp end scan rss pid deadline
  : >"$log"
  t0=$(date +%s%3N)
  env "${mode_env[@]}" TZ=UTC GLYPHBARN_LOG="glyphbarn_lib=info,glyphbarn_lib::library=info,glyphbarn_lib::shell=info" \
    GLYPHBARN_LOG_STYLE=never "$bin" 2>"$log" >/dev/null &
  pid=$!
  deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    line=$(grep -m1 "start scan finished in" "$log" || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  # The web engine's processes hold most of the memory only once the page is in: the memory is
  # read when both the scan and the page are done, 5 s after the scan and at least two seconds
  # after the page (the application hands memory back once its commands have been quiet for a
  # while: freed heap pages after half a second, the library file's map after three).
  if [ -n "$line" ]; then
    local scan_seen="${EPOCHREALTIME/,/.}"
    while [ "$SECONDS" -lt "$deadline" ]; do
      grep -q "page loaded" "$log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    sleep 2
    sleep "$(awk -v s="$scan_seen" -v n="${EPOCHREALTIME/,/.}" 'BEGIN { w = s + 5 - n; printf "%.2f", (w > 0 ? w : 0) }')"
  fi
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  read_memory "$pid" now
  tree_kinds "$pid" >"$work/$kind.kinds"
  foreign_web_processes "$pid" >>"$work/$kind.foreign"
  # An idle window: the database hands its memory back after 30 s without a command.
  if [ -n "$line" ] && [ "$idle" = idle ]; then
    sleep 31
    read_memory "$pid" idle
    foreign_web_processes "$pid" >>"$work/$kind-idle.foreign"
    for role in $roles; do for f in $mem_fields; do cat "$work/idle.$role.$f" >>"$work/$kind-idle.$role.$f"; done; done
  fi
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
  local total=$((end - t0))
  # The window is created by the main thread's first stretch: from exec it does not return to its
  # loop before (set-up, GTK's start, the window).
  local shown
  shown=$(grep -m1 'window "main" created' "$log" | sed -E 's/^\[([^ ]+) .*/\1/' || true)
  if [ -n "$shown" ]; then echo $(($(TZ=UTC date -d "${shown/T/ }" +%s%3N) - t0)) >>"$work/$kind.window"; fi
  grep -m1 -o 'set-up done in [0-9.]* ms' "$log" | sed -E 's/[^0-9.]//g' >>"$work/$kind.setup" || true
  sed -E 's/.*start scan finished in [0-9]+ ms:? ?//' <<<"$line" >"$work/$kind.steps"
  grep -m1 -o "page rasterised on the .*" "$log" >"$work/$kind.mode" || true
  for f in $fields; do echo "${!f}" >>"$work/$kind.$f"; done
  # fc-scan over the files this start scanned, right after it: both see the same load.
  if [ -n "${fc_list:-}" ]; then time_ms fc_run >>"$work/$kind.fc"; fi
  for role in $roles; do for f in $mem_fields; do cat "$work/now.$role.$f" >>"$work/$kind.$role.$f"; done; done
}

wipe() { rm -rf "${XDG_DATA_HOME:?}"/* "${XDG_CONFIG_HOME:?}"/* "${XDG_CACHE_HOME:?}"/*; }
median() { local m; read -r m _ _ < <(spread <"$1"); echo "$m"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The figures of one kind of start: time, then the memory of the tree and of each process.
report() {
  local kind="$1" label="$2" tm tl th sm rm role line
  read -r tm tl th < <(spread <"$work/$kind.total")
  sm=$(median "$work/$kind.scan")
  rm=$(median "$work/$kind.rss")
  printf '  %s: scan finished %.0f ms after exec (%.0f-%.0f); the scan itself %.0f ms, the rest of start-up %.0f ms; main resident %s MiB; %s\n' \
    "$label" "$tm" "$tl" "$th" "$sm" "$(awk -v a="$tm" -v b="$sm" 'BEGIN { print a - b }')" "$(mib "$rm")" "$(bench_load)"
  memory_line "$kind" "   "
  validity "$kind" "   "
  if [ -f "$work/$kind-idle.tree.pss" ]; then
    memory_line "$kind-idle" "    idle 30 s:"
    validity "$kind-idle" "    idle 30 s:"
  fi
  kinds_line "$kind"
  return 0
}
validity() {
  local n
  n=$(awk '$1 > 0 { n++ } END { print n + 0 }' "$work/$1.foreign")
  [ "$n" = 0 ] || echo "$2 NOT VALID for Pss and Pss_File: other web engine processes ran during $n of $(wc -l <"$work/$1.foreign") readings (their shared libraries lower this tree's share; Pss_Anon holds)"
  return 0
}
# The last start's Pss of the main and the web process by kind of mapping, Anon in brackets.
kinds_line() {
  local role
  for role in main web; do
    awk -v role="$role" '$1 == role { p[$2] = $3; a[$2] = $4; t += $3 }
      END {
        line = sprintf("    last start, %s Pss %.1f MiB by kind:", role, t / 1024)
        n = split("gl-driver web-engine other-files shared heaps", k, " ")
        for (i = 1; i <= n; i++) line = line sprintf(" %s %.1f (Anon %.1f);", k[i], p[k[i]] / 1024, a[k[i]] / 1024)
        print substr(line, 1, length(line) - 1)
      }' "$work/$1.kinds"
  done
}
memory_line() {
  local kind="$1" line="$2" role
  for role in $roles; do
    [ "$role" = other ] && [ "$(median "$work/$kind.other.pss")" = 0.00 ] && continue
    line+=" $role Pss $(mib "$(median "$work/$kind.$role.pss")") (Anon $(mib "$(median "$work/$kind.$role.anon")"), File $(mib "$(median "$work/$kind.$role.file")"), Shmem $(mib "$(median "$work/$kind.$role.shmem")"));"
  done
  echo "${line%;} MiB, medians"
}
# Whether a reading of kind $1 is valid: no other web engine process ran beside it.
valid_reading() { ! awk '$1 > 0 { found = 1 } END { exit !found }' "$work/$1.foreign"; }
goal() {
  local kind="$1" label="$2" limit="$3" p
  p=$(median "$work/$kind.tree.pss")
  if valid_reading "$kind"; then
    awk -v p="$p" -v l="$limit" -v what="$label" 'BEGIN { printf "  %s tree Pss %.1f MiB (goal: at most %d MiB): %s\n", what, p / 1024, l, p / 1024 <= l ? "met" : "MISSED" }'
  else
    awk -v p="$p" -v l="$limit" -v what="$label" 'BEGIN { printf "  %s tree Pss %.1f MiB (goal: at most %d MiB): no verdict, the reading is not valid (other web engine processes ran)\n", what, p / 1024, l }'
  fi
  [ -f "$work/$kind-idle.tree.pss" ] && goal "$kind-idle" "$label, idle 30 s," "$limit"
  return 0
}

# The files the window's start scans in the system's font folders, for fc-scan and the driver.
mode_env=()
fc_list="$work/fc-list"
: >"$fc_list"
scanned_folders=()
for dir in /usr/share/fonts /usr/local/share/fonts "$XDG_DATA_HOME/fonts"; do
  [ -d "$dir" ] || continue
  scanned_folders+=("$dir")
  BENCH_SCAN_LIST="$work/one-list" "$(dirname "$bin")/bench_scan" "$dir" "$work/unused.db" && cat "$work/one-list" >>"$fc_list"
done
fc_run() { xargs -d '\n' fc-scan --format '%{index}\n' <"$fc_list"; }
driver_run() {
  local dir
  rm -f "$work"/driver.db*
  for dir in "${scanned_folders[@]}"; do BENCH_SCAN_COLD_ONLY=1 "$(dirname "$bin")/bench_scan" "$dir" "$work/driver.db"; done
}

# The application's own compositing mode, read from the log of a start of kind $1, and the other.
own_mode() { if grep -q "not composited" "$work/$1.mode"; then echo "not composited"; else echo composited; fi; }
other_mode() { if [ "$(own_mode "$1")" = composited ]; then echo "not composited"; else echo composited; fi; }
# The variables for a start in the other mode than the application's own choice at kind $1.
reference_env() {
  if [ "$(other_mode "$1")" = composited ]; then mode_env=(WEBKIT_FORCE_COMPOSITING_MODE=1); else mode_env=(WEBKIT_DISABLE_COMPOSITING_MODE=1); fi
}
# The tree's Pss and Pss_Anon in the application's own mode ($2) beside the other mode ($1).
anon_goal() {
  local valid=1
  valid_reading "$1" && valid_reading "$2" || valid=0
  awk -v valid="$valid" -v p="$(median "$work/$1.tree.pss")" -v a="$(median "$work/$1.tree.anon")" -v fp="$(median "$work/$2.tree.pss")" \
    -v fa="$(median "$work/$2.tree.anon")" -v what="$3" -v limit="$4" -v own="$(own_mode "$2")" -v other="$(other_mode "$2")" 'BEGIN {
    mine = valid ? (fp / 1024 <= limit ? "met" : "MISSED") : "no verdict, not valid"
    theirs = valid ? (p / 1024 <= limit ? "met" : "MISSED") : "no verdict, not valid"
    printf "  %s, the application'"'"'s own choice (%s): tree Pss %.1f MiB (goal: at most %d MiB: %s), Pss_Anon %.1f MiB; %s: tree Pss %.1f MiB (goal: %s), Pss_Anon %.1f MiB\n", what, own, fp / 1024, limit, mine, fa / 1024, other, p / 1024, theirs, a / 1024 }'
}
# The window's scan beside fc-scan over the same files, read after each start, and the driver.
scan_line() {
  local kind="$1" label="$2" files="$3" sm sl sh fm fl fh dm
  read -r sm sl sh < <(spread <"$work/$kind.scan")
  read -r fm fl fh < <(spread <"$work/$kind.fc")
  dm=$(median "$work/driver")
  awk -v s="$sm" -v sl="$sl" -v sh="$sh" -v f="$fm" -v fl="$fl" -v fh="$fh" -v d="$dm" -v what="$label" -v n="$files" -v steps="$(cat "$work/$kind.steps")" -v load="$(bench_load)" 'BEGIN {
    printf "  %s: the scan in the window %.0f ms (%.0f-%.0f), fc-scan over the same %d files %.0f ms (%.0f-%.0f), the scan driver'"'"'s first scan of the same folders %.0f ms: %.2fx fc-scan; %s\n", what, s, sl, sh, n, f, fl, fh, d, s / f, load
    printf "    last start'"'"'s steps: %s\n", steps
  }'
  [ "$kind" = cold ] && awk -v s="$sm" -v f="$fm" 'BEGIN { printf "  first start'"'"'s scan no slower than fc-scan over the same files: %s\n", s <= f ? "met" : "MISSED" }'
  return 0
}

if [ "$active_only" = 0 ]; then
for i in $(seq "$runs"); do
  wipe
  one_start cold
  time_ms driver_run >>"$work/driver"
  one_start warm 60 idle
  if [ "$reference" = 1 ]; then
    reference_env warm
    one_start reference 60 idle
    mode_env=()
  fi
done

echo "start to the start-up library scan finished, system fonts, $runs starts each (median, low-high); $(cat "$work/warm.mode")"
report cold "cold start"
report warm "warm start"
[ "$reference" = 1 ] && report reference "warm start, the page $(other_mode warm)"
read -r wm _ _ < <(spread <"$work/warm.total")
awk -v w="$wm" 'BEGIN { printf "  warm start %.0f ms (goal: under 500 ms): %s\n", w, w < 500 ? "met" : "MISSED" }'
goal warm "warm start" 250
[ "$reference" = 1 ] && anon_goal reference warm "warm start" 250
scan_line cold "first start" "$(wc -l <"$fc_list")"
scan_line warm "warm start" "$(wc -l <"$fc_list")"
fi

# The same with a library of 50,000 faces in 12,000 families (files that exist, generated in
# the library's own folder of the temporary home, with licence texts of the lengths real fonts
# embed, so library.db is a real library's size) beside the system fonts: a first start reads
# them all, then warm starts.
faces=50000
families=12000
identifier=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' "$root/src/core/app_config.json")
wipe
/usr/bin/python3 "$root/tests/e2e/make-families.py" "$XDG_DATA_HOME/$identifier/Library/generated" "$families" --faces "$faces" --licences
one_start first 600
fc_list=""
if [ "$active_only" = 0 ]; then
for i in $(seq "$runs"); do
  one_start big 120 idle
  if [ "$reference" = 1 ]; then
    reference_env big
    one_start big-reference 120 idle
    mode_env=()
  fi
done
echo "the same with $faces faces in $families families in the library, $runs warm starts after a first one:"
report first "first start"
report big "warm start"
printf '    last warm start'"'"'s scan steps: %s\n' "$(cat "$work/big.steps")"
[ "$reference" = 1 ] && report big-reference "warm start, the page $(other_mode big)"
goal big "warm start at $faces faces" 370
if [ "$reference" = 1 ]; then anon_goal big-reference big "warm start at $faces faces" 370; fi
fi

# The same library with every fifth face active (10,000 files registered with the font manager,
# kept at quit as the settings' default keeps them) against none active, in alternating pairs:
# the flags are written while the application is closed. The first start with them active
# registers them all, and a start with none active then sweeps those registrations away: neither
# is counted. The two registration folders, the one with every registration and the one the
# application swept itself, are kept (the first as hard links, which the registrations already
# are) and swapped in for the starts of each side. Goals: the warm start within 1.15x of the one
# with none active, and the main thread's stretch from exec to the window at most 50 ms longer.
registrations="$XDG_DATA_HOME/fonts/Glyphbarn"
# Outside the fonts folder: there fontconfig would take them for new folders of fonts and read
# every one of them at the next start.
registered_aside="$XDG_DATA_HOME/Glyphbarn-registered.aside"
swept_aside="$XDG_DATA_HOME/Glyphbarn-swept.aside"
library_db="$XDG_DATA_HOME/$identifier/library.db"
set_active_faces() {
  /usr/bin/python3 - "$library_db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
with db:
    db.execute("UPDATE font SET active = (id % 5 = 0 AND ?1) WHERE source != 'system'", (int(sys.argv[2]),))
print(db.execute("SELECT count(*) FROM font WHERE active = 1 AND source != 'system'").fetchone()[0])
db.close()
PY
}
active_count=$(set_active_faces 1)
one_start big-register 900
rm -rf "$registered_aside" "$swept_aside"
cp -al "$registrations" "$registered_aside"
set_active_faces 0 >/dev/null
one_start big-sweep 900
mkdir -p "$registrations"  # a sweep that leaves nothing still leaves a folder to swap
mv "$registrations" "$swept_aside"
echo "  the registration folder: $(find "$registered_aside" \( -type f -o -type l \) ! -name ".*" | wc -l) registrations with them active, $(find "$swept_aside" \( -type f -o -type l \) ! -name ".*" | wc -l) after the application's own sweep"
for i in $(seq "$runs"); do
  set_active_faces 1 >/dev/null
  mv "$registered_aside" "$registrations"
  one_start big-active 120
  mv "$registrations" "$registered_aside"
  set_active_faces 0 >/dev/null
  mv "$swept_aside" "$registrations"
  one_start big-none 120
  mv "$registrations" "$swept_aside"
done
mv "$registered_aside" "$registrations"
set_active_faces 1 >/dev/null
echo "warm starts at $faces faces with $active_count of them active against none active, $runs alternating pairs:"
report big-none "none active"
report big-active "$active_count active"
printf '    last start with them active, its scan steps: %s\n' "$(cat "$work/big-active.steps")"
read -r am al ah < <(spread <"$work/big-active.total")
read -r nm nl nh < <(spread <"$work/big-none.total")
read -r aw awl awh < <(spread <"$work/big-active.window")
read -r nw nwl nwh < <(spread <"$work/big-none.window")
awk -v a="$am" -v n="$nm" -v c="$active_count" -v load="$(bench_load)" 'BEGIN {
  printf "  warm start with %d active %.0f ms against %.0f ms with none: %.2fx (goal: at most 1.15x): %s; %s\n", c, a, n, a / n, a / n <= 1.15 ? "met" : "MISSED", load }'
read -r as asl ash < <(spread <"$work/big-active.setup")
read -r ns nsl nsh < <(spread <"$work/big-none.setup")
awk -v a="$aw" -v al="$awl" -v ah="$awh" -v n="$nw" -v nl="$nwl" -v nh="$nwh" -v c="$active_count" 'BEGIN {
  printf "  the main thread from exec to the window, without returning to its loop: %.0f ms (%.0f-%.0f) with %d active, %.0f ms (%.0f-%.0f) with none: %+.0f ms (goal: at most 50 ms longer): %s\n", a, al, ah, c, n, nl, nh, a - n, a - n <= 50 ? "met" : "MISSED" }'
awk -v a="$as" -v al="$asl" -v ah="$ash" -v n="$ns" -v nl="$nsl" -v nh="$nsh" 'BEGIN {
  printf "    of it the set-up (the library opened, the font manager made, the threads started): %.1f ms (%.1f-%.1f) with them active, %.1f ms (%.1f-%.1f) with none: %+.1f ms\n", a, al, ah, n, nl, nh, a - n }'
