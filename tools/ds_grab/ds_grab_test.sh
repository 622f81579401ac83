#!/bin/sh
# ds_grab end to end on the emulated cards: 50 frames, three PNGs, an MPEG-1 clip that ffprobe reads,
# and nothing but the tool's lines on standard output.
# usage: ds_grab_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
cd "$work"
mkdir out
"$grab" "$producer" --frames 50 --shot Y10fY3f --save-dir out --file-name '{sequence:06d}.png' \
    --record out/clip.mpg >stdout.txt
cat stdout.txt
# Only the tool's own lines: the producer's, Qt's, FFmpeg's and OpenCV's go to its log.
if grep -v -E '^(stream|image|frames|errors|saved|recorded): ' stdout.txt; then echo "FAIL: stray lines"; exit 1; fi
grep -q '^frames: 5[0-9]$' stdout.txt || { echo "FAIL: frames"; exit 1; }
grep -q '^errors: 0$' stdout.txt || { echo "FAIL: errors"; exit 1; }
# Every tenth frame, three times: 0, 10, 20 when the saver keeps up. On a slow machine (a
# sanitizer lane) a frame may be handed back before the saver comes to it; it then takes the
# next one, and the one after from the next tenth on: each saved frame in a later tenth.
saved=$(sed -n 's/^saved: out\/\([0-9]\{6\}\)\.png$/\1/p' stdout.txt)
[ "$(echo "$saved" | wc -w)" -eq 3 ] || { echo "FAIL: not three PNGs reported"; exit 1; }
tenth=-1
for f in $saved; do
    file "out/$f.png" | grep -q 'PNG image data' || { echo "FAIL: out/$f.png"; exit 1; }
    n=$(echo "$f" | sed 's/^0*//')
    t=$(( ${n:-0} / 10 ))
    [ "$t" -gt "$tenth" ] || { echo "FAIL: $f.png in the same tenth as the frame before"; exit 1; }
    tenth=$t
done
[ "$(ls out/*.png | wc -l)" -eq 3 ] || { echo "FAIL: not three PNGs"; exit 1; }
fed=$(sed -n 's/^recorded: out\/clip.mpg (\([0-9]*\) frames\{0,1\})$/\1/p' stdout.txt)
probe=$(ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames \
    -of csv=p=0 out/clip.mpg)
echo "ffprobe: $probe"
[ "$probe" = "mpeg1video,320,240,25/1,$fed" ] || { echo "FAIL: clip does not decode $fed frames of mpeg1video 320x240 25/1"; exit 1; }
echo "ds_grab test passed"
