#!/bin/sh
# A grab of many frames runs until it has them all: no run limit of its own, only the count.
# A small free-running camera delivers them fast, so the test waits on the count, not on a clock.
# Then the one time-out, a stream that stalls, which takes its 30 s.
# usage: ds_grab_long_test.sh <ds_grab> <producer.cti> <scenario> <config dir> <frames>
set -eu
. "$(dirname "$0")/test_env.sh"
frames=$5

rc=0
"$grab" "$producer" --frames "$frames" --shot Y10000fN1f --save-dir "$work" --file-name '{sequence:09d}.mrd' \
    >"$work/out.txt" 2>"$work/err.txt" || rc=$?
grep -v '^saved: ' "$work/out.txt" || true
cat "$work/err.txt"
[ "$rc" -eq 0 ] || fail "exit status $rc"
got=$(sed -n 's/^frames: //p' "$work/out.txt")
[ "$got" -ge "$frames" ] || fail "$got of $frames frames"
# Every ten-thousandth frame, until the grab ends: each one reported is on the disk.
shots=$(grep -c '^saved: ' "$work/out.txt")
[ "$shots" -ge $((frames / 10000 - 1)) ] || fail "$shots shots for $frames frames"
sed -n 's/^saved: //p' "$work/out.txt" | while read -r f; do [ -s "$f" ] || fail "$f reported, not on the disk"; done
# The one time-out: a stream that delivers no frame for 30 s (one frame every 50 s here) is given up,
# and ds_grab says so.
cat >"$work/slow.json" <<EOF
{"cards": [{"type": 385, "serial": "ZT-SLOW", "cameras": [{"kind": "cxp", "link": 0, "links": 1,
  "width": 64, "height": 16, "pixel_format": "Mono8", "fps": 0.02}]}]}
EOF
rc=0
PCIE_DMA_EMULATION="$work/slow.json" "$grab" "$producer" --frames 5 >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || fail "stalled stream: exit status $rc"
grep -q '^ds_grab: the stream delivered no frame for 30 s: given up after 1 frames' "$work/err.txt" ||
    fail "stalled stream: the reason is not said"
echo "ds_grab long test passed"
