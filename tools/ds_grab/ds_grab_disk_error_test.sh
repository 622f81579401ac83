#!/bin/sh
# The disk fails during a recording (an ext4 image mounted with errors=remount-ro, then a file
# system error triggered): ds_grab tells the failure when it comes and ends by itself, and after
# the disk is checked and mounted again the file holds the frames recorded before the failure
# (the recording was synced by the clock, not only at its close). Needs root for the loop mount:
# skipped (77) where it cannot be made.
# usage: ds_grab_disk_error_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
disk="$work/disk" img="$work/disk.img"
mkdir "$disk"
mounted=
cleanup() {
    if [ -n "$mounted" ]; then umount "$disk" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# The loop device of an unmounted image is let go a moment later: a mount of the image before
# then finds it still attached ("already mounted or mount point busy").
unmount_disk() {
    umount "$disk"
    mounted=
    tries=0
    while [ -n "$(losetup -j "$img" 2>/dev/null)" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || fail "the loop device of $img was never let go"
        sleep 0.1
    done
}
# A new disk for each container.
new_disk() {
    rm -f "$img"
    truncate -s 64M "$img"
    mkfs.ext4 -q -F "$img" >/dev/null 2>&1 || { echo "skipped: no mkfs.ext4"; exit 77; }
    mount -o loop,errors=remount-ro "$img" "$disk" 2>/dev/null ||
        { echo "skipped: a loop device cannot be mounted here"; exit 77; }
    mounted=1
    dev=$(findmnt -n -o SOURCE "$disk")
    trigger=/sys/fs/ext4/${dev#/dev/}/trigger_fs_error
    [ -w "$trigger" ] || { echo "skipped: no $trigger"; exit 77; }
}

for ext in mkv mpg; do
    new_disk
    clip="$disk/clip.$ext"
    "$grab" "$producer" --frames 1000000 --record "$clip" >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    # Some frames on the disk first.
    while [ ! -e "$clip" ] || [ "$(stat -c %s "$clip")" -lt 20000 ]; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo 1 >"$trigger"
    rc=0
    wait "$pid" || rc=$?
    cat "$work/out.txt" "$work/err.txt"
    [ "$rc" -eq 1 ] || fail "$ext: exit status $rc"
    grep -q "^ds_grab: recording $clip failed after [0-9]* frames: " "$work/err.txt" || fail "$ext: the failure not said"
    if grep -q '^recorded:' "$work/out.txt"; then fail "$ext: a failed recording reported as recorded"; fi
    # The disk checked and mounted again, as a user would after such an error.
    unmount_disk
    e2fsck -fy "$img" >/dev/null 2>&1 || [ $? -le 1 ] || fail "$ext: the disk cannot be repaired"
    mount -o loop,ro "$img" "$disk"
    mounted=1
    decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
        "$clip" 2>/dev/null || true)
    echo "$ext: $(stat -c %s "$clip") bytes, ffprobe decodes ${decoded:-no} frames after the disk came back"
    [ -n "$decoded" ] && [ "$decoded" -gt 0 ] || fail "$ext: nothing readable is left of the recording"
    unmount_disk
done
echo "ds_grab disk error test passed"
