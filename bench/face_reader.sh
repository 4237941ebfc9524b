#!/usr/bin/env bash
# Face reading throughput: every face of every font under /usr/share/fonts read as the folder
# scan reads it (whole file, read_faces, BLAKE3) on all cores, beside single-process fc-scan on
# the same files in the same run. fc-scan reads only the tables fontconfig needs and hashes
# nothing, while we read every table the library stores and hash every byte, so the ratio
# compares two different amounts of work on the same input.
set -euo pipefail
build="${1:-build}"
fonts="${BENCH_FONTS:-/usr/share/fonts}"
bench="$build/bench/face_reader_bench"
[ -x "$bench" ] || { echo "face_reader_bench is not built in $build"; exit 1; }
list="$(mktemp)"
trap 'rm -f "$list"' EXIT

ours="$("$bench" --rounds 10 --list "$list" "$fonts")"
one="$("$bench" --rounds 10 --threads 1 "$fonts")"
faces="$(awk '{print $4}' <<<"$ours")"
ours_fps="$(awk '{print $12}' <<<"$ours")"
one_fps="$(awk '{print $12}' <<<"$one")"
threads="$(awk '{print $8}' <<<"$ours")"
echo "files $(wc -l <"$list"), faces $faces"
echo "glyphbarn read_faces + BLAKE3, $threads threads: $ours_fps faces/s ($(awk '{print $10}' <<<"$ours") s)"
echo "glyphbarn read_faces + BLAKE3, 1 thread:  $one_fps faces/s ($(awk '{print $10}' <<<"$one") s)"

if ! command -v fc-scan >/dev/null; then
  echo "fc-scan is missing (Debian package fontconfig): no reference figure"
  exit 0
fi
# Best of three single-process runs (ours: best of ten rounds) over the same files (the page cache is warm for both).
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
  'BEGIN{printf "ratio: %.2fx fc-scan on all cores, %.2fx on one core\n", a/b, c/b}'
