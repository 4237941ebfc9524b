#!/usr/bin/env bash
# Face reading against fc-scan, one cold process each: every face of every font under
# /usr/share/fonts read as the folder scan reads it (whole file, read_faces, BLAKE3) on all
# cores in one fresh process, paired with one fc-scan process over exactly the same file list.
# Pairs alternate which side runs first; the figures are medians (with the spread) of the pairs.
# fc-scan reads only the tables fontconfig needs and hashes nothing, while we read every table
# the library stores and hash every byte. Both read from a warm page cache.
set -euo pipefail
build="${1:-build}"
fonts="${BENCH_FONTS:-/usr/share/fonts}"
pairs="${BENCH_PAIRS:-7}"
bench="$build/bench/face_reader_bench"
[ -x "$bench" ] || { echo "face_reader_bench is not built in $build"; exit 1; }
. "$(dirname "$0")/common.bash"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
list="$work/list"

info="$("$bench" --rounds 1 --list "$list" "$fonts")"  # also warms the page cache
faces="$(awk '{print $4}' <<<"$info")"
threads="$(awk '{print $8}' <<<"$info")"
echo "files $(wc -l <"$list"), faces $faces, $threads threads; $(bench_load) at the start"
if ! command -v fc-scan >/dev/null; then
  echo "fc-scan is missing (Debian package fontconfig): no reference figure"
  exit 0
fi
# The files as fc-scan's own arguments (one process, as on our side) while they fit on one
# command line; a longer list goes through xargs.
mapfile -t files <"$list"
if [ "$(wc -c <"$list")" -lt 1000000 ]; then
  fc_run() { fc-scan --format '%{index}\n' "${files[@]}"; }
else
  fc_run() { xargs -d '\n' fc-scan --format '%{index}\n' <"$list"; }
fi
# fc-scan lists the named instances of a variable font too (index above 65535): faces only.
fc_faces=$(fc_run | awk '$1 < 65536' | wc -l)

: >"$work/ours"; : >"$work/fc"; : >"$work/ratio"
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    a=$(time_ms "$bench" --rounds 1 "$fonts"); b=$(time_ms fc_run)
  else
    b=$(time_ms fc_run); a=$(time_ms "$bench" --rounds 1 "$fonts")
  fi
  echo "$a" >>"$work/ours"; echo "$b" >>"$work/fc"
  awk -v a="$a" -v b="$b" -v fa="$faces" -v fb="$fc_faces" 'BEGIN { printf "%.4f\n", (fa / a) / (fb / b) }' >>"$work/ratio"
done
read -r om ol oh < <(spread <"$work/ours")
read -r fm fl fh < <(spread <"$work/fc")
read -r rm rl rh < <(spread <"$work/ratio")
awk -v n="$faces" -v fn="$fc_faces" -v om="$om" -v ol="$ol" -v oh="$oh" -v fm="$fm" -v fl="$fl" -v fh="$fh" \
    -v rm="$rm" -v rl="$rl" -v rh="$rh" -v p="$pairs" -v t="$threads" -v load="$(bench_load)" 'BEGIN {
  printf "glyphbarn read_faces + BLAKE3, %d threads, one process: %.0f faces/s (median %.1f ms, %.1f-%.1f)\n", t, n / om * 1000, om, ol, oh;
  printf "fc-scan, one process, same files: %.0f faces/s (median %.1f ms, %.1f-%.1f; %d faces)\n", fn / fm * 1000, fm, fl, fh, fn;
  printf "ratio: %.2fx fc-scan (%.2f-%.2f over %d pairs; goal: at least 2x); %s\n", rm, rl, rh, p, load;
}'
