#!/bin/sh
# ds_grab's edges: a grab of one frame still gives its shot and names the image format; shots
# counted in frames are all saved, from frame 0; a recording of N frames counts N; output that
# cannot be written fails the run in words; shot settings ds_grab cannot take are refused with the forms it takes; names that are not UTF-8, a
# recording onto a file that exists and patterns that cannot name a file are refused before the
# stream starts; files land under the names printed; Mono8 recordings have neutral chroma; a
# library that is no producer is refused with that reason.
# usage: ds_grab_cases_test.sh <ds_grab> <producer.cti> <scenario> <config dir> [<a library that is no producer>]
set -eu
. "$(dirname "$0")/test_env.sh"
not_a_producer=${5:-}

# One frame, one shot.
mkdir "$work/one"
"$grab" "$producer" --frames 1 --shot Y1fY1f --save-dir "$work/one" >"$work/out.txt" || fail "--frames 1: exit status $?"
cat "$work/out.txt"
grep -q '^image: 4096x3072 Mono8$' "$work/out.txt" || fail "--frames 1: no image format"
[ "$(grep -c '^saved: ' "$work/out.txt")" -eq 1 ] || fail "--frames 1: not one shot reported"
[ "$(ls "$work/one" | wc -l)" -eq 1 ] || fail "--frames 1: not one file"

# Shots counted in frames over a grab of 10: every shot asked is saved, from frame 0, whatever
# the saver's pace (the stream waits for it); a count of 0 is every frame / no limit.
for row in "N1fN1f:0 1 2 3 4 5 6 7 8 9" "Y1fY0f:0 1 2 3 4 5 6 7 8 9" "N1fY0f:0 1 2 3 4 5 6 7 8 9" \
           "Y0fY0f:0 1 2 3 4 5 6 7 8 9" "Y3fN1f:0 3 6 9" "Y4fY0f:0 4 8" "Y2fY3f:0 2 4" "Y1fY12f:0 1 2 3 4 5 6 7 8 9 10 11"; do
    shot=${row%%:*} want=${row#*:}
    rm -rf "$work/shots"
    rc=0
    "$grab" "$producer" --frames 10 --shot "$shot" --save-dir "$work/shots" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$work/out.txt" "$work/err.txt"; fail "--shot $shot: exit status $rc"; }
    [ ! -s "$work/err.txt" ] || { cat "$work/err.txt"; fail "--shot $shot: said something on stderr"; }
    # Twelve shots run the stream on past the 10 frames asked, and the count says so.
    frames=$(sed -n 's/^frames: //p' "$work/out.txt")
    if [ "$shot" = Y1fY12f ]; then [ "$frames" -ge 12 ]; else [ "$frames" -eq 10 ]; fi ||
        fail "--shot $shot: $frames frames"
    expect="" printed=""
    for n in $want; do expect="$expect $(printf '%06d' "$n").png"; done
    printed=$(sed -n "s|^saved: $work/shots/||p" "$work/out.txt" | tr '\n' ' ')
    [ "$printed" = "${expect# } " ] || fail "--shot $shot: saved '$printed', not '${expect# }'"
    [ "$(ls "$work/shots" | tr '\n' ' ')" = "${expect# } " ] || { ls "$work/shots"; fail "--shot $shot: other files"; }
    # Each file is its own frame of the moving ramp.
    [ "$(md5sum "$work/shots"/* | cut -d' ' -f1 | sort -u | wc -l)" -eq "$(echo $want | wc -w)" ] ||
        fail "--shot $shot: files repeat a frame"
done

# A recording of 10 frames is 10 frames long: they are all looked at, one per 1/25 s slot of
# the camera's 30 fps (8 or 9 slots, more when the stream waited for the recorder and frames
# were lost before they reached it), and the grab counts the 10.
"$grab" "$producer" --frames 10 --record "$work/ten.mp4" >"$work/out.txt" 2>"$work/err.txt" ||
    { cat "$work/err.txt"; fail "--frames 10 --record: exit status $?"; }
grep -q '^frames: 10$' "$work/out.txt" || { cat "$work/out.txt"; fail "--frames 10 --record: not 10 frames"; }
said=$(sed -n "s|^recorded: $work/ten.mp4 (\([0-9]*\) frames)\$|\1|p" "$work/out.txt")
decoded=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/ten.mp4")
echo "--frames 10 --record: $said frames recorded, $decoded decoded"
[ -n "$said" ] && [ "$said" -ge 8 ] && [ "$said" -le 10 ] || { cat "$work/out.txt"; fail "--frames 10 --record: $said frames"; }
[ "$decoded" = "$said" ] || fail "--frames 10 --record: said $said, the file decodes $decoded"

# A stream that cannot start says why in the capture's words, not that no frame came (small
# frames: the buffers before the refused one are made first).
printf '%s' '{"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 64, "pixel_format": "Mono8"}]}]}' >"$work/small.json"
rc=0
PCIE_DMA_EMULATION="$work/small.json" "$grab" "$producer" --frames 3 --buffers 4097 >"$work/out.txt" 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 1 ] || fail "--buffers 4097: exit status $rc"
grep -q '^ds_grab: no frame arrived: announcing a buffer failed: a data stream holds at most 4096 buffers' "$work/err.txt" ||
    { cat "$work/err.txt"; fail "--buffers 4097: not said why"; }

