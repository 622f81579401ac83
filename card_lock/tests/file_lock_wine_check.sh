#!/bin/sh
# One file, a native program and a Windows program under wine: while the native holder has the
# file's lock, zt_userset.exe's save onto it is refused in words and the file stays as it was; while
# the Windows holder under wine has it, the native holder is refused. Skipped, with the reason,
# without wine or the win lane's build.
#   file_lock_wine_check.sh <repo> <native file_lock_holder> <win build> <work folder>
set -u
repo=$1 native=$2 win=$3 work=$4
winholder=$win/tests/file_lock_holder.exe
userset=$win/bin/zt_userset.exe
cti=$win/lib/cl_producer_win_emu.cti
for need in /usr/lib/wine/wine64 "$winholder" "$userset" "$cti"; do
  [ -e "$need" ] || { echo "skipped: $need is not there (wine and the win lane's build are needed)"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/locks"
cd "$work"
ZT_CARD_LOCK_DIR=$work/locks
PCIE_DMA_EMULATION=$repo/emulator/scenarios/default.json
GENICAM_GENTL64_PATH=$(printf 'Z:%s' "$win/lib" | tr / '\\')
USERPROFILE=$work
export ZT_CARD_LOCK_DIR PCIE_DMA_EMULATION GENICAM_GENTL64_PATH USERPROFILE
fail=0
# Starts a holder on set.txt; returns once it holds the lock.
hold() {
  rm -f ready
  "$@" set.txt ready >holder.out 2>holder.err &
  holder=$!
  while [ ! -e ready ]; do
    kill -0 "$holder" 2>/dev/null || { echo "FAIL: the holder ended: $(cat holder.err)"; exit 1; }
    sleep 0.1
  done
}
release() {
  kill "$holder"
  wait "$holder" 2>/dev/null
}

printf 'kept' >set.txt
hold "$native"
env -u WINEPATH WINEDEBUG=-all /usr/lib/wine/wine64 "$userset" "$cti" --system set.txt >userset.out 2>&1
status=$?
release
if [ "$status" = 0 ] || ! grep -q "^zt_userset: set\.txt was not saved: -1004 GC_ERR_RESOURCE_IN_USE (set\.txt is being written by another program (file_lock_holder, process [0-9]*))" userset.out ||
  [ "$(cat set.txt)" != kept ]; then
  echo "FAIL: zt_userset.exe under wine beside a native holder: status $status, set.txt holds '$(cat set.txt)':"
  cat userset.out
  fail=1
else
  echo "ok: zt_userset.exe under wine refused: $(grep 'being written' userset.out | tr -d '\r')"
fi

hold "$repo/scripts/winrun" "$winholder"
"$native" set.txt ready2 </dev/null >native.out 2>native.err
status=$?
release
if [ "$status" != 1 ] || ! grep -q "set\.txt is being written by another program (file_lock_holder\.exe, process [0-9]*)" native.err || [ -e ready2 ]; then
  echo "FAIL: the native holder beside one under wine: status $status: $(cat native.err)"
  fail=1
else
  echo "ok: the native holder refused: $(cat native.err)"
fi
[ "$fail" -eq 0 ] && echo "native and wine: ok"
exit "$fail"
