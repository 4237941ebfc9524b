#!/usr/bin/env bash
# Feature vectors:
# 1. every face under /usr/share/fonts measured by compute_feature_vectors on all cores, beside
#    single-process fc-scan of the same files in the same run (faces/s each and the ratio);
# 2. similar_fonts and font_pairings on the 50,000-face library with every vector stored,
#    beside the two family-list queries they run.
set -euo pipefail
build="${1:-build}"
fonts="${BENCH_FONTS:-/usr/share/fonts}"
bench="$build/bench/vectors_bench"
[ -x "$bench" ] || { echo "vectors_bench is not built in $build"; exit 1; }
list="$(mktemp)"
trap 'rm -f "$list"' EXIT

# Best of ten rounds each; the page cache is warm for both tools.
ours="$("$bench" measure --rounds 10 --list "$list" "$fonts")"
one="$("$bench" measure --rounds 10 --threads 1 "$fonts")"
faces="$(awk '{print $2}' <<<"$ours")"
ours_fps="$(awk '{print $10}' <<<"$ours")"
one_fps="$(awk '{print $10}' <<<"$one")"
echo "files $(wc -l <"$list"), faces $faces ($(awk '{print $4}' <<<"$ours") described, the others map too few of a-z)"
echo "compute_feature_vectors, $(awk '{print $6}' <<<"$ours") threads: $ours_fps faces/s ($(awk '{print $8}' <<<"$ours") s)"
echo "compute_feature_vectors, 1 thread:  $one_fps faces/s ($(awk '{print $8}' <<<"$one") s)"
if command -v fc-scan >/dev/null; then
  best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    fc_faces=$(xargs -d '\n' fc-scan --format '%{file}\n' <"$list" | wc -l)
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN{exit !(t<b)}'; then best="$t"; fi
  done
  fc_fps=$(awk -v n="$fc_faces" -v t="$best" 'BEGIN{printf "%.1f", n/t}')
  echo "fc-scan, one process: $fc_fps faces/s ($best s; $fc_faces patterns, named instances of variable fonts included)"
  awk -v a="$ours_fps" -v b="$fc_fps" -v c="$one_fps" \
    'BEGIN{printf "ratio: %.2fx fc-scan on all cores (goal: at least 2x), %.2fx on one core\n", a/b, c/b}'
else
  echo "fc-scan is missing (Debian package fontconfig): no reference figure"
fi

echo "goal for the lists: within 1.5x the two family lists"
"$bench" library
