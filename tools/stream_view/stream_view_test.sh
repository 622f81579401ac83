#!/bin/sh
# stream_view on the emulated CoaXPress card under Xvfb (OpenGL scene graph on Mesa's software
# rasteriser, never the developer's display): 30 frames, then the window's screenshot shows the ramp;
# then a window closed by SIGTERM stops its stream first.
# usage: stream_view_test.sh <xvfb-run> <stream_view> <producer.cti> <scenario> <config dir> <png> [one-row]
set -eu
xvfb=$1 view=$2 producer=$3 shot=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$4 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$5 HOME="$work" XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 QSG_RHI_BACKEND=opengl
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
"$xvfb" -a -s "-screen 0 1280x1024x24" "$view" "$producer" --frames 30 --screenshot "$shot" >"$work/stdout.txt"
cat "$work/stdout.txt"
if grep -v -E '^(stream|screenshot): ' "$work/stdout.txt"; then echo "FAIL: stray lines"; exit 1; fi
grep -q "^screenshot: $shot\$" "$work/stdout.txt" || { echo "FAIL: no screenshot reported"; exit 1; }
if grep -q "converted copy" "$work/.local/state/stream_view/stream_view.log"; then
    echo "FAIL: drawn from a converted copy, not by the OpenGL render node"; exit 1
fi
python3 "$(dirname "$0")/check_ramp.py" "$shot" ${7:-}
# The second part once, with the default scenario.
if [ -n "${7:-}" ]; then echo "stream_view test passed"; exit 0; fi

# SIGTERM while the window shows the stream: the stream is stopped at the producer, then
# stream_view ends by the signal.
# The first run's lines are removed first: the loop below must not find them before this run's
# output file is made (a busy two-core machine started the child that late).
rm -rf "$work/.local" "$work/stdout.txt" "$work/pid"
"$xvfb" -a -s "-screen 0 1280x1024x24" sh -c 'echo $$ >"$1/pid"; exec "$2" "$3"' sh "$work" "$view" "$producer" \
    >"$work/stdout.txt" 2>"$work/stderr.txt" &
runner=$!
tries=0
until [ -s "$work/pid" ] && grep -q '^stream: ' "$work/stdout.txt" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || { echo "FAIL: the stream did not start"; kill "$runner"; exit 1; }
    sleep 0.1
done
kill -TERM "$(cat "$work/pid")"
rc=0
wait "$runner" || rc=$?
cat "$work/stdout.txt" "$work/stderr.txt"
[ "$rc" -eq 143 ] || { echo "FAIL: exit status $rc, not SIGTERM's"; exit 1; }
grep -q '^stream_view: interrupted$' "$work/stderr.txt" || { echo "FAIL: the interruption is not said"; exit 1; }
grep -q 'DSStopAcquisition end with 0' "$work/.local/state/nonbrand/gentl_cti.log" ||
    { echo "FAIL: the stream was not stopped at the producer"; exit 1; }
echo "stream_view test passed"
