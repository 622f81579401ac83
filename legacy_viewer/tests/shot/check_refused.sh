#!/bin/sh
# check_refused.sh <xvfb-run> <driver> <producer file> <steps> <screens folder> <gentl_grab> <scenario>
# gentl_grab acquires on the first card's camera (a scenario with a store: one card for every
# process), then the viewer opens the same stream on a 1024x768 screen: the window says the refusal
# with its cause first, the capture never shows as started, and every control of the stream bar
# lies inside the window.
set -u
xvfb=$1 shot=$2 cti=$3 steps=$4 out=$5 grab=$6 scenario=$7
work="$out/legacy-refused-run"
. "$(dirname "$0")/../../../scripts/hold-channel.sh"
hold_channel "$grab" "$GENICAM_GENTL64_PATH_CTI$cti" "$scenario" "$work"
"$xvfb" -a -s "-screen 0 1024x768x24" "$shot" "$cti" "$steps" "$out" >"$work/viewer.out" 2>&1 ||
  { echo "legacy-refused: the driver failed:"; cat "$work/viewer.out"; exit 1; }
dump="$out/legacy-refused.txt"
grep '#captureFailure' "$dump" |
  grep -qF '"another program is acquiring on its DMA channel 0; acquisition not started (cannot start the capture: starting the acquisition, device0 of card Arden(ZA2401-0001))"' ||
  { echo "legacy-refused: the refusal is not said in the window:"; grep -i 'fail' "$dump"; exit 1; }
# Never started: no display of frames, no rate line.
if grep -q '#fpsInfo\|#sizeInfo' "$dump"; then echo "legacy-refused: the page shows a capture"; exit 1; fi
# The log record says the cause too.
grep -q 'start capture datastream failed: another program is acquiring' "$work/viewer.out" ||
  { echo "legacy-refused: the log does not say the cause"; exit 1; }
# Every item of the stream bar inside the 1024 px window: "(x,y WxH)" of each dumped line below it.
awk '/#streamOper/{bar=1; depth=index($0, $1); next}
     bar && index($0, $1) <= depth {bar=0}
     bar && match($0, /\(-?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+\)/) {
       split(substr($0, RSTART + 1, RLENGTH - 2), p, /[, x]/)
       if (p[1] < 0 || p[1] + p[3] > 1024 || p[2] < 0 || p[2] + p[4] > 768) { print "outside: " $0; bad=1 }
     }
     END{exit bad}' "$dump" || { echo "legacy-refused: the stream bar runs past the window"; exit 1; }
echo "legacy-refused: ok"
