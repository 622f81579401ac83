#!/bin/sh
# Shot and recording names that cannot be made, as a user types them: each is refused in words
# before the stream starts (nothing on standard output, nothing written, nothing left running),
# never after the grab and never by a saver that spins. Then names that can be made: a name that
# is taken moves on to a numbered one, and {picturelocation} keeps the bytes of HOME.
# usage: ds_grab_names_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
cd "$work"
mkdir shots
long=$(printf 'a%.0s' $(seq 1 251))  # with ".png", the longest name a folder takes (255 bytes)
: >"shots/$long.png"
ln -s nowhere.png shots/dangling.png
ln -s nowhere dangling_dir
newline=$(printf 'a\nb')

# One row: the options, then a part of the words said. Rows are separated by "|".
check() {
    want=$1
    shift
    rc=0
    # A hang is the fault this guards against: a generous bound, never met by a refusal.
    timeout 120 "$grab" "$producer" "$@" >out.txt 2>err.txt || rc=$?
    [ "$rc" -ne 124 ] || fail "$*: still running after 120 s"
    [ "$rc" -eq 2 ] || [ "$rc" -eq 1 ] || { cat err.txt; fail "$*: exit status $rc"; }
    [ ! -s out.txt ] || { cat out.txt; fail "$*: grabbed before refusing"; }
    grep -q -F -- "$want" err.txt || { cat err.txt; fail "$*: not said: $want"; }
    printf 'refused: %s\n' "$(head -n 1 err.txt)"
}
check "longer than a file name may be (255 bytes)" --save-dir shots --file-name "$(printf 'b%.0s' $(seq 1 300)).png"
check "longer than a file name may be (255 bytes)" --save-dir shots --file-name '{sequence:0300d}.png'
check "exists, and the next free name ${long}_1.png would be longer than the folder takes (255 bytes)" \
    --save-dir shots --file-name "$long.png"
check "%n puts a newline into the name" --save-dir shots --file-name '{timestamp:%Y%n%m}.png'
check "%t puts a tab into the name" --save-dir shots --file-name '{timestamp:%Y%t%m}.png'
check "{sequence:c} writes the number as a character" --save-dir shots --file-name '{sequence:c}.png'
check 'ds_grab: --file-name a\x0Ab{sequence}.png: the name would hold a control character (byte 0x0A at offset 1)' \
    --save-dir shots --file-name "$newline{sequence}.png"
check "a symbolic link to nothing has the name" --save-dir shots --file-name dangling.png
check "dangling_dir is a symbolic link to nothing" --save-dir dangling_dir
check "the folder nodir of the file name does not exist in shots (only the save folder is made)" \
    --save-dir shots --file-name 'nodir/{sequence}.png'
check "a / in a time format makes folders of the name" --save-dir shots --file-name '{timestamp:%Y/%m}.png'
check "no image writer for .exr files: the image library writes no 8-bit images in this format" \
    --save-dir shots --file-name '{seq}.exr'
check "--record nodir/x.mp4: the recording cannot be made: its folder does not exist (nodir)" --record nodir/x.mp4
check "--record shots: a folder has that name" --record shots
env -u HOME "$grab" "$producer" --save-dir '{picturelocation}/x' >out.txt 2>err.txt && fail "no HOME: exit status 0"
grep -q -F "HOME is not set, so there is no pictures folder for {picturelocation}" err.txt ||
    { cat err.txt; fail "no HOME: not said"; }
[ ! -s out.txt ] || fail "no HOME: grabbed"
[ ! -e /Pictures ] || [ -n "$(ls -A /Pictures)" ] || fail "a /Pictures folder was made"
[ ! -e nodir ] && [ ! -e nowhere ] || fail "a folder was made for a refused name"
[ "$(ls -A shots | wc -l)" -eq 2 ] || { ls -A shots; fail "the refused names left files in shots"; }

# A taken name moves on to a numbered one; the file there is kept.
echo keep >shots/one.png
"$grab" "$producer" --frames 1 --save-dir shots --file-name one.png >out.txt 2>err.txt ||
    { cat err.txt; fail "taken name: exit status $?"; }
grep -q "^saved: shots/one_1.png\$" out.txt || { cat out.txt; fail "taken name: not saved as one_1.png"; }
[ "$(cat shots/one.png)" = keep ] || fail "taken name: the file there was changed"

# HOME with bytes that are not UTF-8: the shot lands under those bytes, not under U+FFFD.
home="$work/h$(printf '\377')me"
mkdir "$home"
HOME="$home" "$grab" "$producer" --frames 1 --save-dir '{picturelocation}' --file-name shot.png >out.txt 2>err.txt ||
    { cat err.txt; fail "HOME not UTF-8: exit status $?"; }
[ -f "$home/Pictures/shot.png" ] || { find "$work" -name shot.png; fail "HOME not UTF-8: not saved under HOME's bytes"; }
grep -q "^saved: $home/Pictures/shot.png\$" out.txt || { cat out.txt; fail "HOME not UTF-8: not the name printed"; }
echo "ds_grab names test passed"
