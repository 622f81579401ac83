#!/bin/sh
# ds_grab on a full disk: a file system of 300 KiB (a tmpfs; where mounting is not allowed, a
# 300 KiB file-size limit instead). A recording and shots that do not fit fail, ds_grab says how
# many frames and shots were written, exits 1, and what it reports is on the disk and readable.
# usage: ds_grab_full_disk_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
# DS_GRAB_TEST_NO_MOUNT=1 takes the file-size limit even where a tmpfs could be mounted.
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
disk="$work/disk"
mkdir "$disk"
mounted=
cleanup() {
    if [ -n "$mounted" ]; then umount "$disk"; fi
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }

if [ -z "${DS_GRAB_TEST_NO_MOUNT:-}" ] && mount -t tmpfs -o size=300k tmpfs "$disk" 2>/dev/null; then
    mounted=1
    limited() { "$@"; }
    shot_ext=png  # some fit, the rest do not
    echo "a 300 KiB tmpfs"
else
    # Past the limit a write fails (EFBIG) instead of ending the process: SIGXFSZ is ignored, and
    # stays ignored in the programs started from here.
    trap '' XFSZ
    limited() { prlimit --fsize=307200 "$@"; }
    shot_ext=bmp  # 12 MiB each: none fits
    echo "a 300 KiB file-size limit"
fi

# The recording: about 3 KiB a frame, so 400 frames do not fit, even when a loaded machine's
# recorder takes only every third frame.
rc=0
limited "$grab" "$producer" --frames 400 --record "$disk/clip.mpg" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || fail "recording: exit status $rc"
if grep -q '^recorded:' "$work/out.txt"; then fail "a failed recording reported as recorded"; fi
said=$(sed -n "s#^ds_grab: recording $disk/clip.mpg failed after \([0-9]*\) frames: .*: \(No space left on device\|File too large\).*#\1#p" \
    "$work/err.txt")
[ -n "$said" ] || fail "no failure line with the frames written and the reason"
# The frames a player decodes, and none of them damaged: a frame the disk took only in part is
# not in the file.
found=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
    "$disk/clip.mpg" 2>/dev/null)
echo "ffprobe: $found frames decoded from the file"
[ "$found" = "$said" ] || fail "ds_grab said $said frames, the file holds $found"
damage=$(ffmpeg -nostdin -v error -i "$disk/clip.mpg" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1)
[ -z "$damage" ] || fail "the recording decodes with errors: $damage"
rm -f "$disk/clip.mpg"

# Thirty shots of every frame.
rc=0
limited "$grab" "$producer" --frames 30 --shot N1fY30f --save-dir "$disk" --file-name "{sequence:06d}.$shot_ext" \
    >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || fail "shots: exit status $rc"
line=$(sed -n 's/^ds_grab: \([0-9]*\) of 30 shots saved, \([0-9]*\) could not be written.*/\1 \2/p' "$work/err.txt")
[ -n "$line" ] || fail "no line with the shots saved and failed"
set -- $line
[ $(($1 + $2)) -eq 30 ] && [ "$2" -gt 0 ] || fail "saved $1 and failed $2 of 30"
# Every reported file is on the disk and whole; nothing else is.
sed -n 's/^saved: //p' "$work/out.txt" | sort >"$work/reported.txt"
find "$disk" -type f | sort >"$work/present.txt"
[ "$(wc -l <"$work/reported.txt")" -eq "$1" ] || fail "$1 shots said, $(wc -l <"$work/reported.txt") reported"
cmp -s "$work/reported.txt" "$work/present.txt" || fail "the files on the disk are not those reported"
while read -r f; do
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if d.endswith(b"IEND\xaeB`\x82") else 1)' "$f" \
        || fail "$f is not a whole PNG"
done <"$work/reported.txt"
echo "ds_grab full disk test passed"
