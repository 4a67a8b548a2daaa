#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks what CUPS needs from it: the filters in ServerBin's
# filter folder (mode 0755, root-owned when installed by root), the MIME files, the PPD in the model folder naming
# the installed screen file, the screen file itself, and cupstestppd on the staged tree when it is installed.
#   check_install.sh BUILD SERVERBIN DATADIR SCREEN_DIR MAKESCREEN
set -euo pipefail
build=$1 serverbin=$2 datadir=$3 screendir=$4 makescreen=$5
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" >/dev/null
for f in rastertokq halftonefilter jbigfilter; do
  p=$stage$serverbin/filter/$f
  [ -f "$p" ] || fail "$p missing"
  [ "$(stat -c %a "$p")" = 755 ] || fail "$p has mode $(stat -c %a "$p"), 755 expected"
  if [ "$(id -u)" = 0 ]; then [ "$(stat -c %u "$p")" = 0 ] || fail "$p not owned by root"; fi
done
for f in mime/wolp.types mime/wolp.convs model/wolp/quilm-lp2650.ppd; do
  [ -f "$stage$datadir/$f" ] || fail "$stage$datadir/$f missing"
  [ "$(stat -c %a "$stage$datadir/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$stage$datadir/$f")"
done
ppd=$stage$datadir/model/wolp/quilm-lp2650.ppd
grep -qF "*ZTScreenFilePath: \"$screendir/quilm-lp2650.scr\"" "$ppd" || fail "PPD does not name $screendir/quilm-lp2650.scr"
"$makescreen" --list "$stage$screendir/quilm-lp2650.scr" | grep -q '^6 entries' || fail "screen file has not 6 entries"
if command -v cupstestppd >/dev/null; then
  cupstestppd -R "$stage" "$ppd" >/dev/null || { cupstestppd -R "$stage" -v "$ppd" >&2; fail "cupstestppd failed"; }
fi
echo "install layout OK"
