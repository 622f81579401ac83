#!/bin/sh
# One machine for both builds: gentl_grab on the Linux Camera Link producer and gentl_grab.exe on the
# Windows one under wine, on machine.json's Camera Link card. While either acquires, the other is
# refused in words, in both orders, and both keep the machine in the one runtime folder. Skipped,
# with the reason, without wine or the win lane's build.
# Arguments: <repository> <gentl_grab> <cl_producer.cti> <config dir> <win build folder>
set -u
repo=$1 grab=$2 cti=$3 cfg=$4 win=$5
wingrab=$win/bin/gentl_grab.exe
wincti=$win/lib/cl_producer_win_emu.cti
for need in /usr/lib/wine/wine64 "$wingrab" "$wincti" "$win/lib/xml/cl/Vantix_CL_TLDevice_1_0_0.zip"; do
  [ -e "$need" ] || { echo "skipped: $need is not there (wine and the win lane's build are needed)"; exit 77; }
done
work=$(mktemp -d)
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/run" "$work/locks"
export PCIE_DMA_EMULATION=$repo/emulator/scenarios/machine.json GENICAM_GENTL64_PATH_ZENTROVA_CFG=$cfg
export HOME="$work" USERPROFILE="$work" XDG_RUNTIME_DIR="$work/run" ZT_CARD_LOCK_DIR="$work/locks"
fail() { echo "FAIL: $*"; exit 1; }
native() { exec "$grab" "$cti" "$@"; }
windows() { exec "$repo/scripts/winrun" "$wingrab" "$wincti" "$@"; }

. "$(dirname "$0")/first_grab.sh"
# The second grab must be refused, saying why.
refused() {
  what=$1
  shift
  rc=0
  second=$("$@" --frames 3 --buffers 4 2>&1) || rc=$?
  second=$(printf '%s\n' "$second" | tr -d '\r')
  printf '%s\n' "$second"
  [ $rc -eq 1 ] || fail "$what: exit $rc beside a program acquiring on the same channel"
  printf '%s\n' "$second" | grep -q 'DSStartAcquisition failed: -1004 GC_ERR_RESOURCE_IN_USE (device0 of card .*: another program is acquiring on its DMA channel 0; acquisition not started)' ||
    fail "$what: the refusal does not say why"
}

hold native
refused "gentl_grab.exe under wine beside gentl_grab" windows
release
hold windows
refused "gentl_grab beside gentl_grab.exe under wine" native
release
# Both builds keep the machine where the native programs do, in the user's runtime folder.
[ -f "$work/run/zt-emulator/machine/pcie_dma2/flash.bin" ] || fail "no machine in the runtime folder"
[ -z "$(find "$work" -path "$work/run" -prune -o -name 'zt-emulator' -print)" ] || fail "a second machine was made"
echo "PASS"
