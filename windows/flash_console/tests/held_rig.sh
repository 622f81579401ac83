# Sourced after console_side.sh by the checks that hold a burn inside its job: one emulated Camera
# Link card whose writes wait while the file "hold" exists (card_hold.sh), and the checks' words.
ZT_CARD_LOCK_DIR=$work/locks
PCIE_DMA_EMULATION=$work/rig.json
export ZT_CARD_LOCK_DIR PCIE_DMA_EMULATION
printf '%s\n' '{"store": "store", "cards": [{"type": 400, "serial": "ZJ2403-0003", "link_count": 2,' \
  '"faults": {"write_hold": "hold"}}]}' >rig.json
store=$work/store/pcie_dma0/firmware.bin
say_fail() {
  echo "FAIL: $*"
  fail=1
}
. "$repo/windows/flash_console/tests/card_hold.sh"
held_by() {  # pid: waits until the program's write waits at the hold; 1 when the program ended first
  until [ -e hold.waiting ]; do
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
}
whole_at() {  # what, offset, image
  cmp -s -i "0:$(($2))" -n "$(wc -c <"$3")" "$3" "$store" || say_fail "$1: the card does not hold the whole image"
}
has() {  # what, file, text
  tr -d '\r' <"$2" | grep -qF -- "$3" || { say_fail "$1: \"$3\" not in $2"; sed 's/^/  | /' "$2"; }
}
lacks() {  # what, file, text
  if tr -d '\r' <"$2" | grep -qF -- "$3"; then say_fail "$1: \"$3\" in $2"; sed 's/^/  | /' "$2"; fi
}
