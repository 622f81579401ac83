#!/bin/sh
# An input is burned only when it holds still, and only as it was read: an image still being copied
# (growing, or paused while the copy holds it open) is refused in words and nothing is written; one
# written in bursts is waited for or refused, never burned as a prefix said to be complete; an INI
# changed while the upgrade runs stops it before its next write.
#   flash_inputs_check.sh <repo> <work folder> <flash console program>
set -eu
repo=$1 work=$2 console=$3
. "$repo/windows/flash_console/tests/console_side.sh"
. "$repo/windows/flash_console/tests/held_rig.sh"
snap() { cp "$store" before.bin; }  # the card's bytes before a case
untouched_at() {  # what, offset, size: the card's bytes there are those before the case
  cmp -s -i "$(($2)):$(($2))" -n "$(($3))" before.bin "$store" || say_fail "$1: something was written at $2"
}
grown_to() {  # file, size: waits until the file holds that many bytes
  until [ -e "$1" ] && [ "$(wc -c <"$1")" -ge "$2" ]; do sleep 0.1; done
}
run_console list >/dev/null  # the card's store exists from here on

# A burn of an image whose copy (the background job $writer, ended by the file "done") still holds
# it open: refused in words, nothing written.
refused_while_copied() {  # what, image, bytes it holds before the burn starts
  snap
  grown_to "$2" "$3"
  status=0
  run_console burn -id ZJ2403 -file "$2" -addr 0x100000 >out.txt 2>&1 || status=$?
  : >done
  wait $writer
  rm -f done
  [ $status -ne 0 ] || say_fail "$1: status 0"
  has "$1" out.txt "is open for writing in another program"
  lacks "$1" out.txt "completed successfully"
  untouched_at "$1" 0x100000 0x100000
}

# Still growing: a copy that keeps writing while the burn starts.
(
  until [ -e done ]; do
    head -c 50000 /dev/urandom
    sleep 0.1
  done
) >growing.bin &
writer=$!
refused_while_copied "growing image" growing.bin 100000

# Paused: half the image, then the copy waits (holding the file open) while the burn starts.
(
  head -c 500000 /dev/urandom
  until [ -e done ]; do sleep 0.1; done
  head -c 500000 /dev/urandom
) >paused.bin &
writer=$!
refused_while_copied "paused copy" paused.bin 500000

# In bursts, each its own open and close (as some copy tools write): the burn either waits for the
# last burst and burns the whole file, or says the file changed (or, met during a burst, that it is
# open for writing); never a prefix said to be burned.
(
  for i in 1 2 3 4 5 6 7 8; do
    head -c 100000 /dev/urandom >>bursts.bin
    sleep 0.3
  done
) &
writer=$!
grown_to bursts.bin 100000
status=0
run_console burn -id ZJ2403 -file bursts.bin -addr 0x300000 >out.txt 2>&1 || status=$?
wait $writer
if [ $status -eq 0 ]; then
  has "bursts" out.txt "completed successfully"
  cmp -s -i 0:$((0x300000)) -n 800000 bursts.bin "$store" || say_fail "bursts: said burned, the card does not hold the file"
elif ! tr -d '\r' <out.txt | grep -qE "changed after it was read|is still changing|is open for writing in another program"; then
  say_fail "bursts: refused without saying the file changed"
  sed 's/^/  | /' out.txt
fi

snap
# An INI completed while the upgrade writes its first section: the second is not written with the
# values read before.
head -c 300000 /dev/urandom >golden.bin
head -c 300000 /dev/urandom >update.bin
ini() {  # the update section's offset
  printf '[Header]\nProductID = 400\nFpgaPart = Xilinx\nMultiBoot = yes\n'
  printf '[Golden]\nOffset = 0x400000\nFilePath = golden.bin\nBootJump = 0\nWatchDogTime = 0\n'
  printf '[Update]\nOffset = %s\nFilePath = update.bin\nBootJump = 0\nWatchDogTime = 0\n' "$1"
}
ini 0x500000 >u.ini
hold
status=0
run_console upgrade -c CL -i 0 -ini u.ini >out.txt 2>&1 &
upgrade=$!
wait_held || say_fail "changed INI: the upgrade never reached its first write"
ini 0x600000 >u.ini
release
wait $upgrade || status=$?
[ $status -ne 0 ] || say_fail "changed INI: status 0"
has "changed INI" out.txt "changed after it was read"
lacks "changed INI" out.txt "Update section programming succeeded"
untouched_at "changed INI" 0x500000 300000
untouched_at "changed INI" 0x600000 300000

# The scenario of the emulated machine itself: unset, empty, missing, an empty file, broken JSON, no
# card. Each says so and ends with status 1; none prints an empty table as if the machine had no card.
: >empty.json
printf '{"cards": [\n' >broken.json
printf '{"cards": []}\n' >none.json
for case in "unset|PCIE_DMA_EMULATION is not set" "|PCIE_DMA_EMULATION is empty" \
  "missing.json|missing.json: cannot be read" "empty.json|empty.json: not valid JSON" \
  "broken.json|broken.json: not valid JSON" "none.json|none.json holds no card"; do
  value=${case%%|*} said=${case#*|}
  status=0
  if [ "$value" = unset ]; then
    (unset PCIE_DMA_EMULATION && run_console list) >out.txt 2>err.txt || status=$?
  else
    PCIE_DMA_EMULATION=$value run_console list >out.txt 2>err.txt || status=$?
  fi
  [ $status -eq 1 ] || say_fail "scenario '$value': status $status, not 1"
  has "scenario '$value'" err.txt "$said"
  lacks "scenario '$value'" out.txt "Product Name"
  [ "$(grep -c . err.txt)" -eq 1 ] || { say_fail "scenario '$value': not one line of words"; sed 's/^/  | /' err.txt; }
done

[ $fail -eq 0 ] && echo "all flash input checks passed"
exit $fail
