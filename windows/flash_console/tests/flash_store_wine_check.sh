#!/bin/sh
# flash_console_emu.exe under wine on a scenario with a store folder: what one run programs is
# in the card's firmware.bin (the Camera Link card through its driver's SPI NOR, a CoaXPress
# card through the stand-in), with the rest of the erased sectors 0xFF, and the next run sees
# it (a second Versal upgrade finds its boot image and skips).
#   flash_store_wine_check.sh <repo> <flash_console_emu.exe> <work folder> <flash_console.json>
set -eu
repo=$1 exe=$2 work=$3 base=$4
. "$(dirname "$0")/wine_expect.sh"
{ echo '{'; echo '  "store": "store",'; tail -n +2 "$base"; } >scenario.json
PCIE_DMA_EMULATION=$work/scenario.json
export PCIE_DMA_EMULATION
head -c 5000 /dev/urandom >a.bin
head -c 2048 /dev/urandom >v.bin
printf '[Header]\r\nProductID = 388\r\nFpgaPart = Versal\r\nMultiBoot = no\r\n[Update]\r\nWriteOver = no\r\nOffset = 0x40000\r\nFilePath = v.bin\r\n' >c.ini
# In flash the image carries its identification word "XNLX" at byte 20.
cp v.bin v_marked.bin
printf XNLX | dd of=v_marked.bin bs=1 seek=20 conv=notrunc 2>/dev/null

holds() {  # store file, offset, file expected there
  if ! cmp -s -i "0:$(($2))" -n "$(wc -c <"$3")" "$3" "$1"; then
    echo "FAIL: $1 at $2 does not hold $3"
    fail=1
  fi
}
erased() {  # store file, offset, count
  left=$(dd if="$1" bs=1 skip="$(($2))" count="$(($3))" 2>/dev/null | tr -d '\377' | wc -c)
  [ "$left" = 0 ] || { echo "FAIL: $1 at $2: $left of $(($3)) bytes not erased"; fail=1; }
}

expect 0 "Burn File Operation completed successfully!" burn -id ZJ2403 -file a.bin -addr 0x12345
holds store/pcie_dma3/firmware.bin 0x12345 a.bin
erased store/pcie_dma3/firmware.bin 0x12000 0x345
erased store/pcie_dma3/firmware.bin 0x136CD 0x933
expect 0 "Burn File Operation completed successfully!" burn -id ZC2402 -file a.bin -addr 0x1000
holds store/pcie_dma1/firmware.bin 0x1000 a.bin
erased store/pcie_dma1/firmware.bin 0x2388 0xC78
expect 0 "Boot image identification Programming Done." upgrade -c CXP -i 2 -ini c.ini
holds store/pcie_dma2/firmware.bin 0x40000 v_marked.bin
expect 0 "Offset:0x40000 bootimage already exists, skip writing operation." upgrade -c CXP -i 2 -ini c.ini
# A later burn of the Camera Link card keeps the earlier one's bytes outside its sectors.
head -c 100 /dev/urandom >b.bin
expect 0 "Burn File Operation completed successfully!" burn -id ZJ2403 -file b.bin -addr 0x20000
holds store/pcie_dma3/firmware.bin 0x12345 a.bin
holds store/pcie_dma3/firmware.bin 0x20000 b.bin
exit $fail
