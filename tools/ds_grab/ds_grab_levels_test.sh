#!/bin/sh
# A camera's grey bars recorded in every container ds_grab writes (.mkv .mp4 .mov: H.264; .mpg:
# MPEG-1; .avi: MPEG-4) and decoded by ffmpeg: each bar keeps the camera's level (0, 36, 72, 109,
# 145, 182, 218, 255), within what the encoders' rounding moves it, and the frames ds_grab reports
# are those in the file. A full-range grey stream that did not say so decoded 36 as 23 and 218
# as 235.
# usage: ds_grab_levels_test.sh <ds_grab> <producer.cti> <grey bars scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
cd "$work"
for ext in mkv mp4 mov mpg avi; do
    "$grab" "$producer" --frames 20 --record "bars.$ext" >out.txt 2>err.txt || { cat err.txt; fail "$ext: exit status $?"; }
    said=$(sed -n "s/^recorded: bars.$ext (\([0-9]*\) frames\{0,1\})\$/\1/p" out.txt)
    [ "${said:-0}" -ge 3 ] || { cat out.txt; fail "$ext: not recorded"; }
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "bars.$ext")
    [ "$frames" = "$said" ] || fail "$ext: ds_grab said $said frames, ffprobe decodes $frames"
    # The third frame as 320x240 grey bytes; the middle of each 40-pixel bar on the middle row.
    ffmpeg -nostdin -y -v error -i "bars.$ext" -vf 'select=eq(n\,2)' -frames:v 1 -f rawvideo -pix_fmt gray bars.raw ||
        fail "$ext: not decoded"
    levels=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 320 * 240, len(data)
print(" ".join(str(data[120 * 320 + 20 + 40 * k]) for k in range(8)))' bars.raw)
    echo "$ext: $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,color_range -of csv=p=0 "bars.$ext"): $levels"
    set -- $levels
    for want in 0 36 72 109 145 182 218 255; do
        got=$1
        shift
        [ $((got - want)) -le 2 ] && [ $((want - got)) -le 2 ] || fail "$ext: level $want decodes as $got ($levels)"
    done
done
echo "ds_grab levels test passed"