# A camera far faster than the recorder: every one of the N frames is looked at, so the frames
# recorded and the frames left out add up to N (the stream waits for the recorder).
printf '%s' '{"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 64, "pixel_format": "Mono8", "fps": 0}]}]}' >"$work/fast.json"
for buffers in 16 2; do
    rm -f "$work/fast.mp4"
    PCIE_DMA_EMULATION="$work/fast.json" "$grab" "$producer" --frames 300 --buffers "$buffers" --record "$work/fast.mp4" \
        >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/out.txt" "$work/err.txt"; fail "fast --record: exit status $?"; }
    recorded=$(sed -n "s|^recorded: $work/fast.mp4 (\([0-9]*\) frames\{0,1\})\$|\1|p" "$work/out.txt")
    left=$(sed -n 's/^ds_grab: \([0-9]*\) frames* w[a-z]* left out of the recording.*/\1/p' "$work/err.txt")
    echo "fast --record, $buffers buffers: $recorded recorded, ${left:-0} left out"
    [ -n "$recorded" ] && [ $((recorded + ${left:-0})) -eq 300 ] ||
        { cat "$work/out.txt" "$work/err.txt"; fail "fast --record, $buffers buffers: $recorded recorded and ${left:-0} left out of 300"; }
done

# Output that cannot be written is said, and fails the run; a closed pipe does not end ds_grab.
rc=0
"$grab" "$producer" --frames 3 >/dev/full 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 1 ] || fail ">/dev/full: exit status $rc"
grep -q '^ds_grab: cannot write the output: No space left on device$' "$work/err.txt" ||
    { cat "$work/err.txt"; fail ">/dev/full: not said"; }
{ rc=0; "$grab" "$producer" --frames 3 2>"$work/err.txt" || rc=$?; echo "$rc" >"$work/rc.txt"; } | head -c 0
[ "$(cat "$work/rc.txt")" -eq 1 ] || fail "closed pipe: exit status $(cat "$work/rc.txt")"
grep -q '^ds_grab: cannot write the output: Broken pipe$' "$work/err.txt" || { cat "$work/err.txt"; fail "closed pipe: not said"; }
rc=0
"$grab" --help >/dev/full 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 1 ] && grep -q '^ds_grab: cannot write the output: ' "$work/err.txt" || fail "--help >/dev/full: exit status $rc"

# Settings that are not a live shot setting: refused before anything is opened.
for bad in "" "Y1fY1f," "y1fy1f" "Y1xY1f" "Y1fY1parsec" "0,9" "Y99999999999999999999fY1f"; do
    rc=0
    "$grab" "$producer" --shot "$bad" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--shot '$bad': exit status $rc"
    [ ! -s "$work/out.txt" ] || fail "--shot '$bad': grabbed"
    grep -q "^ds_grab: --shot $bad: a shot setting is \[YN\]<number><unit>\[YN\]<number><unit> with the units f, ms, s, min, h, d," \
        "$work/err.txt" || { cat "$work/err.txt"; fail "--shot '$bad': the forms are not said"; }
done
# Names that are not UTF-8 would be written under another name: refused before anything opens.
bad=$(printf 'a\377b')
for opt in "--record $work/$bad.mpg" "--save-dir $work/$bad" "--file-name $bad{sequence}.png"; do
    set -- $opt
    rc=0
    "$grab" "$producer" "$1" "$2" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "$1 not UTF-8: exit status $rc"
    [ ! -s "$work/out.txt" ] || fail "$1 not UTF-8: grabbed"
    grep -q "^ds_grab: $1: the name is not UTF-8 (byte 0xFF at offset" "$work/err.txt" ||
        { cat "$work/err.txt"; fail "$1 not UTF-8: the reason is not said"; }
