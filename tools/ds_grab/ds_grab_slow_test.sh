#!/bin/sh
# Slow cameras recorded: the video keeps the camera's time (a 1 fps camera's 6 frames make 5 s of
# video, not 6/25 s) and every frame asked for is in it, in each container. The log holds no error:
# an MPEG program stream's pictures a second apart each reach the decoder in time (its muxer logged
# a "buffer underflow" for every pack of a picture after a gap longer than its 0.7 s delay).
# usage: ds_grab_slow_test.sh <ds_grab> <producer.cti> <scenario folder> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
scenarios=$3

# scenario, frames per second, frames, container
# (a still scene's pictures are small: in a program stream each must still carry its own time)
for row in "one_fps 1 6 mkv" "five_fps 5 11 mp4" "five_fps 5 11 mpg" "one_fps 1 3 mpg" "one_fps_still 1 6 mpg"; do
    set -- $row
    clip="$work/$1-$3.$4"
    PCIE_DMA_EMULATION="$scenarios/$1.json" "$grab" "$producer" --frames "$3" --record "$clip" \
        >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/out.txt" "$work/err.txt"; fail "$row: exit status $?"; }
    cat "$work/out.txt" "$work/err.txt"
    grep -qx "recorded: $clip ($3 frames)" "$work/out.txt" || fail "$row: not every frame recorded"
    [ ! -s "$work/err.txt" ] || fail "$row: words on the error stream"
    log="$work/.local/state/ds_grab/ds_grab.log"
    [ -f "$log" ] || fail "$row: no log at $log"
    if grep -E 'LOG_(ERROR|CRITICAL)|underflow' "$log"; then fail "$row: errors in the log"; fi
    rm "$log"
    decoded=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
    echo "$row: $decoded frames decoded, $duration s"
    [ "$decoded" = "$3" ] || fail "$row: $decoded frames decoded"
    # The first frame's stamp to the last one's, and the last frame's 1/25 s.
    python3 -c 'import sys; d, fps, n = map(float, sys.argv[1:]); want = (n - 1) / fps + 0.04
sys.exit(0 if abs(d - want) <= 0.1 else 1)' "$duration" "$2" "$3" || fail "$row: $duration s of video"
done
echo "ds_grab slow cameras test passed"
