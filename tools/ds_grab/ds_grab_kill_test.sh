#!/bin/sh
# SIGKILL during a recording of a 5 fps camera, in every container: what reaches the file is at
# most about a second behind the camera (the encoder holds no pictures and the muxers hand what
# they gather to the file at least every half second), the file opens, and every frame in it
# decodes. Before, an H.264 encoder kept about 24 pictures: almost 5 s at 5 fps. Also: --frames N
# records the N frames of a camera slower than the recording's 25 fps.
# usage: ds_grab_kill_test.sh <ds_grab> <producer.cti> <5 fps scenario> <config dir>
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"
now() { date +%s%N; }

"$grab" "$producer" --frames 10 --record ten.mkv >out.txt 2>err.txt || { cat err.txt; fail "--frames 10: exit status $?"; }
grep -q '^recorded: ten.mkv (10 frames)$' out.txt || { cat out.txt; fail "--frames 10 did not record 10 frames"; }

for ext in mkv mp4 mov mpg avi; do
    clip="clip.$ext"
    "$grab" "$producer" --frames 1000000 --record "$clip" >out.txt 2>err.txt &
    pid=$!
    # The file is made before the grab; its first bytes come with the first frame.
    tries=0
    while [ ! -s "$clip" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 2400 ] || fail "$ext: the recording did not start"
        sleep 0.05
    done
    start=$(now)
    # Four seconds of recording: 20 frames after the first.
    while [ $(( ($(now) - start) / 1000000 )) -lt 4000 ]; do sleep 0.05; done
    kill -KILL "$pid"
    stop=$(now)
    rc=0
    wait "$pid" || rc=$?
    pid=
    [ "$rc" -eq 137 ] || fail "$ext: exit status $rc"
    ms=$(( (stop - start) / 1000000 ))
    expected=$(( 1 + ms * 5 / 1000 ))
    found=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$clip" 2>/dev/null)
    lost=$((expected - found))
    echo "$ext: killed after $ms ms: $expected frames grabbed, $found in the file ($lost lost, $((lost * 200)) ms)"
    # About a second: 5 frames, and two more for the machine's load.
    [ "$lost" -le 7 ] || fail "$ext: $lost frames lost to the kill"
    # Every frame decodes; an MPEG program stream splits pictures across packs, so its last one
    # may be cut where the kill came.
    errors=$(ffmpeg -nostdin -v error -i "$clip" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1 || true)
    if [ "$ext" != mpg ] && [ -n "$errors" ]; then fail "$ext: decodes with errors: $errors"; fi
done
echo "ds_grab kill test passed"
