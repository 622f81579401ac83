#!/bin/sh
# flash_console_emu.exe under wine on the roads where a flash job once reported success without
# the image on the card, or could not be given its files:
#  - names in other languages: -file 固件.bin, -ini 固件.ini, an INI FilePath with ü; an INI with a
#    UTF-8 byte order mark and CR-only line ends;
#  - power lost in an upgrade's Update section, then the same upgrade with WriteOver = 0 on the
#    card powered again (one store, two scenarios): written again, the store equals the image;
#  - a Camera Link card whose flash reads one byte flipped: the burn ends with 255;
#  - two burns of one card at once, from two processes: the second is refused with words;
#  - an INI saved as UTF-16 (either byte order) is read, UTF-32 and unmarked UTF-16 refused by name;
#  - a file that grows while it is burned is refused in words.
#   flash_roads_wine_check.sh <repo> <flash_console_emu.exe> <work folder>
set -eu
repo=$1 exe=$2 work=$3
. "$(dirname "$0")/wine_expect.sh"
lacks() {  # text that must not appear in the last output
  if grep -qF -- "$1" out.unix; then
    echo "FAIL: \"$1\" in the output above"
    fail=1
  fi
}
holds() {  # store file, offset, file expected there
  if ! cmp -s -i "0:$(($2))" -n "$(wc -c <"$3")" "$3" "$1"; then
    echo "FAIL: $1 at $2 does not hold $3"
    fail=1
  fi
}
card_cxp='{"type": 386, "serial": "ZU0001-0001", "cameras": []'
card_cl='{"type": 400, "serial": "ZU0002-0002", "link_count": 2, "cameras": []'
printf '{"store": "store", "cards": [%s}, %s}]}\n' "$card_cxp" "$card_cl" >whole.json
power_loss=', "faults": {"power_loss": {"area": "firmware", "byte": 2297152}}'
printf '{"store": "store", "cards": [%s%s}, %s%s}]}\n' "$card_cxp" "$power_loss" "$card_cl" "$power_loss" >cut.json
PCIE_DMA_EMULATION=$work/whole.json
# The rig's own lock folder: the card locks of this run stay in it.
ZT_CARD_LOCK_DIR=$work
export PCIE_DMA_EMULATION ZT_CARD_LOCK_DIR

# Names in other languages, and an INI as Windows editors save it.
head -c 5000 /dev/urandom >固件.bin
expect 0 "Burn File Operation completed successfully!" burn -id ZU0002 -file 固件.bin -addr 0x10000
holds store/pcie_dma1/firmware.bin 0x10000 固件.bin
head -c 2048 /dev/urandom >für.bin
printf '\357\273\277[Header]\rProductID = 386\rFpgaPart = Xilinx\rMultiBoot = no\r[Update]\rOffset = 0x40000\rFilePath = für.bin\rBootJump = 0\rWatchDogTime = 0\r' >固件.ini
expect 0 "* Update section programming succeeded." upgrade -c CXP -i 0 -ini 固件.ini
holds store/pcie_dma0/firmware.bin 0x40000 für.bin
expect 255 "Load ini file 缺失.ini was error!" upgrade -c CXP -i 0 -ini 缺失.ini

