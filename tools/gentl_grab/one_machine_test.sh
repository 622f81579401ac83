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
for producer in "$@"; do
  # A file of its own per producer: the shell truncates it in the background child, so a shared one
  # could still show the previous producer's first frame when the wait below begins.
  out=$work/first.$(basename "$producer").out
  "$grab" "$producer" --frames 1000000 --buffers 4 >"$out" 2>&1 &
  first=$!
  # The first acquires once its first frame is printed.
  tries=0
  until grep -q '^frame 1:' "$out"; do
    kill -0 "$first" 2>/dev/null || fail "the first grab ended: $(cat "$out")"
    tries=$((tries + 1))
    [ $tries -lt 1200 ] || fail "the first grab printed no frame: $(cat "$out")"
    sleep 0.1
  done
  rc=0
  second=$("$grab" "$producer" --frames 3 --buffers 4 2>&1) || rc=$?
  echo "$second"
  [ $rc -ne 0 ] || fail "$(basename "$producer"): a second program acquired on the channel the first acquires on"
  echo "$second" | grep -q 'another program is acquiring on its DMA channel' ||
    fail "$(basename "$producer"): the refusal does not say why"
  kill "$first"
  wait "$first" || true
  first=
  # The machine's cards live in the user's runtime folder, nowhere in the checkout.
  [ -d "$work/zt-emulator/machine/pcie_dma0" ] || fail "no machine in the runtime folder"
done
echo "PASS"
