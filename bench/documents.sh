#!/usr/bin/env bash
# Document font check, each figure beside its reference in the same run, whole processes on
# both sides, alternating which runs first, medians of the pairs:
# 1. The user's path: `glyphbarn check <path>`, one process per document, against the running
#    application's agent server (50,000 generated faces), paired with `pdffonts`, one process
#    per PDF; a one-font PDF at 50,000 faces against the same with the system fonts; IDML,
#    Sketch and XD against `unzip -p` of the entries we read, one process per document.
# 2. The page's check of several documents: one process checking every PDF (the system fonts,
#    then 50,000 faces) paired with pdffonts over the same files.
# 3. Documents naming a million fonts (PDF, IDML, Sketch, XD): the command line's answer time,
#    the check's peak memory beside the same bytes naming 5,000 fonts, and the application's
#    memory before and after.
# 4. The library lookup per name at 50,000 faces, and the memory of the check's index.
# 5. Crafted JSON entries (one object of 6 million members, one key repeated 6 million times:
#    BENCH_CRAFTED_KEYS) against an ordinary document of the same size: the check's time and the
#    peak memory it adds to a one-font document's, each within 1.5x of the ordinary one's.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/documents_bench"
glyphbarn="$build/glyphbarn"
scan="$build/bench_scan"
pairs="${BENCH_PAIRS:-9}"
many="${BENCH_MANY_NAMES:-1000000}"
[ -x "$bench" ] || { echo "documents_bench is not built in $build"; exit 1; }
[ -x "$glyphbarn" ] || { echo "glyphbarn is not built in $build"; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
docs="${GB_TEST_DOCUMENTS:-}"
for candidate in "$here/../../shared/testdata/documents" "$here/../../../shared/testdata/documents"; do
  [ -n "$docs" ] || { [ -f "$candidate/SHA256SUMS" ] && docs="$(cd "$candidate" && pwd)"; } || true
done
work="$(mktemp -d)"
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# Pairs of whole processes: "ours theirs" medians in ms and the median ratio theirs/ours.
paired() {  # paired OURS_FN THEIRS_FN
  : >"$work/a"; : >"$work/b"; : >"$work/r"
  for i in $(seq "$pairs"); do
    if [ $((i % 2)) -eq 1 ]; then a=$(time_ms "$1"); b=$(time_ms "$2"); else b=$(time_ms "$2"); a=$(time_ms "$1"); fi
    echo "$a" >>"$work/a"; echo "$b" >>"$work/b"
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", b / a }' >>"$work/r"
  done
  read -r am _ < <(spread <"$work/a"); read -r bm _ < <(spread <"$work/b"); read -r rm rl rh < <(spread <"$work/r")
  echo "$am $bm $rm $rl $rh"
}

# The agent server over a library, as the running application answers the command line; the
# client finds it through XDG_DATA_HOME.
serve() {  # serve NAME: the library $work/NAME.db at $work/NAME.data
  "$bench" serve "$work/$1.db" "$work/$1.data" >"$work/$1.ready" &
  servers+=("$!")
  eval "pid_$1=$!"
  for _ in $(seq 200); do [ -s "$work/$1.ready" ] && return 0; sleep 0.05; done
  echo "the $1 server did not start"; exit 1
}
check() {  # check NAME PATH...: one `glyphbarn check` process per document
  local lib="$1"; shift
  for f in "$@"; do XDG_DATA_HOME="$work/$lib.data" "$glyphbarn" check "$f"; done
}
# Resident memory that is the process's own (the heap), not the library file's mapped pages.
anon_mib() { awk '/^RssAnon/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }

"$bench" make-library "$work/50k.db"
faces() { sqlite3 "$work/$1.db" 'SELECT count(*) FROM font'; }
serve 50k
libraries=("50k")
if [ -x "$scan" ]; then
  BENCH_SCAN_COLD_ONLY=1 "$scan" /usr/share/fonts "$work/system.db" >/dev/null
  serve system
  libraries=("system" "50k")
fi

if [ -z "$docs" ]; then
  echo "no documents folder: PDF and archive figures skipped"
else
  pdfs=()
  for f in "$docs"/*.pdf; do qpdf --is-encrypted "$f" >/dev/null 2>&1 || pdfs+=("$f"); done
  names=$("$bench" check "$work/50k.db" "${pdfs[@]}")
  check 50k "${pdfs[@]}" >/dev/null  # every document answers (the script stops otherwise)
  ours_each() { check 50k "${pdfs[@]}"; }
  pdffonts_each() { for f in "${pdfs[@]}"; do pdffonts "$f" 2>/dev/null || true; done; }
  read -r am bm rm rl rh < <(paired ours_each pdffonts_each)
  printf "command line, PDF (%d files, one process each, %s names) at %s faces: glyphbarn check %.1f ms, pdffonts %.1f ms, ratio %.2fx (%.2f-%.2f; goal: at least 3x); %s\n" \
    "${#pdfs[@]}" "$names" "$(faces 50k)" "$am" "$bm" "$rm" "$rl" "$rh" "$(bench_load)"

  archives=()
  for f in "$docs"/*.idml "$docs"/*.sketch "$docs"/*.xd; do
    unzip -tqq "$f" >/dev/null 2>&1 && archives+=("$f")
  done
  check 50k "${archives[@]}" >/dev/null
  unzip_each() {
    for f in "${archives[@]}"; do
      case "$f" in
        *.idml) unzip -p "$f" Resources/Fonts.xml ;;
        *.sketch) unzip -p "$f" '*.json' ;;
        *.xd) unzip -p "$f" '*.agc' '*.json' ;;
      esac
    done
  }
  ours_archives() { check 50k "${archives[@]}"; }
  read -r bm am rm rl rh < <(paired unzip_each ours_archives)
  printf "command line, IDML/Sketch/XD (%d files, one process each) at %s faces: glyphbarn check %.1f ms, unzip -p %.1f ms, ratio ours/unzip %.2f (%.2f-%.2f; goal: within 1.5x); %s\n" \
    "${#archives[@]}" "$(faces 50k)" "$am" "$bm" "$rm" "$rl" "$rh" "$(bench_load)"
  # The same with the application, the client and unzip all pinned to the first N cores
  # (BENCH_CORES, default "2 4 8"; counts above the machine's are left out).
  if command -v taskset >/dev/null; then
    for cores in ${BENCH_CORES:-2 4 8}; do
      [ "$cores" -le "$(nproc)" ] || continue
      taskset -a -p -c "0-$((cores - 1))" "$pid_50k" >/dev/null
      pinned_unzip() { taskset -c "0-$((cores - 1))" bash -c "$(declare -f unzip_each); archives=(\"\$@\"); unzip_each" _ "${archives[@]}"; }
      pinned_ours() { XDG_DATA_HOME="$work/50k.data" taskset -c "0-$((cores - 1))" bash -c 'for f in "$@"; do "$0" check "$f"; done' "$glyphbarn" "${archives[@]}"; }
      read -r bm am rm rl rh < <(paired pinned_unzip pinned_ours)
      printf "command line, IDML/Sketch/XD pinned to %d cores: glyphbarn check %.1f ms, unzip -p %.1f ms, ratio ours/unzip %.2f (%.2f-%.2f; goal: within 1.5x): %s; %s\n" \
        "$cores" "$am" "$bm" "$rm" "$rl" "$rh" "$(awk -v r="$rm" 'BEGIN { print r <= 1.5 ? "met" : "MISSED" }')" "$(bench_load)"
    done
    taskset -a -p -c "0-$(($(nproc) - 1))" "$pid_50k" >/dev/null
  fi

  for lib in "${libraries[@]}"; do
    ours_pdf() { "$bench" check "$work/$lib.db" "${pdfs[@]}"; }
    read -r am bm rm rl rh < <(paired ours_pdf pdffonts_each)
    printf "page's check, PDF (%d files in one process) at %s faces: ours %.1f ms, pdffonts %.1f ms, ratio %.2fx (%.2f-%.2f; goal: at least 3x); %s\n" \
      "${#pdfs[@]}" "$(faces "$lib")" "$am" "$bm" "$rm" "$rl" "$rh" "$(bench_load)"
  done
fi

# A PDF naming one font, at 50,000 faces against the same with the system fonts.
one="$work/one-font.pdf"
printf '%%PDF-1.4\n1 0 obj << /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' >"$one"
if [ -x "$scan" ]; then
  one_50k() { check 50k "$one"; }
  one_system() { check system "$one"; }
  read -r am bm rm rl rh < <(paired one_50k one_system)
  printf "command line, one-font PDF: %.1f ms at %s faces, %.1f ms with the system fonts (%s faces), ratio %.2f (%.2f-%.2f; goal: within 1.5x); %s\n" \
    "$am" "$(faces 50k)" "$bm" "$(faces system)" "$(awk -v r="$rm" 'BEGIN { printf "%.4f", 1 / r }')" \
    "$(awk -v r="$rh" 'BEGIN { printf "%.4f", 1 / r }')" "$(awk -v r="$rl" 'BEGIN { printf "%.4f", 1 / r }')" "$(bench_load)"
fi

# Documents naming a million fonts: each answered with the first 10,000 and the error.
python3 "$here/make_many_fonts.py" "$work/many" "$many"
python3 "$here/make_many_fonts.py" "$work/few" "$many" --few
before=$(anon_mib "$pid_50k")
for kind in pdf idml sketch xd; do
  : >"$work/t"
  for _ in 1 2 3; do BENCH_OUT="$work/answer" time_ms check 50k "$work/many.$kind" >>"$work/t"; done
  read -r tm _ < <(spread <"$work/t")
  listed=$(grep -c '"status"' "$work/answer" || true)
  read -r _ peak_many _ < <("$bench" peak "$work/50k.db" "$work/many.$kind")
  read -r _ peak_few _ < <("$bench" peak "$work/50k.db" "$work/few.$kind")
  printf "%s names in one %s (%s MB): answered in %.0f ms with %s fonts listed (goal: within 2 s); check's peak %.0f MiB, %.0f MiB for the same bytes naming 5,000: the names add %.0f MiB (goal: under 64); %s\n" \
    "$many" "$kind" "$(awk -v s="$(stat -c %s "$work/many.$kind")" 'BEGIN { printf "%.1f", s / 1e6 }')" "$tm" "$listed" \
    "$(awk -v k="$peak_many" 'BEGIN { print k / 1024 }')" "$(awk -v k="$peak_few" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$peak_many" -v b="$peak_few" 'BEGIN { print (a - b) / 1024 }')" "$(bench_load)"
done
sleep 1
echo "the application's own resident memory (RssAnon): ${before} MiB before the million-name checks, $(anon_mib "$pid_50k") MiB after them"

# Crafted JSON entries, generated here (never stored), against an ordinary entry of the same size.
python3 "$here/make_crafted_json.py" "$work/crafted" "${BENCH_CRAFTED_KEYS:-6000000}"
: >"$work/base"
for _ in 1 2 3; do "$bench" peak "$work/50k.db" "$one" | awk '{ print $2 }' >>"$work/base"; done
read -r base _ < <(spread <"$work/base")
for kind in control members repeated; do
  : >"$work/ct"; : >"$work/cm"
  for _ in 1 2 3; do
    read -r ms kib _ < <("$bench" peak "$work/50k.db" "$work/crafted.$kind.xd")
    echo "$ms" >>"$work/ct"; echo "$kib" >>"$work/cm"
  done
  read -r tm _ < <(spread <"$work/ct"); read -r km _ < <(spread <"$work/cm")
  eval "time_$kind=$tm; added_$kind=$(awk -v k="$km" -v b="$base" 'BEGIN { print (k - b) / 1024 }')"
  XDG_DATA_HOME="$work/50k.data" "$glyphbarn" check "$work/crafted.$kind.xd" >"$work/answer" 2>&1 || true
  said=$(grep -o 'not checked for fonts[^"]*' "$work/answer" | head -1 || true)
  printf "crafted JSON, %s (%.1f MB, %s keys): check %.0f ms, %.0f MiB of peak memory added to a one-font document's; error: %s; %s\n" \
    "$kind" "$(awk -v s="$(stat -c %s "$work/crafted.$kind.xd")" 'BEGIN { printf "%.1f", s / 1e6 }')" "${BENCH_CRAFTED_KEYS:-6000000}" \
    "$tm" "$(eval echo "\$added_$kind")" "${said:-none}" "$(bench_load)"
done
for kind in members repeated; do
  awk -v t="$(eval echo "\$time_$kind")" -v c="$time_control" -v a="$(eval echo "\$added_$kind")" -v ca="$added_control" -v what="$kind" 'BEGIN {
    m = ca > 1 ? a / ca : (a <= 1.5 ? 1 : 99)
    printf "crafted JSON, %s against the ordinary document of its size: time %.2fx, added peak memory %.2fx (goal: each within 1.5x): %s\n", what, t / c, m, (t / c <= 1.5 && m <= 1.5) ? "met" : "MISSED" }'
done

read -r statement build find memory < <("$bench" lookup)
echo "lookup at 50,000 faces: statement ${statement} ms a name; index ${find} ms a name after one ${build} ms read (goal: under 1 ms a name), the index holds ${memory} MiB; $(bench_load)"
