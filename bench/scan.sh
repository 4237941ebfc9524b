#!/usr/bin/env bash
# Folder scan against fc-scan on the same files: every font file the scan reads under
# /usr/share/fonts (or the second argument), indexed into a fresh database on all cores by one
# cold process, paired with one fc-scan process given exactly those files (not the Type 1 and
# compressed files fc-scan would also parse in the folder) and its faces counted as ours are
# (named instances of variable fonts left out). Pairs alternate which side runs first; the
# figures are medians with their spread. Then a warm rescan of the unchanged folder, inside the
# process of the cold scan and, as the warm start pays it, as a fresh process that opens the
# library and rescans the folder; the fresh process also at 50,000 faces: hard links under
# distinct names to a few small fixture fonts (each path is a face of its own to the scan), in the
# temporary folder. All read from a warm page cache.
set -euo pipefail
build="${1:-build}"
folder="${2:-/usr/share/fonts}"
pairs="${BENCH_PAIRS:-5}"
driver="$build/bench_scan"
[ -x "$driver" ] || { echo "scan: $driver missing (build first)"; exit 1; }
command -v fc-scan >/dev/null || { echo "scan: fc-scan missing"; exit 1; }
. "$(dirname "$0")/common.bash"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

BENCH_SCAN_LIST="$work/list" "$driver" "$folder" "$work/unused.db"
xargs -d '\n' cat <"$work/list" >/dev/null  # warm the page cache for both sides
# The files as fc-scan's own arguments (one process, as on our side) while they fit on one
# command line; a longer list goes through xargs.
mapfile -t files <"$work/list"
if [ "$(wc -c <"$work/list")" -lt 1000000 ]; then
  fc_run() { fc-scan --format '%{index}\n' "${files[@]}"; }
else
  fc_run() { xargs -d '\n' fc-scan --format '%{index}\n' <"$work/list"; }
fi
fc_faces=$(fc_run | awk '$1 < 65536' | wc -l)
# The fresh database is made ready before the clock starts: one process on each side is timed.
cold_run() { BENCH_SCAN_COLD_ONLY=1 "$driver" "$folder" "$work/library.db"; }
echo "scan: $(wc -l <"$work/list") font files; $(bench_load) at the start"

: >"$work/ours"; : >"$work/fc"; : >"$work/ratio"
for i in $(seq "$pairs"); do
  rm -f "$work"/library.db*
  if [ $((i % 2)) -eq 1 ]; then
    a=$(time_ms cold_run); b=$(time_ms fc_run)
  else
    b=$(time_ms fc_run); a=$(time_ms cold_run)
  fi
  echo "$a" >>"$work/ours"; echo "$b" >>"$work/fc"
  faces=$(sqlite3 "$work/library.db" 'SELECT count(*) FROM font' 2>/dev/null || echo 0)
  awk -v a="$a" -v b="$b" -v fa="$faces" -v fb="$fc_faces" 'BEGIN { printf "%.4f\n", (fa / a) / (fb / b) }' >>"$work/ratio"
done
faces=$(sqlite3 "$work/library.db" 'SELECT count(*) FROM font' 2>/dev/null || echo 0)
read -r om ol oh < <(spread <"$work/ours")
read -r fm fl fh < <(spread <"$work/fc")
read -r rm rl rh < <(spread <"$work/ratio")

rm -f "$work"/library.db*
ours=$("$driver" "$folder" "$work/library.db")
warm_ms=$(sed -E 's/.*warm_ms=([0-9.]+).*/\1/' <<<"$ours")
walked=$(sed -E 's/.*walked=([0-9]+).*/\1/' <<<"$ours")

# The warm start's scan, fresh processes: "<median> <low> <high>" ms over $pairs runs.
warm_fresh() { BENCH_SCAN_WARM_ONLY=1 "$driver" "$1" "$2"; }
warm_runs() {
  local i
  for i in $(seq "$pairs"); do time_ms warm_fresh "$1" "$2"; done | spread
}
read -r sysm sysl sysh < <(warm_runs "$folder" "$work/library.db")
sys_load="$(bench_load)"

many="$work/many"
/usr/bin/python3 - "$many" "$work/seeds" "$(dirname "$0")"/../tests/fixtures/fonts/class{3_serif,5_slab,8_sans,9_display}.ttf <<'PY'
import os, shutil, sys
many, seeds, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
os.makedirs(seeds)
copies = []
for font in fonts:
    copies.append(os.path.join(seeds, os.path.basename(font)))
    shutil.copyfile(font, copies[-1])
for i in range(50000):
    folder = os.path.join(many, "f%03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(folder)
    os.link(copies[i % len(copies)], os.path.join(folder, "face%05d.ttf" % i))
PY
BENCH_SCAN_COLD_ONLY=1 "$driver" "$many" "$work/many.db" >/dev/null
many_faces=$(sqlite3 "$work/many.db" 'SELECT count(*) FROM font' 2>/dev/null || echo 0)
read -r mm ml mh < <(warm_runs "$many" "$work/many.db")

awk -v n="$faces" -v fn="$fc_faces" -v om="$om" -v ol="$ol" -v oh="$oh" -v fm="$fm" -v fl="$fl" -v fh="$fh" \
    -v rm="$rm" -v rl="$rl" -v rh="$rh" -v p="$pairs" -v w="$walked" -v wm="$warm_ms" -v cores="$(nproc)" \
    -v load="$(bench_load)" 'BEGIN {
  printf "  cold scan, one process, %d cores: %8.0f faces/s (median %.1f ms, %.1f-%.1f; %d faces)\n", cores, n / om * 1000, om, ol, oh, n;
  printf "  fc-scan, one process, same files: %8.0f faces/s (median %.1f ms, %.1f-%.1f; %d faces)\n", fn / fm * 1000, fm, fl, fh, fn;
  printf "  ratio: %.2fx fc-scan (%.2f-%.2f over %d pairs; goal: at least 2x); %s\n", rm, rl, rh, p, load;
  printf "  warm rescan: %.2f ms per 1,000 files (%.2f ms; goal: under 20); %s\n", wm * 1000 / w, wm, load;
}'
printf '  warm rescan, fresh process (open the library, rescan the unchanged folder), %d runs each:\n' "$pairs"
printf '    system fonts, %d files: median %.1f ms (%.1f-%.1f); %s\n' "$walked" "$sysm" "$sysl" "$sysh" "$sys_load"
printf '    %d faces: median %.1f ms (%.1f-%.1f; goal: the warm start to the end of its scan under 1 s); %s\n' \
  "$many_faces" "$mm" "$ml" "$mh" "$(bench_load)"
