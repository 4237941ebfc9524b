#!/usr/bin/env bash
# Folder scan against fc-scan on the same fonts: every font under /usr/share/fonts (or $1's
# second argument), indexed into a fresh database on all cores (cold), then rescanned unchanged
# (warm). fc-scan runs single-process on the same folder in the same run. Both read from a warm
# page cache.
set -euo pipefail
build="${1:-build}"
folder="${2:-/usr/share/fonts}"
driver="$build/bench_scan"
[ -x "$driver" ] || { echo "scan: $driver missing (build first)"; exit 1; }
command -v fc-scan >/dev/null || { echo "scan: fc-scan missing"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Warm the page cache so both sides measure parsing, not the disk.
find "$folder" -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.otc' \) -print0 |
  xargs -0 cat >/dev/null

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1000000 }'; }
t0=$(now_ms)
fc-scan --format '%{file}\n' "$folder" | sort -u >"$work/fc-files"
t1=$(now_ms)
fc_files=$(grep -ciE '\.(ttf|otf|ttc|otc)$' "$work/fc-files" || true)
fc_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')

ours=$("$driver" "$folder" "$work/library.db")
files=$(sed -E 's/.*files=([0-9]+).*/\1/' <<<"$ours")
cold_ms=$(sed -E 's/.*cold_ms=([0-9.]+).*/\1/' <<<"$ours")
warm_ms=$(sed -E 's/.*warm_ms=([0-9.]+).*/\1/' <<<"$ours")
walked=$(sed -E 's/.*walked=([0-9]+).*/\1/' <<<"$ours")

awk -v f="$files" -v w="$walked" -v c="$cold_ms" -v wm="$warm_ms" -v ff="$fc_files" -v fm="$fc_ms" -v cores="$(nproc)" 'BEGIN {
  ours = f / (c / 1000); theirs = ff / (fm / 1000);
  printf "folder scan, %d cores: %d font files (%d stored)\n", cores, w, f;
  printf "  cold scan  : %8.1f files/s  (%.1f ms)\n", ours, c;
  printf "  fc-scan    : %8.1f files/s  (%.1f ms, %d files, one process)\n", theirs, fm, ff;
  printf "  ratio      : %8.2fx fc-scan (goal: at least 2x)\n", ours / theirs;
  printf "  warm rescan: %8.2f ms per 1,000 files (%.2f ms; goal: under 20)\n", wm * 1000 / w, wm;
}'
