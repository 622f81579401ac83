#!/bin/sh
# Ctrl-C (SIGINT), SIGTERM or SIGHUP (the terminal closed) during ds_grab --record: the capture
# stops, the recording is closed with its trailer, ds_grab reports the frames recorded and ends
# by the signal; the file decodes exactly those frames.
# usage: ds_grab_interrupt_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"

# The file is made, empty, before the grab; its first bytes come with the first frame, which the
# recorder records whatever comes then; more frames reach the file 32 KiB at a time (an MPEG-1
# ramp: a dozen frames; the MP4 stops as early as it can).
for run in "INT 2 mp4 1" "TERM 15 mpg 32768" "HUP 1 mp4 1"; do
    set -- $run
    sig=$1 number=$2 clip="$work/clip-$1.$3" size=$4
    # A background job of a script starts with SIGINT ignored, as a terminal's Ctrl-C is not for it.
    env --default-signal=INT "$grab" "$producer" --frames 1000000 --record "$clip" >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    tries=0
    while [ ! -e "$clip" ] || [ "$(stat -c %s "$clip")" -lt "$size" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 1200 ] || { kill -KILL "$pid"; fail "$sig: the recording did not grow"; }
        sleep 0.1
    done
    kill -"$sig" "$pid"
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -lt 1200 ] || { kill -KILL "$pid"; fail "$sig: ds_grab did not end"; }
        sleep 0.1
    done
    rc=0
    wait "$pid" || rc=$?
    cat "$work/out.txt" "$work/err.txt"
    [ "$rc" -eq $((128 + number)) ] || fail "$sig: exit status $rc, not the signal's"
    grep -q '^ds_grab: interrupted after [0-9]* frames$' "$work/err.txt" || fail "$sig: not said"
    said=$(sed -n "s|^recorded: $clip (\([0-9]*\) frames\{0,1\})\$|\1|p" "$work/out.txt")
    [ -n "$said" ] && [ "$said" -gt 0 ] || fail "$sig: no recorded line"
    decoded=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
    errors=$(ffmpeg -nostdin -v error -i "$clip" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1)
    echo "$sig: ffprobe decodes $decoded frames; decoder errors: ${errors:-none}"
    [ "$decoded" = "$said" ] || fail "$sig: ds_grab said $said frames, the file decodes $decoded"
    [ -z "$errors" ] || fail "$sig: the file does not decode cleanly"
done
echo "ds_grab interrupt test passed"
