#!/bin/sh
# Runs the grabcfg driver under wine on an Xvfb display of its own and answers its screen
# requests with a copy of the desktop (ImageMagick's import). The dialog runs on a wine prefix
# of its own with a wineserver this script starts in the display's environment and stops at the
# end, so no server another program left running (on the lane's prefix or this one) decides
# where windows go.
#   grabcfg_wine.sh <repo> <driver.exe> <grabcfg.exe> <screens folder> <wine prefix>
set -eu
repo=$1 driver=$2 exe=$3 screens=$4 prefix=$5
for tool in Xvfb import; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is missing (scripts/install-deps.sh win)"; exit 77; }
done
mkdir -p "$screens"
rm -f "$screens"/grabcfg-*.png "$screens"/grabcfg-*.req
fdfile=$(mktemp)
# -noreset: a server that resets when its last client leaves refuses whoever connects meanwhile
# (wine's programs and import come and go through the run).
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
watcher=
server=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  [ -n "$server" ] && wine_server_stop
  kill "$xvfb" 2>/dev/null || true
  rm -f "$fdfile"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
i=0
while [ ! -s "$fdfile" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$fdfile" ] || { echo "FAIL: Xvfb did not start, so the dialog cannot appear"; exit 1; }
DISPLAY=:$(head -n1 "$fdfile")
export DISPLAY

root=$repo
WINEPREFIX=$prefix
. "$repo/scripts/wine-server.sh"
server=1
wine_server_launch
if ! "$repo/scripts/winrun" reg query 'HKCU\Software' >/dev/null 2>&1; then
  echo "FAIL: wine does not run programs on the prefix $WINEPREFIX, so the dialog cannot appear"
  exit 1
fi
# Caption buttons are drawn with wine's Marlett; a prefix made before fonts-wine lacks it.
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ -d "$prefix/drive_c/windows/Fonts" ] &&
   [ ! -f "$prefix/drive_c/windows/Fonts/marlett.ttf" ]; then
  cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
fi
# Without a window manager wine draws the captions itself only when windows are not managed.
"$repo/scripts/winrun" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The dialog font falls back to Noto CJK for the Chinese texts and the full-width colon.
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
  "$repo/scripts/winrun" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$face" /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null 2>&1
done
(
  while :; do
    for req in "$screens"/grabcfg-*.req; do
      [ -e "$req" ] || continue
      png=${req%.req}.png
      import -window root "$png.tmp.png" && mv "$png.tmp.png" "$png"
      rm -f "$req"
    done
    sleep 0.2
  done
) &
watcher=$!
tr_screens=$(printf 'Z:%s' "$screens" | tr / '\\')
"$repo/scripts/winrun" "$driver" --exe "$exe" --screens "$tr_screens"
