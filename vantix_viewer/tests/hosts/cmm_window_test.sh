#!/usr/bin/env bash
# CmmWindow under a real window manager (openbox on the Xvfb display this runs in): a drag from
# the bottom-right corner resizes the frameless window, a drag on its background moves it, and
# a drag on a content button does not.
set -uo pipefail
host=$1
openbox >/dev/null 2>&1 &
wm=$!
"$host" >/tmp/cmm_host.$$.log 2>&1 &
app=$!
cleanup() { kill "$app" "$wm" 2>/dev/null; wait "$app" "$wm" 2>/dev/null; rm -f /tmp/cmm_host.$$.log; }
trap cleanup EXIT

win=""
for _ in $(seq 100); do
  win=$(xdotool search --name '^cmm host$' 2>/dev/null | head -1)
  [[ -n $win ]] && break
  sleep 0.2
done
[[ -n $win ]] || { echo "FAILED: no window"; cat /tmp/cmm_host.$$.log; exit 1; }
sleep 1.5

geometry() {  # x y w h
  eval "$(xdotool getwindowgeometry --shell "$win")"
  echo "$X $Y $WIDTH $HEIGHT"
}
drag() {  # from-x from-y to-x to-y
  xdotool mousemove "$1" "$2"; sleep 0.3
  xdotool mousedown 1; sleep 0.3
  xdotool mousemove "$(( ($1 + $3) / 2 ))" "$(( ($2 + $4) / 2 ))"; sleep 0.2
  xdotool mousemove "$3" "$4"; sleep 0.3
  xdotool mouseup 1; sleep 1
}
fail=0
read -r x y w h < <(geometry)
echo "start: $x $y ${w}x$h"

drag $(( x + w - 2 )) $(( y + h - 2 )) $(( x + w + 118 )) $(( y + h + 78 ))
read -r x2 y2 w2 h2 < <(geometry)
echo "after corner drag: $x2 $y2 ${w2}x$h2"
if (( w2 >= w + 60 && h2 >= h + 40 )); then echo "ok: the corner resizes"; else echo "FAILED: the corner did not resize"; fail=1; fi

drag $(( x2 + 60 )) $(( y2 + 200 )) $(( x2 + 260 )) $(( y2 + 300 ))
read -r x3 y3 w3 h3 < <(geometry)
echo "after background drag: $x3 $y3 ${w3}x$h3"
if (( x3 >= x2 + 120 && y3 >= y2 + 50 && w3 == w2 && h3 == h2 )); then echo "ok: the background moves"; else echo "FAILED: the background did not move the window"; fail=1; fi

drag $(( x3 + w3 / 2 )) $(( y3 + h3 / 2 )) $(( x3 + w3 / 2 + 150 )) $(( y3 + h3 / 2 + 100 ))
read -r x4 y4 _ _ < <(geometry)
if (( x4 == x3 && y4 == y3 )); then echo "ok: a content button does not move the window"; else echo "FAILED: a press on a button moved the window"; fail=1; fi
exit $fail
