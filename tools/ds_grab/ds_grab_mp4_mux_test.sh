#!/bin/sh
# ds_grab recording X.mp4 and mp4_mux writing X.mp4 at once, in both orders, each named its own
# way: the second refuses in words naming the first, changes nothing, and the first's file is whole.
# usage: ds_grab_mp4_mux_test.sh <ds_grab> <producer.cti> <scenario> <config dir> <mp4_mux>
set -eu
grab=$1 producer=$2 mux=$5
work=$(mktemp -d)
pid= feeder=
cleanup() {
    for p in $pid $feeder; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$work/rec" "$work/elsewhere"
cd "$work/rec"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -bf 0 \
    -f h264 "$work/clip.h264"

# Waits for a file to appear (or to have bytes, with -s) while its writer lives.
appears() {
    tries=0
    until [ "$1" "$2" ]; do
        tries=$((tries + 1))
        kill -0 "$3" 2>/dev/null || { cat "$4"; fail "the writer of $2 ended early"; }
        [ "$tries" -lt 6000 ] || fail "$2 did not appear"
        sleep 0.05
    done
}

# 1. ds_grab records; mp4_mux onto the same file, named through another folder, refuses.
"$grab" "$producer" --frames 1000000 --record X.mp4 >grab.out 2>grab.err &
pid=$!
appears -s X.mp4 "$pid" grab.err
before=$(stat -c %i X.mp4)
rc=0
(cd "$work/elsewhere" && exec "$mux" --video "$work/clip.h264" ../rec/X.mp4) >mux.out 2>mux.err || rc=$?
[ "$rc" -ne 0 ] || fail "mp4_mux wrote over a live recording: $(cat mux.out)"
grep -q "^mp4_mux: \.\./rec/X\.mp4 is being written by another program (ds_grab, process $pid); nothing changed$" \
    mux.err || { cat mux.err; fail "mp4_mux did not say who holds the file"; }
echo "mp4_mux refused: $(cat mux.err)"
[ "$(stat -c %i X.mp4)" = "$before" ] || fail "the recording was replaced"
ls | grep -q part && fail "mp4_mux left a partial: $(ls)"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 143 ] || { cat grab.err; fail "ds_grab ended with $rc"; }
said=$(sed -n "s|^recorded: .* (\([0-9]*\) frames\{0,1\})\$|\1|p" grab.out)
found=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 X.mp4)
[ -n "$said" ] && [ "$found" = "$said" ] || fail "ds_grab said $said frames, the file holds $found"
rm -f X.mp4

# 2. mp4_mux writes from a feed that stays open; ds_grab onto the same file refuses.
mkfifo "$work/feed"
exec 3<>"$work/feed"
"$mux" --video "$work/feed" "$work/rec/X.mp4" >mux.out 2>mux.err 3>&- &
pid=$!
cat "$work/clip.h264" >&3 &
feeder=$!
appears -e X.part0.mp4 "$pid" mux.err
rc=0
(cd "$work/elsewhere" && exec "$grab" "$producer" --frames 10 --record ../rec/X.mp4) >grab.out 2>grab.err 3>&- || rc=$?
[ "$rc" -ne 0 ] || fail "ds_grab recorded over mp4_mux's output: $(cat grab.out)"
[ ! -s grab.out ] || fail "ds_grab grabbed before refusing: $(cat grab.out)"
grep -q "^ds_grab: --record .*X\.mp4 is being recorded by another program (mp4_mux, process $pid)" grab.err ||
    { cat grab.err; fail "ds_grab did not say who holds the file"; }
echo "ds_grab refused: $(head -n 1 grab.err)"
wait "$feeder" || true
feeder=
exec 3>&-
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || { cat mux.err; fail "mp4_mux ended with $rc"; }
grep -q "^wrote $work/rec/X.mp4: [1-9][0-9]* video frames" mux.out || { cat mux.out mux.err; fail "mp4_mux did not write"; }
echo "ds_grab mp4_mux lock test passed"
