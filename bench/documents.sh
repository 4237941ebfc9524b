#!/usr/bin/env bash
# Document font check, each figure beside its reference in the same run, whole processes on
# both sides, alternating which runs first, medians of the pairs:
# 1. PDFs: one fresh process of ours checking every file against a library (the system fonts,
#    then 50,000 generated faces) paired with pdffonts over the same unencrypted files.
# 2. IDML, Sketch, XD: the same against `unzip -p` of the entries we read, at 50,000 faces.
# 3. The library lookup per name at 50,000 faces: the lookup statement, and the check's index.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/documents_bench"
scan="$build/bench_scan"
pairs="${BENCH_PAIRS:-9}"
[ -x "$bench" ] || { echo "documents_bench is not built in $build"; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.bash"
docs="${GB_TEST_DOCUMENTS:-}"
for candidate in "$here/../../shared/testdata/documents" "$here/../../../shared/testdata/documents"; do
  [ -n "$docs" ] || { [ -f "$candidate/SHA256SUMS" ] && docs="$(cd "$candidate" && pwd)"; } || true
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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

if [ -z "$docs" ]; then
  echo "no documents folder: PDF and archive figures skipped"
else
  "$bench" make-library "$work/50k.db"
  libraries=("50k")
  if [ -x "$scan" ]; then
    BENCH_SCAN_COLD_ONLY=1 "$scan" /usr/share/fonts "$work/system.db" >/dev/null
    libraries=("system" "50k")
  fi
  faces() { sqlite3 "$work/$1.db" 'SELECT count(*) FROM font'; }

  pdfs=()
  for f in "$docs"/*.pdf; do qpdf --is-encrypted "$f" >/dev/null 2>&1 || pdfs+=("$f"); done
  names=$("$bench" check "$work/50k.db" "${pdfs[@]}")
  pdffonts_all() { for f in "${pdfs[@]}"; do pdffonts "$f" 2>/dev/null; done; }
  for lib in "${libraries[@]}"; do
    ours_pdf() { "$bench" check "$work/$lib.db" "${pdfs[@]}"; }
    read -r am bm rm rl rh < <(paired ours_pdf pdffonts_all)
    printf "PDF (%d files, %s names) at %s faces: ours %.1f ms, pdffonts %.1f ms, ratio %.2fx (%.2f-%.2f; goal: at least 3x); %s\n" \
      "${#pdfs[@]}" "$names" "$(faces "$lib")" "$am" "$bm" "$rm" "$rl" "$rh" "$(bench_load)"
  done

  archives=()
  for f in "$docs"/*.idml "$docs"/*.sketch "$docs"/*.xd; do
    unzip -tqq "$f" >/dev/null 2>&1 && archives+=("$f")
  done
  unzip_all() {
    for f in "${archives[@]}"; do
      case "$f" in
        *.idml) unzip -p "$f" Resources/Fonts.xml ;;
        *.sketch) unzip -p "$f" '*.json' ;;
        *.xd) unzip -p "$f" '*.agc' '*.json' ;;
      esac
    done
  }
  ours_archives() { "$bench" check "$work/50k.db" "${archives[@]}"; }
  read -r bm am rm rl rh < <(paired unzip_all ours_archives)
  printf "IDML/Sketch/XD (%d files) at %s faces: ours %.1f ms, unzip -p %.1f ms, ratio ours/unzip %.2f (%.2f-%.2f; goal: within 1.5x); %s\n" \
    "${#archives[@]}" "$(faces 50k)" "$am" "$bm" "$rm" "$rl" "$rh" "$(bench_load)"
fi
read -r statement build find < <("$bench" lookup)
echo "lookup at 50,000 faces: statement ${statement} ms a name; index ${find} ms a name after one ${build} ms read (goal: under 1 ms a name); $(bench_load)"
