#!/usr/bin/env bash
# Web-font kit export of 10 Debian families (about 40 faces, Latin + Latin-Ext subsets, WOFF2 at
# Brotli quality 11) beside the command-line pipeline on the same faces in the same run: for
# each face hb-subset (same code points, tables, names and layout features) then
# woff2_compress, one after another. The export is also run with its pool limited to 2 threads
# (a 2-core machine) and to 1 thread. Goal: at most 0.9 of the pipeline's wall time.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
driver="$build/bench/bench_kit_export"
[ -x "$driver" ] || { echo "bench_kit_export is not built in $build"; exit 1; }
for tool in hb-subset woff2_compress; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (libharfbuzz-bin, woff2): no reference figure"; exit 0; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
src="$tmp/fonts"
mkdir -p "$src"

dejavu=/usr/share/fonts/truetype/dejavu
urw=/usr/share/fonts/opentype/urw-base35
files=(
  "$dejavu"/DejaVuSans.ttf "$dejavu"/DejaVuSans-Bold.ttf "$dejavu"/DejaVuSans-Oblique.ttf "$dejavu"/DejaVuSans-BoldOblique.ttf
  "$dejavu"/DejaVuSerif.ttf "$dejavu"/DejaVuSerif-Bold.ttf "$dejavu"/DejaVuSerif-Italic.ttf "$dejavu"/DejaVuSerif-BoldItalic.ttf
  "$dejavu"/DejaVuSansMono.ttf "$dejavu"/DejaVuSansMono-Bold.ttf "$dejavu"/DejaVuSansMono-Oblique.ttf "$dejavu"/DejaVuSansMono-BoldOblique.ttf
  /usr/share/fonts/opentype/cantarell/Cantarell-{Thin,Light,Regular,Bold,ExtraBold}.otf
  /usr/share/fonts/truetype/inter-vf/Inter-{roman,italic}.var.ttf
  "$urw"/NimbusSans-{Regular,Bold,Italic,BoldItalic}.otf
  "$urw"/NimbusRoman-{Regular,Bold,Italic,BoldItalic}.otf
  "$urw"/C059-{Roman,Bold,Italic,BdIta}.otf
  "$urw"/P052-{Roman,Bold,Italic,BoldItalic}.otf
  "$urw"/URWBookman-{Light,Demi,LightItalic,DemiItalic}.otf
)
for f in "${files[@]}"; do
  [ -f "$f" ] && cp "$f" "$src/"
done
n=$(ls "$src" | wc -l)

mapfile -t hb_options < <("$driver" --hb-subset-options)

# The command-line pipeline, one face after another.
mkdir -p "$tmp/ref"
ref_start=$(date +%s.%N)
for f in "$src"/*; do
  out="$tmp/ref/$(basename "${f%.*}").ttf"
  hb-subset --output-file="$out" "${hb_options[@]}" "$f"
  woff2_compress "$out" >/dev/null 2>&1
done
ref_end=$(date +%s.%N)
ref=$(echo "$ref_end - $ref_start" | bc -l)

run() {  # threads (empty: all cores)
  rm -rf "$tmp/work"
  # The woff2 library reports every conversion on standard error; anything else is shown.
  BENCH_THREADS="$1" "$driver" "$src" "$tmp/work" 2> >(grep -v '^Compressed ' >&2)
}
read -r events files secs families < <(run "")
read -r _ _ secs2 _ < <(run 2)
read -r _ _ secs1 _ < <(run 1)
ref_bytes=$(cat "$tmp"/ref/*.woff2 | wc -c)

awk -v n="$n" -v fam="$families" -v f="$files" -v e="$events" -v s="$secs" -v s2="$secs2" -v s1="$secs1" \
    -v r="$ref" -v cores="$(nproc)" 'BEGIN {
  printf "kit export: %d families, %d faces, %d files written, %d progress events\n", fam, n, f, e;
  printf "export_kit, %d cores:         %.3f s  %.2f faces/s\n", cores, s, n / s;
  printf "export_kit, 2 threads:        %.3f s  %.2f faces/s\n", s2, n / s2;
  printf "export_kit, 1 thread:         %.3f s  %.2f faces/s\n", s1, n / s1;
  printf "hb-subset + woff2_compress:   %.3f s  %.2f faces/s\n", r, n / r;
  printf "ratio export / pipeline: %.2f (%d cores), %.2f (2 threads), %.2f (1 thread) (goal: at most 0.9)\n",
         s / r, cores, s2 / r, s1 / r;
}'
