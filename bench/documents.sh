#!/usr/bin/env bash
# Document font check, each figure beside its reference in the same run:
# 1. PDFs: our check (names and lookups) against pdffonts over the same unencrypted files.
# 2. IDML, Sketch, XD: our check against `unzip -p` of the same entries to /dev/null.
# 3. The library lookup per name at 50,000 faces.
set -euo pipefail
build="${1:-build}"
bench="$build/bench/documents_bench"
[ -x "$bench" ] || { echo "documents_bench is not built in $build"; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
docs="${GB_TEST_DOCUMENTS:-}"
for candidate in "$here/../../shared/testdata/documents" "$here/../../../shared/testdata/documents"; do
  [ -n "$docs" ] || { [ -f "$candidate/SHA256SUMS" ] && docs="$(cd "$candidate" && pwd)"; } || true
done

now() { date +%s.%N; }
median_of() {  # runs "$@" 7 times, prints the median seconds
  local times=()
  for _ in 1 2 3 4 5 6 7; do
    local a b; a=$(now); "$@" >/dev/null 2>&1 || true; b=$(now)
    times+=("$(echo "$b - $a" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 4p
}

if [ -z "$docs" ]; then
  echo "no documents folder: PDF and archive figures skipped"
else
  pdfs=()
  for f in "$docs"/*.pdf; do qpdf --is-encrypted "$f" >/dev/null 2>&1 || pdfs+=("$f"); done
  read -r ours bytes _ < <("$bench" check "${pdfs[@]}")
  pdffonts_all() { for f in "${pdfs[@]}"; do pdffonts "$f"; done; }
  theirs=$(median_of pdffonts_all)
  awk -v o="$ours" -v t="$theirs" -v b="$bytes" 'BEGIN {
    printf "PDF (%d files, %.1f MB): ours %.1f MB/s, pdffonts %.1f MB/s, ratio %.1fx (goal: at least 3x)\n",
      0, b / 1e6, b / 1e6 / o, b / 1e6 / t, t / o }' | sed "s/(0 files/(${#pdfs[@]} files/"

  archives=()
  for f in "$docs"/*.idml "$docs"/*.sketch "$docs"/*.xd; do
    unzip -tqq "$f" >/dev/null 2>&1 && archives+=("$f")
  done
  read -r ours bytes _ < <("$bench" check "${archives[@]}")
  unzip_all() {
    for f in "${archives[@]}"; do
      case "$f" in
        *.idml) unzip -p "$f" Resources/Fonts.xml ;;
        *.sketch) unzip -p "$f" '*.json' ;;
        *.xd) unzip -p "$f" '*.agc' '*.json' ;;
      esac >/dev/null
    done
  }
  theirs=$(median_of unzip_all)
  awk -v o="$ours" -v t="$theirs" -v n="${#archives[@]}" 'BEGIN {
    printf "IDML/Sketch/XD (%d files): ours %.1f ms, unzip -p %.1f ms, ratio %.2f (goal: within 1.5x)\n",
      n, o * 1000, t * 1000, o / t }'
fi
ms=$("$bench" lookup)
echo "lookup at 50,000 faces: ${ms} ms per name (goal: under 10 ms)"
