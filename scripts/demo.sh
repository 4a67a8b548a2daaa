#!/usr/bin/env bash
# The filter chain on a sample page set: installs what is missing, builds, generates grey pages (text, line art,
# ramps, a photo-like picture), runs halftonefilter | jbigfilter with the sample PPD as CUPS would, checks the JBIG
# pages against the dithered pages, and leaves both as pictures in the output folder. Then prints a real document
# (data/demo-report.ps, rendered to CUPS raster by Ghostscript's cups device) through
# rastertokq | halftonefilter | jbigfilter the same way.
#   bash scripts/demo.sh [--screen Cluster|Dispersed|Cluster45] [--toner-saver] [--dpi N] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
screen=Cluster toner=False dpi=600 out=out/demo
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=${2:?--screen needs a value}; shift 2 ;;
    --toner-saver) toner=True; shift ;;
    --dpi) dpi=${2:?--dpi needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $1 (try --help)" >&2; exit 1 ;;
  esac
done
case "$screen" in Cluster|Dispersed|Cluster45) ;; *) echo "demo: --screen is Cluster, Dispersed or Cluster45" >&2; exit 1 ;; esac

bash scripts/deps.sh
build=build-release
echo "== building (in $build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target rastertokq halftonefilter jbigfilter makesample makepages inspectpages \
  sample_screens \
  >/dev/null
bin=$build/tools
ppd=$build/data/quilm-lp2650.ppd

rm -rf "$out"
mkdir -p "$out"
echo "== making sample pages at $dpi dpi"
"$bin/makesample" --dpi "$dpi" -o "$out/sample.pgm"
"$bin/makepages" -o "$out/grey.kq" "$out/sample.pgm"
rm "$out/sample.pgm"

now_ns() { date +%s%N; }
options="ZTHalftone=$screen ZTTonerSaver=$toner"
echo "== halftonefilter | jbigfilter  (PPD $ppd, options: $options)"
t0=$(now_ns)
PPD=$ppd "$build/halftonefilter/halftonefilter" 1 demo "sample pages" 1 "$options" "$out/grey.kq" >"$out/mono.kq"
t1=$(now_ns)
PPD=$ppd "$build/jbigfilter/jbigfilter" 1 demo "sample pages" 1 "$options" "$out/mono.kq" >"$out/jbig.kq"
t2=$(now_ns)

# Pictures: grey input, dithered 1-bit pages, and the JBIG pages decoded by the project's own T.82 decoder.
"$bin/inspectpages" -q -x "$out/grey" "$out/grey.kq"
"$bin/inspectpages" -q -x "$out/dithered" "$out/mono.kq"
"$bin/inspectpages" -q -x "$out/decoded" "$out/jbig.kq"
pages=$(ls "$out"/decoded-*.pbm | wc -l)
for f in "$out"/dithered-*.pbm; do
  cmp -s "$f" "${f/dithered-/decoded-}" || { echo "demo: ${f/dithered-/decoded-} differs from $f" >&2; exit 1; }
done
# The real document: Ghostscript renders it as CUPS raster (8-bit grey, the whole A4 sheet), as cups-filters would
# for a queue of the sample PPD; no cupsd is needed.
echo "== printing data/demo-report.ps: gs (cups device) | rastertokq | halftonefilter | jbigfilter"
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -r"$dpi" -dcupsColorSpace=0 -dcupsBitsPerColor=8 \
  -sOutputFile="$out/report.ras" data/demo-report.ps 2> >(grep -v "^INFO:" >&2)
t3=$(now_ns)
PPD=$ppd "$build/rastertokq/rastertokq" 1 demo report 1 "$options" "$out/report.ras" >"$out/report-grey.kq"
t4=$(now_ns)
PPD=$ppd "$build/halftonefilter/halftonefilter" 1 demo report 1 "$options" "$out/report-grey.kq" >"$out/report-mono.kq"
t5=$(now_ns)
PPD=$ppd "$build/jbigfilter/jbigfilter" 1 demo report 1 "$options" "$out/report-mono.kq" >"$out/report-jbig.kq"
t6=$(now_ns)
"$bin/inspectpages" -q -x "$out/report-grey" "$out/report-grey.kq"
"$bin/inspectpages" -q -x "$out/report-dithered" "$out/report-mono.kq"
"$bin/inspectpages" -q -x "$out/report-decoded" "$out/report-jbig.kq"
report_pages=$(ls "$out"/report-decoded-*.pbm | wc -l)
for f in "$out"/report-dithered-*.pbm; do
  cmp -s "$f" "${f/dithered-/decoded-}" || { echo "demo: ${f/dithered-/decoded-} differs from $f" >&2; exit 1; }
done

if command -v pnmtopng >/dev/null; then
  for f in "$out"/*.pbm "$out"/*.pgm; do pnmtopng -quiet "$f" >"${f%.*}.png" && rm "$f"; done
  kind=PNG
else
  kind="PGM/PBM (install netpbm for PNG)"
fi

size() { stat -c %s "$1"; }
grey=$(size "$out/grey.kq") mono=$(size "$out/mono.kq") jbig=$(size "$out/jbig.kq")
ras=$(size "$out/report.ras") rgrey=$(size "$out/report-grey.kq") rjbig=$(size "$out/report-jbig.kq")
awk -v p="$pages" -v g="$grey" -v m="$mono" -v j="$jbig" -v h=$((t1 - t0)) -v b=$((t2 - t1)) -v out="$out" \
    -v kind="$kind" -v rp="$report_pages" -v ras="$ras" -v rg="$rgrey" -v rj="$rjbig" \
    -v rk=$((t4 - t3)) -v rh=$((t5 - t4)) -v rb=$((t6 - t5)) 'BEGIN {
  printf "\n%d pages, %d dpi\n", p, '"$dpi"'
  printf "  grey stream in        %12d bytes\n", g
  printf "  1-bit stream          %12d bytes   (halftonefilter: %.1f ms per page)\n", m, h / 1e6 / p
  printf "  JBIG stream out       %12d bytes   (jbigfilter:     %.1f ms per page)\n", j, b / 1e6 / p
  printf "  compression           %.1f : 1 against the 1-bit pages, %.1f : 1 against the grey pages\n", m / j, g / j
  printf "  JBIG pages decoded and identical to the dithered pages\n"
  printf "\ndata/demo-report.ps: %d pages (text, a table, a chart, a photo-like picture)\n", rp
  printf "  CUPS raster in        %12d bytes\n", ras
  printf "  grey stream           %12d bytes   (rastertokq:     %.1f ms per page)\n", rg, rk / 1e6 / rp
  printf "  JBIG stream out       %12d bytes   (halftonefilter: %.1f ms, jbigfilter: %.1f ms per page)\n", rj,
         rh / 1e6 / rp, rb / 1e6 / rp
  printf "  JBIG pages decoded and identical to the dithered pages\n"
  printf "\nPictures (%s) in %s/: grey-N (input), dithered-N (halftonefilter), decoded-N (jbigfilter, decoded);\n", kind, out
  printf "report-grey-N, report-dithered-N, report-decoded-N: the same for the report\n"
}'