done
if ls "$work" | grep -q "$bad"; then fail "a file with a name that is not UTF-8 was made"; fi

# A recording lands under the name printed, UTF-8 and colons included; an existing file is kept
# unless --overwrite is given.
mkdir "$work/rec"
for name in "größe.mpg" "a:b.mpg" "file:c.avi"; do
    (cd "$work/rec" && "$grab" "$producer" --frames 2 --record "$name") >"$work/out.txt" 2>"$work/err.txt" ||
        { cat "$work/err.txt"; fail "--record $name: exit status $?"; }
    grep -q "^recorded: $name ([0-9]* frames\{0,1\})\$" "$work/out.txt" || { cat "$work/out.txt"; fail "--record $name: not reported"; }
    [ -s "$work/rec/$name" ] || { ls "$work/rec"; fail "--record $name: no file under that name"; }
done
[ "$(ls "$work/rec" | wc -l)" -eq 3 ] || { ls "$work/rec"; fail "files under other names"; }
printf 'keep' >"$work/rec/old.mpg"
ln -s old.mpg "$work/rec/link.mpg"
for name in old.mpg link.mpg; do
    rc=0
    "$grab" "$producer" --frames 2 --record "$work/rec/$name" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--record onto $name: exit status $rc"
    [ ! -s "$work/out.txt" ] || fail "--record onto $name: grabbed"
    grep -q "^ds_grab: --record $work/rec/$name: the file exists; give --overwrite to replace it\$" "$work/err.txt" ||
        { cat "$work/err.txt"; fail "--record onto $name: the reason is not said"; }
    [ "$(cat "$work/rec/old.mpg")" = keep ] || fail "--record onto $name: the file changed"
