#!/bin/sh
# ds_grab --record x.mp4 on the roads that end a recording without its trailer: killed with SIGKILL,
# and a full disk (a 100 KiB tmpfs; where mounting is not allowed, a file-size limit). Each leaves
# an MP4 that ffprobe opens, with the frames that reached the disk, decoding without a word; on the
# full disk the frames ds_grab reports are the frames ffprobe finds.
# usage: ds_grab_mp4_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
disk="$work/disk"
mkdir "$disk"
mounted= pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    if [ -n "$mounted" ]; then umount "$disk"; fi
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
frames() {
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null
}
# $2, when given, is the one message allowed: after a full disk the file may end in a fragment the
# disk cut, which FFmpeg names "partial file"; the frames before it are whole and counted.
clean() {
    damage=$(ffmpeg -nostdin -v error -i "$1" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1)
    if [ -n "${2:-}" ]; then damage=$(printf '%s\n' "$damage" | grep -v "$2" || true); fi
    [ -z "$damage" ] || fail "$1 decodes with errors: $damage"
}

# Killed while it records: no trailer, no close.
clip="$work/killed.mp4"
"$grab" "$producer" --frames 1000000 --record "$clip" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
tries=0
while [ ! -e "$clip" ] || [ "$(stat -c %s "$clip")" -lt 40000 ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || fail "SIGKILL: the recording did not grow"
    sleep 0.1
done
kill -KILL "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 137 ] || fail "SIGKILL: exit status $rc"
found=$(frames "$clip")
echo "SIGKILL: ffprobe finds $found frames in $(stat -c %s "$clip") bytes"
[ "$found" -gt 0 ] 2>/dev/null || fail "SIGKILL: no frame readable: $found"
clean "$clip"

# A full disk.
if mount -t tmpfs -o size=100k tmpfs "$disk" 2>/dev/null; then
    mounted=1
    limited() { "$@"; }
    echo "a 100 KiB tmpfs"
else
    trap '' XFSZ
    limited() { prlimit --fsize=102400 "$@"; }
    echo "a 100 KiB file-size limit"
fi
rc=0
limited "$grab" "$producer" --frames 400 --record "$disk/clip.mp4" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || fail "full disk: exit status $rc"
if grep -q '^recorded:' "$work/out.txt"; then fail "a failed recording reported as recorded"; fi
# The line names the frames the file holds ("after N frames"); a loaded machine's recorder can
# fall so far behind that its first fragment alone does not fit, and then the line names none and
# no frame can be read from the file.
line=$(grep -E "^ds_grab: recording $disk/clip.mp4 failed( after [0-9]+ frames)?: .*: (No space left on device|File too large)" \
    "$work/err.txt" || true)
[ -n "$line" ] || fail "no failure line with the reason"
said=$(printf '%s\n' "$line" | sed -n 's#^ds_grab: recording .* failed after \([0-9]*\) frames: .*#\1#p')
found=$(frames "$disk/clip.mp4" || true)
echo "full disk: ds_grab said ${said:-no} frames, ffprobe finds ${found:-none}"
if [ -n "$said" ]; then
    [ "$found" = "$said" ] || fail "ds_grab said $said frames, the file holds $found"
    clean "$disk/clip.mp4" "partial file"
else
    [ -z "$found" ] || [ "$found" = 0 ] || fail "ds_grab said no frames, the file holds $found"
fi
echo "ds_grab killed or full disk recording test passed"
