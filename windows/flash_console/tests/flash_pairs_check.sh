#!/bin/sh
# Two programs writing one emulated card at once, each pair in both orders: exactly one of them
# refuses in words and writes nothing, the other's image is whole in the card's store.
#  - fwflash (in tmux) and the flash console;
#  - the flash console given the scenario as an absolute path and as a relative one (through a
#    link to the rig's folder).
# The flash console is the native flash_console_emu or flash_console_emu.exe under wine
# (scripts/winrun); fwflash is always native: the two sides share the card's lock file.
#   flash_pairs_check.sh <repo> <fwflash> <work folder> <flash console program>
# A flash console program that does not exist (a win lane not built) skips the check (77).
set -eu
repo=$1 fwflash=$2 work=$3 console=$4
. "$repo/windows/flash_console/tests/console_side.sh"
started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }
say_fail() {
  echo "FAIL ($(elapsed)): $*"
  fail=1
}
# The rig's own lock folder: the card locks of this run stay in it.
ZT_CARD_LOCK_DIR=$work/locks
PCIE_DMA_EMULATION=$work/rig.json
export ZT_CARD_LOCK_DIR PCIE_DMA_EMULATION

# One card both programs know: a CoaXPress card of a type the flash console writes, with the
# firmware manager's stage-two catalogue. While the file "hold" exists every write of its areas
# waits, and the first to wait makes "hold.waiting": the first program is held inside its job for
# as long as the second takes to be refused (a cold wine start on a loaded machine among them).
printf '%s\n' '{"store": "store", "cards": [{"index": 0, "type": 386, "name": "Arden", "serial": "ZA2401-0001",' \
  '"device_id": 128, "stage1_version": 105, "boot_version": 7, "stage2_id": 2, "fw_dir": "arden",' \
  '"fw_prefix": "arden_", "stage2": {"name": "s2_mono", "prefix": "arden_"}, "faults": {"write_hold": "hold"}}]}' \
  >rig.json
ln -s "$work" link
image=$repo/console/firmware_manager/fixtures/firmware/arden/v1.0/_static/arden_tp1.bin
head -c 700000 /dev/urandom >burn.bin
store=$work/store/pcie_dma0/firmware.bin

wait_text() {  # file, text, what: waits up to 10 minutes for the text to appear in the file
  n=0
  until tr -d '\r' <"$1" 2>/dev/null | grep -qF -- "$2"; do
    n=$((n + 1))
    [ $n -lt 6000 ] || { say_fail "$3: \"$2\" never came"; cat "$1"; return 1; }
    sleep 0.1
  done
}
. "$(dirname "$0")/card_hold.sh"
holds() {  # offset, file expected there
  if ! cmp -s -i "0:$(($1))" -n "$(wc -c <"$2")" "$2" "$store"; then say_fail "the card does not hold $2 at $1"; fi
}

# fwflash in a tmux of its own, wide enough that no log line wraps.
tmux_socket=$work/tmux.sock
# On the way out, whatever happened: no program stays held, no fwflash stays on.
trap 'rm -f "$work/hold"; tmux -S "$tmux_socket" kill-server 2>/dev/null || true' EXIT
fw_screen=$work/fwflash.txt
fw_start() {
  tmux -S "$tmux_socket" -f /dev/null new-session -d -x 220 -y 50 \
    "cd '$repo/console/firmware_manager' && exec env PCIE_DMA_EMULATION='$work/rig.json' \
     FWFLASH_FIRMWARE_ROOT=fixtures/firmware HOME='$work' XDG_STATE_HOME='$work/state' '$fwflash'"
  fw_watch
}
fw_watch() {  # keeps the screen in a file, so wait_text reads it
  (while tmux -S "$tmux_socket" capture-pane -p >"$fw_screen.new" 2>/dev/null; do
    mv "$fw_screen.new" "$fw_screen"
    sleep 0.2
  done) &
  watcher=$!
}
fw_stop() {
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  rm -f "$fw_screen"
}
fw_config_boot() { tmux -S "$tmux_socket" send-keys Right Right Right Right Right Right Enter; }

console_expect_refusal() {  # what: the flash console's burn, refused while another program writes
  set +e
  run_console burn -id ZA2401 -file burn.bin -addr 0x100000 >second.txt 2>&1
  status=$?
  set -e
  tr -d '\r' <second.txt >second.unix
  cat second.unix
  refused=0
  grep -qF "Error device ZA2401 0001 is being written by another program, try again when it has ended!" second.unix ||
    { echo "FAIL ($(elapsed)): $1: no refusal in words"; refused=1; }
  [ "$status" = 255 ] || { echo "FAIL ($(elapsed)): $1: ended with $status, not 255"; refused=1; }
  if grep -q "Programming" second.unix; then echo "FAIL ($(elapsed)): $1: the refused burn wrote"; refused=1; fi
  return $refused
}

# 1. fwflash programs the card; the flash console is refused.
fw_start
wait_text "$fw_screen" "init done" "fwflash start"
hold
fw_config_boot
wait_held || { say_fail "fwflash's job: no write came"; false; }
console_expect_refusal "flash console after fwflash" || fail=1
release
wait_text "$fw_screen" "* Success! Please poweroff and reboot!" "fwflash's job" || true
fw_stop
holds 0 "$image"
echo "done ($(elapsed)): fwflash first"

# 2. The flash console programs the card; fwflash is refused and writes nothing.
before=$(head -c 200000 "$store" | cksum)
hold
run_console burn -id ZA2401 -file burn.bin -addr 0x100000 >first.txt 2>&1 &
first=$!
wait_held || { say_fail "the flash console's burn: no write came"; false; }
fw_start
wait_text "$fw_screen" "init done" "fwflash start"
fw_config_boot
wait_text "$fw_screen" "card 0: Arden, ZA2401-0001 is being programmed by another program; nothing written" \
  "fwflash's refusal"
release
set +e
wait $first
status=$?
set -e
[ "$status" = 0 ] && grep -qF "Burn File Operation completed successfully!" first.txt ||
  say_fail "the flash console ended with $status"
if grep -qF "Start Downloading" "$fw_screen"; then say_fail "the refused fwflash started programming"; fi
fw_stop
holds 0x100000 burn.bin
[ "$(head -c 200000 "$store" | cksum)" = "$before" ] || say_fail "the refused fwflash changed the card"
echo "done ($(elapsed)): flash console first"

# 3. and 4. Two flash consoles, one given the scenario by an absolute path, the other by a relative
# path through a link to the rig: one card, so the second is refused.
for order in absolute relative; do
  head -c 700000 /dev/urandom >burn.bin
  hold
  if [ $order = absolute ]; then
    PCIE_DMA_EMULATION=$work/rig.json run_console burn -id ZA2401 -file burn.bin -addr 0x100000 >first.txt 2>&1 &
  else
    (cd link && PCIE_DMA_EMULATION=rig.json run_console burn -id ZA2401 -file burn.bin -addr 0x100000) \
      >first.txt 2>&1 &
  fi
  first=$!
  wait_held || { say_fail "the $order flash console's burn: no write came"; false; }
  if [ $order = absolute ]; then
    (cd link && PCIE_DMA_EMULATION=rig.json console_expect_refusal "relative after absolute") || fail=1
  else
    PCIE_DMA_EMULATION=$work/rig.json console_expect_refusal "absolute after relative" || fail=1
  fi
  release
  set +e
  wait $first
  status=$?
  set -e
  [ "$status" = 0 ] || say_fail "the $order flash console ended with $status"
  holds 0x100000 burn.bin
  echo "done ($(elapsed)): $order first"
done
exit $fail
