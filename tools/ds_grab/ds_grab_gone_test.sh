#!/bin/sh
# The recording's folder removed while ds_grab records: it says the recording is gone as soon as
# it syncs, ends, and never prints "recorded:" or a count of frames for a file that is not there.
# usage: ds_grab_gone_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
pid=
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$work/rec"
cd "$work"
"$grab" "$producer" --frames 1000000 --record rec/clip.mkv >grab.out 2>grab.err &
pid=$!
tries=0
until [ -s rec/clip.mkv ]; do
    tries=$((tries + 1))
    kill -0 "$pid" 2>/dev/null || { cat grab.err; fail "the recording ended early"; }
    [ "$tries" -lt 6000 ] || fail "the recording did not start"
    sleep 0.05
done
rm -rf rec
# Told when it happens: the grab of a million frames ends by itself, at the recorder's next sync.
tries=0
while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || { kill -TERM "$pid"; fail "ds_grab went on for a minute recording into a file that is gone"; }
    sleep 0.05
done
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -ne 0 ] || fail "ds_grab ended with success for a recording that is gone"
! grep -q "^recorded:" grab.out || fail "ds_grab reported a recording that is gone: $(cat grab.out)"
grep -q "recording rec/clip.mkv is gone: it or its folder was removed or moved while it was written" grab.err ||
    { cat grab.err; fail "ds_grab did not say the recording is gone"; }
! grep -q "failed after" grab.err || fail "ds_grab counted frames in a file no reader can find: $(cat grab.err)"
echo "ds_grab said: $(grep "is gone" grab.err)"
echo "ds_grab gone test passed"