# Notepad's "Unicode" and "Unicode big endian": UTF-16 with its byte order mark, both read; a
# UTF-32 file and UTF-16 without its mark are refused with the encoding named on standard error.
ini_text='[Header]\r\nProductID = 386\r\nFpgaPart = Xilinx\r\nMultiBoot = no\r\n[Update]\r\nOffset = 0x%s\r\nFilePath = für.bin\r\nBootJump = 0\r\nWatchDogTime = 0\r\n'
{ printf '\377\376'; printf "$ini_text" 50000 | iconv -f UTF-8 -t UTF-16LE; } >固件_le.ini
{ printf '\376\377'; printf "$ini_text" 60000 | iconv -f UTF-8 -t UTF-16BE; } >固件_be.ini
{ printf '\377\376\000\000'; printf "$ini_text" 70000 | iconv -f UTF-8 -t UTF-32LE; } >固件_32.ini
printf "$ini_text" 70000 | iconv -f UTF-8 -t UTF-16LE >固件_nomark.ini
expect 0 "* Update section programming succeeded." upgrade -c CXP -i 0 -ini 固件_le.ini
holds store/pcie_dma0/firmware.bin 0x50000 für.bin
expect 0 "* Update section programming succeeded." upgrade -c CXP -i 0 -ini 固件_be.ini
holds store/pcie_dma0/firmware.bin 0x60000 für.bin
for refused in "固件_32.ini:the file is UTF-32 (little-endian) text: save it as UTF-8 or UTF-16" \
  "固件_nomark.ini:the file holds a NUL byte at byte 2 (UTF-16 without its byte order mark?)"; do
  name=${refused%%:*} words=${refused#*:}
  expect 255 "Load ini file $name was error!" upgrade -c CXP -i 0 -ini "$name"
  if ! tr -d '\r' <err.txt | grep -qF -- "iniparser: $words"; then
    echo "FAIL: the refusal of $name does not name its encoding:"
    cat err.txt
    fail=1
  fi
done

# A Xilinx image with its multiboot packets at word 10, as the INI's BootJump and WatchDogTime
# patch it: words 9, 11 and 13.
head -c 300000 /dev/urandom >x.bin
i=0
while [ $i -lt 256 ]; do printf ' \000\000\000'; i=$((i + 1)); done | dd of=x.bin conv=notrunc 2>/dev/null
printf '\060\002\000\001' | dd of=x.bin bs=4 seek=10 conv=notrunc 2>/dev/null
printf '\060\000\200\001' | dd of=x.bin bs=4 seek=12 conv=notrunc 2>/dev/null
cp x.bin x_patched.bin
printf '\100\000\000\040' | dd of=x_patched.bin bs=4 seek=9 conv=notrunc 2>/dev/null
printf '\000\100\000\000' | dd of=x_patched.bin bs=4 seek=11 conv=notrunc 2>/dev/null
printf '\000\000\000\017' | dd of=x_patched.bin bs=4 seek=13 conv=notrunc 2>/dev/null
for family in CXP:386:0 CL:400:1; do
  word=${family%%:*} rest=${family#*:}
  type=${rest%%:*} index=${rest#*:}
  printf '[Header]\r\nProductID = %s\r\nFpgaPart = Xilinx\r\nMultiBoot = 0\r\n[Update]\r\nWriteOver = 0\r\nOffset = 0x200000\r\nFilePath = x.bin\r\nBootJump = 0x400000\r\nWatchDogTime = 0x20\r\n' "$type" >x.ini
  PCIE_DMA_EMULATION=$work/cut.json
  expect 255 "Error Update section programming failed!" upgrade -c $word -i 0 -ini x.ini
  PCIE_DMA_EMULATION=$work/whole.json
  expect 0 "Offset:0x200028 bootimage is incomplete, writing it again." upgrade -c $word -i 0 -ini x.ini
  holds store/pcie_dma$index/firmware.bin 0x200000 x_patched.bin
  expect 0 "Offset:0x200028 bootimage already exists, skip writing operation." upgrade -c $word -i 0 -ini x.ini
done

# One byte read back flipped on a Camera Link card.
printf '{"cards": [%s, "faults": {"readback_corrupt_at": {"firmware": [262151]}}}]}\n' "$card_cl" >flip.json
PCIE_DMA_EMULATION=$work/flip.json
expect 255 "Programming Failed!" burn -id ZU0002 -file x.bin
lacks "successfully"

# Two processes on one card: the first burn is held inside its first write (while the file "hold"
# exists, see the emulator's README) until the second has been refused.
printf '{"store": "slow", "cards": [%s, "faults": {"write_hold": "hold"}}]}\n' "$card_cxp" >slow.json
PCIE_DMA_EMULATION=$work/slow.json
trap 'rm -f "$work/hold"' EXIT
. "$(dirname "$0")/card_hold.sh"
hold
"$repo/scripts/winrun" "$exe" burn -id ZU0001 -file x.bin >first.txt 2>&1 &
first=$!
wait_held || { echo "FAIL: the first burn never began to write"; fail=1; }
expect 255 "Error device ZU0001 0001 is being written by another program, try again when it has ended!" \
  burn -id ZU0001 -file 固件.bin
lacks "Programming"
release
set +e
wait $first
status=$?
set -e
if [ $status != 0 ] || ! grep -q "Burn File Operation completed successfully!" first.txt; then
  echo "FAIL: the first burn ended with $status:"
  cat first.txt
  fail=1
fi
holds slow/pcie_dma0/firmware.bin 0 x.bin

# A file that grows while it is burned (a copy still in progress): while its first write is
# held, 5000 bytes are added. The burn ends with 255 and the change in words, never with its
# success line.
head -c 300000 /dev/urandom >growing.bin
hold
"$repo/scripts/winrun" "$exe" burn -id ZU0001 -file growing.bin >grow.txt 2>&1 &
burner=$!
wait_held || { echo "FAIL: the burn of the growing file never began to write"; fail=1; }
head -c 5000 /dev/urandom >>growing.bin
release
set +e
wait $burner
status=$?
set -e
tr -d '\r' <grow.txt >grow.unix
if [ $status != 255 ] || grep -q "successfully" grow.unix ||
  ! grep -qF "Error file growing.bin changed after it was read: it holds 305000 bytes now, 300000 were read!" grow.unix; then
  echo "FAIL: the burn of a growing file ended with $status:"
  cat grow.unix
  fail=1
else
  echo "ok: a file grown during its burn is refused"
fi
exit $fail
