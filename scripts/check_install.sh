#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks what CUPS needs from it: the filters in ServerBin's
# filter folder (mode 0755, root-owned when installed by root), the MIME files, a PPD per row of the brand table in
# the PPD folder, each naming the installed screen file, the screen file itself, nothing else installed, and
# cupstestppd on the staged tree when it is installed, and the Printer Application's files: its program (mode 0755),
# then its other files (systemd unit, manual page; mode 0644).
#   check_install.sh BUILD SERVERBIN DATADIR PPD_DIR SCREEN_DIR MAKESCREEN BRAND_TABLE APP_PROGRAM [APP_FILE...]
set -euo pipefail
build=$1 serverbin=$2 datadir=$3 ppddir=$4 screendir=$5 makescreen=$6 brands=$7 app=$8
app_files=("${@:9}")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" >/dev/null
expected=()
for f in rastertokq halftonefilter jbigfilter; do
  p=$stage$serverbin/filter/$f
  expected+=("$serverbin/filter/$f")
  [ -f "$p" ] || fail "$p missing"
  [ "$(stat -c %a "$p")" = 755 ] || fail "$p has mode $(stat -c %a "$p"), 755 expected"
  if [ "$(id -u)" = 0 ]; then [ "$(stat -c %u "$p")" = 0 ] || fail "$p not owned by root"; fi
done
# The PPD names: the fifth column of the brand table's rows.
mapfile -t ppds < <(grep -v '^#' "$brands" | cut -f5)
[ ${#ppds[@]} -gt 0 ] || fail "no brand in $brands"
for f in mime/wolp.types mime/wolp.convs; do
  expected+=("$datadir/$f")
  [ -f "$stage$datadir/$f" ] || fail "$stage$datadir/$f missing"
  [ "$(stat -c %a "$stage$datadir/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$stage$datadir/$f")"
done
for name in "${ppds[@]}"; do
  ppd=$stage$ppddir/$name.ppd
  expected+=("$ppddir/$name.ppd")
  [ -f "$ppd" ] || fail "$ppd missing"
  [ "$(stat -c %a "$ppd")" = 644 ] || fail "$ppd has mode $(stat -c %a "$ppd")"
  grep -qE "^\*[A-Z]{2}ScreenFilePath: \"$screendir/wolp.scr\"\$" "$ppd" || fail "$name.ppd does not name $screendir/wolp.scr"
  if command -v cupstestppd >/dev/null; then
    cupstestppd -R "$stage" "$ppd" >/dev/null || { cupstestppd -R "$stage" -v "$ppd" >&2; fail "cupstestppd failed"; }
  fi
done
expected+=("$screendir/wolp.scr")
expected+=("$app")
[ "$(stat -c %a "$stage$app")" = 755 ] || fail "$app missing or not mode 755"
for f in "${app_files[@]}"; do
  expected+=("$f")
  [ "$(stat -c %a "$stage$f")" = 644 ] || fail "$f missing or not mode 644"
done
"$makescreen" --list "$stage$screendir/wolp.scr" | grep -q '^6 entries' || fail "screen file has not 6 entries"
installed=$(cd "$stage" && find . ! -type d | sed 's/^\.//' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sed 's://*:/:g' | sort)
[ "$installed" = "$wanted" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$installed") || true)"
echo "install layout OK"
