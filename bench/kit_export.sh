#!/usr/bin/env bash
# Web-font kit export of 10 Debian families (about 40 faces, Latin + Latin-Ext subsets, WOFF2 at
# Brotli quality 11) beside the command-line pipeline on the same faces in the same run: for
# each face hb-subset (same code points, tables, names and layout features) then
# woff2_compress. Whole processes on both sides (our export: start, index of the faces, export),
# in alternating pairs, medians with their spread and the load: once at one thread on both
# sides (the export's pool limited to 1; the pipeline one face after another) and once at all
# cores on both sides (the pipeline as many faces at once as there are cores). Goal: at most 0.9
# of the pipeline's wall time.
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

pairs="${BENCH_PAIRS:-3}"
. "$(dirname "$0")/common.bash"
"$driver" --hb-subset-options >"$tmp/hb_options"

# The pipeline for one face, as its own script so that xargs can run several at once.
cat >"$tmp/ref_one" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
mapfile -t options <"$1"
out="$2/$(basename "${3%.*}").ttf"
hb-subset --output-file="$out" "${options[@]}" "$3"
woff2_compress "$out" >/dev/null 2>&1
SH
chmod +x "$tmp/ref_one"
mkdir -p "$tmp/ref"
pipeline() {  # parallel faces
  find "$src" -type f -print0 | xargs -0 -P "$1" -n 1 "$tmp/ref_one" "$tmp/hb_options" "$tmp/ref"
}
export_kit() {  # threads (empty: all cores)
  rm -rf "$tmp/work"
  # The woff2 library reports every conversion on standard error; anything else is shown.
  BENCH_THREADS="$1" "$driver" "$src" "$tmp/work" 2> >(grep -v '^Compressed ' >&2)
}

# One configuration: "<ours median low high> <pipeline median low high> <ratio median low high>" in s.
paired() {  # export threads, pipeline processes at once
  local i a b
  : >"$tmp/ours"; : >"$tmp/ref_t"; : >"$tmp/ratio"
  for i in $(seq "$pairs"); do
    if [ $((i % 2)) -eq 1 ]; then
      a=$(BENCH_OUT="$tmp/kit_out" time_ms export_kit "$1"); b=$(time_ms pipeline "$2")
    else
      b=$(time_ms pipeline "$2"); a=$(BENCH_OUT="$tmp/kit_out" time_ms export_kit "$1")
    fi
    echo "$a" >>"$tmp/ours"; echo "$b" >>"$tmp/ref_t"
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }' >>"$tmp/ratio"
  done
  echo "$(spread <"$tmp/ours") $(spread <"$tmp/ref_t") $(spread <"$tmp/ratio")"
}
cores=$(nproc)
read -r o1 o1l o1h r1 r1l r1h q1 q1l q1h < <(paired 1 1)
load1="$(bench_load)"
read -r on onl onh rn rnl rnh qn qnl qnh < <(paired "" "$cores")
loadn="$(bench_load)"
read -r events files _ families <"$tmp/kit_out"

awk -v n="$n" -v fam="$families" -v f="$files" -v e="$events" -v p="$pairs" -v cores="$cores" \
    -v o1="$o1" -v o1l="$o1l" -v o1h="$o1h" -v r1="$r1" -v r1l="$r1l" -v r1h="$r1h" -v q1="$q1" -v q1l="$q1l" -v q1h="$q1h" \
    -v on="$on" -v onl="$onl" -v onh="$onh" -v rn="$rn" -v rnl="$rnl" -v rnh="$rnh" -v qn="$qn" -v qnl="$qnl" -v qnh="$qnh" \
    -v load1="$load1" -v loadn="$loadn" 'BEGIN {
  printf "kit export: %d families, %d faces, %d files written, %d progress events; %d pairs of whole processes each\n", fam, n, f, e, p;
  printf "  1 thread on both sides: export_kit %.2f s (%.2f-%.2f), hb-subset + woff2_compress one face after another %.2f s (%.2f-%.2f)\n", o1 / 1000, o1l / 1000, o1h / 1000, r1 / 1000, r1l / 1000, r1h / 1000;
  printf "    ratio export / pipeline %.2f (%.2f-%.2f; goal: at most 0.9); %s\n", q1, q1l, q1h, load1;
  printf "  %d cores on both sides: export_kit %.2f s (%.2f-%.2f), the pipeline %d faces at once %.2f s (%.2f-%.2f)\n", cores, on / 1000, onl / 1000, onh / 1000, cores, rn / 1000, rnl / 1000, rnh / 1000;
  printf "    ratio export / pipeline %.2f (%.2f-%.2f; goal: at most 0.9); %s\n", qn, qnl, qnh, loadn;
}'