done
# --overwrite replaces a regular file only: not a folder, nor a link in place of its file.
mkdir "$work/rec/folder.mpg"
for row in "folder.mpg:not a regular file; --overwrite replaces only files" \
           "link.mpg:a symbolic link; name the file itself to replace it"; do
    name=${row%%:*} why=${row#*:}
    rc=0
    "$grab" "$producer" --frames 2 --record "$work/rec/$name" --overwrite >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--overwrite onto $name: exit status $rc"
    grep -q "^ds_grab: --record $work/rec/$name: $why\$" "$work/err.txt" ||
        { cat "$work/err.txt"; fail "--overwrite onto $name: the reason is not said"; }
done
rmdir "$work/rec/folder.mpg"
[ "$(cat "$work/rec/old.mpg")" = keep ] || fail "the file changed"
"$grab" "$producer" --frames 2 --record "$work/rec/old.mpg" --overwrite >"$work/out.txt" 2>"$work/err.txt" ||
    { cat "$work/err.txt"; fail "--overwrite: exit status $?"; }
ffprobe -v error "$work/rec/old.mpg" || fail "--overwrite: the file is no recording"
grep -q "^recorded: $work/rec/old.mpg ([0-9]* frames\{0,1\})\$" "$work/out.txt" || fail "--overwrite: not reported"
if ls -a "$work/rec" | grep -q 'recording-'; then fail "--overwrite: a temporary file was left"; fi
# What a replacing recording that was killed left beside the file is named by the next one.
sh -c 'exit 0' &
dead=$!
wait "$dead"
printf 'frames' >"$work/rec/old.recording-$dead.mpg"
"$grab" "$producer" --frames 2 --record "$work/rec/old.mpg" --overwrite >"$work/out.txt" 2>"$work/err.txt" ||
    { cat "$work/err.txt"; fail "--overwrite after a kill: exit status $?"; }
grep -q -F "ds_grab: an earlier recording onto $work/rec/old.mpg was stopped before it was complete; what it recorded is in $work/rec/old.recording-$dead.mpg" \
    "$work/err.txt" || { cat "$work/err.txt"; fail "--overwrite after a kill: what was left is not named"; }
rm "$work/rec/old.recording-$dead.mpg"
# A pipe takes a recording as a stream: it exists, and is written into, not replaced.
mkfifo "$work/rec/pipe.mpg"
cat "$work/rec/pipe.mpg" >"$work/piped.mpg" &
reader=$!
rc=0
"$grab" "$producer" --frames 2 --record "$work/rec/pipe.mpg" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
# A reader still waiting for a writer would hold the test open.
[ "$rc" -eq 0 ] || { kill "$reader" 2>/dev/null; cat "$work/err.txt"; fail "--record into a pipe: exit status $rc"; }
wait "$reader"
ffprobe -v error "$work/piped.mpg" || fail "--record into a pipe: no recording came out"
rm "$work/rec/pipe.mpg"
"$grab" --help | grep -q -- "--overwrite lets it replace a file that exists" || fail "--help says nothing of --overwrite"
"$grab" --help | grep -q "no frame for 30 s is given up" || fail "--help says nothing of the time-out"

# Mono8 recordings have no colour: chroma 128 in every frame (ffmpeg's signalstats).
for ext in mpg avi; do
    "$grab" "$producer" --frames 10 --record "$work/rec/mono.$ext" >/dev/null 2>"$work/err.txt" ||
        { cat "$work/err.txt"; fail "mono.$ext: exit status $?"; }
    ffmpeg -nostdin -v error -i "$work/rec/mono.$ext" -vf signalstats,metadata=print:file="$work/stats.txt" -f null - ||
        fail "mono.$ext: signalstats"
    off=$(grep -E 'signalstats\.(UMIN|UMAX|VMIN|VMAX)=' "$work/stats.txt" | grep -v -c '=128$' || true)
    [ "$(grep -c 'signalstats.UMIN=' "$work/stats.txt")" -gt 0 ] || fail "mono.$ext: no frames measured"
    [ "$off" -eq 0 ] || { grep -E 'signalstats\.(U|V)(MIN|MAX)=' "$work/stats.txt" | sort | uniq -c; fail "mono.$ext: chroma not 128"; }
done

# File-name and folder patterns that cannot name a file: refused before the stream starts, with
# the fault and what the pattern takes.
for bad in "{nosuch}.png" "{sequence" "a}b.png" "{device_timestamp:%Y}.png" "{timestamp:08d}.png" \
           "{timestamp:%Q}.png" "{timestamp:%D}.png" "{sequence:%Y}.png" "{}.png" "{sequence:06d}" \
           "{sequence}.nosuch" ""; do
    rc=0
    "$grab" "$producer" --file-name "$bad" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--file-name '$bad': exit status $rc"
    [ ! -s "$work/out.txt" ] || fail "--file-name '$bad': grabbed"
    grep -q -F "ds_grab: --file-name $bad: " "$work/err.txt" || { cat "$work/err.txt"; fail "--file-name '$bad': no fault said"; }
    grep -q -F "it takes {sequence} or {seq}" "$work/err.txt" || { cat "$work/err.txt"; fail "--file-name '$bad': placeholders not said"; }
done
rc=0
"$grab" "$producer" --file-name "{nosuch}.png" >/dev/null 2>"$work/err.txt" || rc=$?
grep -q -F "ds_grab: --file-name {nosuch}.png: unknown placeholder {nosuch}" "$work/err.txt" || fail "the unknown placeholder is not named"
for bad in "{nosuch}" "{starttime:08d}" "a{"; do
    rc=0
    "$grab" "$producer" --save-dir "$bad" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--save-dir '$bad': exit status $rc"
    grep -q -F "it takes {picturelocation}" "$work/err.txt" || { cat "$work/err.txt"; fail "--save-dir '$bad': placeholders not said"; }
done
# Patterns that fit are taken: a time, the sequence, literal braces.
mkdir "$work/named"
"$grab" "$producer" --frames 1 --save-dir "$work/named" --file-name '{{x}}{timestamp:%Y%m%d_%H%M%S}_{seq:04d}.png' \
    >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt"; fail "good pattern: exit status $?"; }
saved=$(sed -n 's/^saved: //p' "$work/out.txt")
echo "$saved" | grep -q "^$work/named/{x}20[0-9]\{6\}_[0-9]\{6\}\.[0-9]\{9\}_[0-9]\{4\}\.png\$" || fail "good pattern: saved as $saved"
[ -f "$saved" ] || fail "good pattern: $saved is not there"

# A library that loads but is no producer.
if [ -n "$not_a_producer" ]; then
    rc=0
    "$grab" "$not_a_producer" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 1 ] || fail "not a producer: exit status $rc"
    grep -q "^ds_grab: open cti \"$not_a_producer\" failed: not a GenTL producer (it exports no GCInitLib)" "$work/err.txt" ||
        { cat "$work/err.txt"; fail "not a producer: the reason is not said"; }
fi
echo "ds_grab cases test passed"
