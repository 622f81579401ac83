#!/bin/sh
# Two gentl_grab on one device of the README's machine: the machine is one for every program of the
# user, so the second is refused in words while the first acquires, as on a real card.
# Arguments: <gentl_grab> <scenario> <config dir> <producer.cti>...
set -eu
grab=$1
work=$(mktemp -d)
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$2 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$3 HOME="$work" XDG_RUNTIME_DIR="$work"
export ZT_CARD_LOCK_DIR="$work"
shift 3
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/first_grab.sh"
for producer in "$@"; do
  # The first acquires once its first frame is printed.
  hold "$grab" "$producer"
  rc=0
  second=$("$grab" "$producer" --frames 3 --buffers 4 2>&1) || rc=$?
  echo "$second"
  [ $rc -ne 0 ] || fail "$(basename "$producer"): a second program acquired on the channel the first acquires on"
  echo "$second" | grep -q 'another program is acquiring on its DMA channel' ||
    fail "$(basename "$producer"): the refusal does not say why"
  release
  # The machine's cards live in the user's runtime folder, nowhere in the checkout.
  [ -d "$work/zt-emulator/machine/pcie_dma0" ] || fail "no machine in the runtime folder"
done
echo "PASS"
