#!/bin/sh
# One scenario file named four ways is one card with one store and one lock: its absolute path,
# a relative path, and a link to the file from another folder, the file in a folder named in
# Japanese. The flash console lists the card under each name, what a burn under one name programs
# is in the store beside the file (none is made beside the link), and while a burn under one name
# is inside its job a burn under another is refused in words and writes nothing.
# The flash console is the native flash_console_emu or flash_console_emu.exe under wine.
#   flash_spellings_check.sh <repo> <work folder> <flash console program>
# A flash console program that does not exist (a win lane not built) skips the check (77).
set -eu
repo=$1 work=$2 console=$3
. "$repo/windows/flash_console/tests/console_side.sh"
rig=$work/日本
mkdir -p "$rig" other
ZT_CARD_LOCK_DIR=$work/locks
export ZT_CARD_LOCK_DIR
printf '%s\n' '{"store": "store", "cards": [{"type": 400, "serial": "ZJ2403-0003", "link_count": 2,' \
  '"faults": {"write_hold": "hold"}}]}' >"$rig/rig.json"
ln -s ../日本/rig.json other/link.json
store=$rig/store/pcie_dma0/firmware.bin
say_fail() {
  echo "FAIL: $*"
  fail=1
}
# The console with the scenario under one of its names, in the folder that name is relative to.
as() {  # name, console arguments...
  name=$1
  shift
  case $name in
    absolute) PCIE_DMA_EMULATION=$rig/rig.json run_console "$@" ;;
    relative) (cd "$rig" && PCIE_DMA_EMULATION=rig.json run_console "$@") ;;
    link) (cd other && PCIE_DMA_EMULATION=link.json run_console "$@") ;;
  esac
}
. "$repo/windows/flash_console/tests/card_hold.sh"
held_by() {  # pid: waits until the program's write waits at the hold; 1 when the program ended first
  until [ -e "$rig/hold.waiting" ]; do
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
}
holds() {  # offset, file expected there
  cmp -s -i "0:$(($1))" -n "$(wc -c <"$2")" "$2" "$store" || say_fail "the card's store does not hold $2 at $1"
}

for name in absolute relative link; do
  set +e
  as $name list >list.txt 2>&1
  status=$?
  set -e
  tr -d '\r' <list.txt | grep -q "ZJ2403 0003" || { say_fail "$name: the card is not listed ($status)"; cat list.txt; }
  head -c 3000 /dev/urandom >"$work/$name.bin"
  set +e
  as $name burn -id ZJ2403 -file "$work/$name.bin" -addr 0x10000 >burn.txt 2>&1
  status=$?
  set -e
  [ "$status" = 0 ] || { say_fail "$name: the burn ended with $status"; cat burn.txt; }
  holds 0x10000 "$work/$name.bin"
done
[ ! -e other/store ] || say_fail "a second store was made beside the link"

# Each name holding the card while the next is refused.
for pair in "absolute link" "link relative" "relative absolute"; do
  set -- $pair
  first=$1 second=$2
  head -c 5000 /dev/urandom >"$work/first.bin"
  (cd "$rig" && hold)
  as "$first" burn -id ZJ2403 -file "$work/first.bin" -addr 0x20000 >first.txt 2>&1 &
  job=$!
  if ! held_by $job; then
    say_fail "$first: the burn ended before it came to a write"
    (cd "$rig" && release)
    wait $job || true
    cat first.txt
    continue
  fi
  head -c 3000 /dev/urandom >"$work/second.bin"
  set +e
  as "$second" burn -id ZJ2403 -file "$work/second.bin" -addr 0x30000 >second.txt 2>&1
  status=$?
  set -e
  tr -d '\r' <second.txt >second.unix
  grep -qF "Error device ZJ2403 0003 is being written by another program, try again when it has ended!" second.unix ||
    { say_fail "$second after $first: no refusal in words ($status)"; cat second.unix; }
  [ "$status" != 0 ] || say_fail "$second after $first: the refused burn ended with 0"
  (cd "$rig" && release)
  set +e
  wait $job
  status=$?
  set -e
  [ "$status" = 0 ] || { say_fail "$first: its burn ended with $status"; cat first.txt; }
  holds 0x20000 "$work/first.bin"
  if cmp -s -i "0:$((0x30000))" -n 3000 "$work/second.bin" "$store"; then say_fail "$second after $first: the refused burn wrote"; fi
  echo "done: $first first, $second refused"
done
[ $fail = 0 ] && echo "scenario spellings: ok"
exit $fail
