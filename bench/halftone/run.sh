#!/usr/bin/env bash
# run.sh - whole-program speed and peak memory of halftonefilter on one A4 grey page at 600 dpi (4960 x 7016) and at
# 1200 dpi (9920 x 14032), side by side with peers in the same run: `cat | cat` through the same pipes, and netpbm's
# `pamditherbw -dither8` on the page as PGM. Medians of interleaved runs; read the ratios, not the absolute times.
# halftone_nullfilter is the same frame, PPD and libcups with a job that reads its input and discards it: the floor of
# any filter stage here, used as the reference of peak memory and shown as a third pipeline (`cat | null | cat`), whose
# difference from `cat | cat` is mostly the start-up of a program linked with libcups.
#
# Usage: bench/halftone/run.sh [BUILD_DIR]     (default: build; RUNS=n sets the runs per program, default 9)
# Needs the targets halftonefilter, halftone_benchdata and halftone_nullfilter built in BUILD_DIR.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
filter=$build/halftonefilter/halftonefilter
benchdata=$build/bench/halftone/halftone_benchdata
nullfilter=$build/bench/halftone/halftone_nullfilter
runs=${RUNS:-9}
for tool in "$filter" "$benchdata" "$nullfilter"; do
  [ -x "$tool" ] || { echo "missing $tool: build it first" >&2; exit 1; }
done
command -v pamditherbw >/dev/null || { echo "pamditherbw (netpbm) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1fms", a / 1000 }'; }
# Runs the command line in $2 once and appends its wall time in microseconds to file $1.
timed() {
  local start end
  start=$(date +%s%N)
  eval "$2"
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) >>"$1"
}
# Peak resident set size in KiB of program $1 reading the page file $2 on standard input.
peak_kib() {
  /usr/bin/time -f %M -o "$work/rss" "$1" 1 bench bench 1 "" <"$2" >/dev/null && cat "$work/rss"
}

printf '%-9s %-13s %9s %9s %9s %12s %11s %11s %12s\n' resolution page 'cat|cat' 'null' filter pamditherbw \
  filter/cat filter/pam filter/null
results=()
for size in "600 4960 7016" "1200 9920 14032"; do
  read -r dpi width height <<<"$size"
  dir=$work/$dpi
  mkdir -p "$dir"
  "$benchdata" "$dir" "$width" "$height"
  export PPD=$dir/printer.ppd
  page=$dir/page.raster

  # The output must be the whole page: header and height lines of width / 8 bytes.
  expected=$((60 + (width + 7) / 8 * height))
  got=$("$filter" 1 bench bench 1 "" <"$page" | wc -c)
  [ "$got" -eq "$expected" ] || { echo "filter wrote $got bytes, expected $expected" >&2; exit 1; }

  rm -f "$dir"/t_*
  for ((i = 0; i < runs; ++i)); do
    # Interleaved, with the order rotating, so that a slow moment of the machine hits every program alike.
    cmds=("cat '$page' | cat >/dev/null"
          "cat '$page' | '$nullfilter' 1 bench bench 1 '' | cat >/dev/null"
          "cat '$page' | '$filter' 1 bench bench 1 '' | cat >/dev/null"
          "pamditherbw -dither8 '$dir/page.pgm' >/dev/null")
    names=(t_cat t_null t_filter t_pam)
    for ((k = 0; k < 4; ++k)); do
      j=$(((i + k) % 4))
      timed "$dir/${names[j]}" "${cmds[j]}"
    done
  done
  cat_us=$(median <"$dir/t_cat")
  null_us=$(median <"$dir/t_null")
  filter_us=$(median <"$dir/t_filter")
  pam_us=$(median <"$dir/t_pam")
  printf '%-9s %-13s %9s %9s %9s %12s %11s %11s %12s\n' "$dpi dpi" "${width}x${height}" "$(ms "$cat_us")" \
    "$(ms "$null_us")" "$(ms "$filter_us")" "$(ms "$pam_us")" "$(ratio "$filter_us" "$cat_us")" \
    "$(ratio "$filter_us" "$pam_us")" "$(ratio "$filter_us" "$null_us")"

  rss_filter=$(peak_kib "$filter" "$page")
  rss_null=$(peak_kib "$nullfilter" "$page")
  results+=("$(printf '%-9s %-13s peak RSS: filter %6d KiB, null filter %6d KiB, difference %5d KiB (target: <= 1024)' \
    "$dpi dpi" "${width}x${height}" "$rss_filter" "$rss_null" $((rss_filter - rss_null)))")
done
echo
printf '%s\n' "${results[@]}"
echo "Targets: filter/cat <= 1.30 and filter/pam <= 0.20 at both resolutions; peak RSS difference <= 1024 KiB."
echo "($runs interleaved runs per pipeline and resolution; medians of wall time per page; cat|cat, null and filter"
echo " are pipelines from cat to cat; null = the same pipeline through halftone_nullfilter)"
