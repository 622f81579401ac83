#!/usr/bin/env bash
# The terminal consoles on the emulated cards.
#   scripts/demo-console.sh fwflash             the firmware manager on emulator/scenarios/fwflash.json
#   scripts/demo-console.sh fwflash --capture   the same in tmux: programs the first entry, prints the screen
#   scripts/demo-console.sh cxp_probe           the CoaXPress diagnostic console on emulator/scenarios/cxp_probe.json
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
usage() {
  echo "usage: $0 fwflash [--capture] | cxp_probe" >&2
  exit 2
}
need() {
  [[ -x $bin/$1 ]] || { echo "$0: $bin/$1 is missing: run 'make build' first" >&2; exit 1; }
}

# Runs `$1` (a command line) in a private tmux server at 120x40, sends the keys in `$2`, waits until
# `$3` shows (sending the keys in `$4` between looks), prints the screen and ends the server.
capture() {
  local command=$1 keys=$2 until=$3 nudge=$4 sock="demo-console-$$" shown=""
  tmux -L "$sock" -f /dev/null new-session -d -x 120 -y 40 "$command"
  sleep 1.5
  # shellcheck disable=SC2086
  tmux -L "$sock" send-keys $keys
  for _ in $(seq 60); do
    sleep 0.5
    # shellcheck disable=SC2086
    [[ -n $nudge ]] && tmux -L "$sock" send-keys $nudge
    shown=$(tmux -L "$sock" capture-pane -p)
    [[ $shown == *"$until"* ]] && break
  done
  tmux -L "$sock" kill-server 2>/dev/null || true
  printf '%s\n' "$shown"
  [[ $shown == *"$until"* ]]
}

fwflash() {
  need fwflash
  export FWFLASH_FIRMWARE_ROOT=${FWFLASH_FIRMWARE_ROOT:-$PWD/console/firmware_manager/fixtures/firmware}
  if [[ ${1:-} != --capture ]]; then
    export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/fwflash.json}
    # The emulated cards' flash lives as long as the program: so do the notes of its jobs.
    FWFLASH_STATE_DIR=${FWFLASH_STATE_DIR:-$(mktemp -d)}
    export FWFLASH_STATE_DIR
    exec $bin/fwflash
  fi
  command -v tmux >/dev/null || { echo "$0: --capture needs tmux" >&2; exit 1; }
  # The scenario with a store in a temporary folder: the programmed image can be compared afterwards.
  demo_tmp=$(mktemp -d)
  trap 'rm -rf "$demo_tmp"' EXIT
  sed "0,/{/s||{\"store\": \"$demo_tmp/store\",|" emulator/scenarios/fwflash.json >"$demo_tmp/fwflash.json"
  # Arden, entry v1.0: focus past the info panel, the menus and the log to Config Boot and press it;
  # the log follows the job's lines by itself.
  capture "PCIE_DMA_EMULATION=$demo_tmp/fwflash.json FWFLASH_FIRMWARE_ROOT=$FWFLASH_FIRMWARE_ROOT FWFLASH_STATE_DIR=$demo_tmp $bin/fwflash" \
    "Right Right Right Right Right Right Enter" "* Success! Please poweroff and reboot!" ""
  local image=$FWFLASH_FIRMWARE_ROOT/arden/v1.0/_static/arden_tp1.bin
  if cmp -s -n "$(stat -c %s "$image")" "$image" "$demo_tmp/store/pcie_dma0/firmware.bin"; then
    echo "demo-console: the firmware area of card 0 holds $image"
  else
    echo "demo-console: the firmware area of card 0 does not hold $image" >&2
    exit 1
  fi
}

case ${1:-} in
  fwflash) shift; fwflash "$@" ;;
  cxp_probe)
    need cxp_probe
    export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/cxp_probe.json}
    exec $bin/cxp_probe
    ;;
  *) usage ;;
esac
