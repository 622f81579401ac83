#!/bin/sh
# flash_console_emu.exe under wine on the emulated Camera Link card (PCIE_DMA_EMULATION): the
# card table, a burn and an erase with their addresses, the refusals before any write (range,
# missing file, unknown card, partly read number), and a Versal upgrade failing on the card's
# identification word (-1 is 255). Then on the CoaXPress stand-in's scenario: the table of both
# families and a Versal upgrade on CoaXPress. Last, on cards that lose their power part-way
# through a burn, one of each family: status 255 and no success line.
#   flash_emu_wine_check.sh <repo> <flash_console_emu.exe> <work folder> <flash_console.json> <flash_faults.json>
set -eu
repo=$1 exe=$2 work=$3 cxp_scenario=$4 fault_scenario=$5
. "$(dirname "$0")/wine_expect.sh"
lacks() {  # text that must not appear in the last output
  if grep -qF -- "$1" out.unix; then
    echo "FAIL: \"$1\" in the output above"
    fail=1
  fi
}
head -c 5000 /dev/urandom >a.bin
head -c 2048 /dev/urandom >v.bin
printf '[Header]\r\nProductID = 400\r\nFpgaPart = Versal\r\nMultiBoot = no\r\n[Update]\r\nOffset = 0x40000\r\nFilePath = v.bin\r\n' >v.ini

expect 0 "CL 0        Vantix Juniper                                  ZJ2403 0003             v0." list
lacks "CL 1"
expect 0 "Burn Flash Address End 0x000136CD" burn -id ZJ2403 -file a.bin -addr 0x12345
expect 0 "Burn Flash Address Start 0x00012345" burn -id ZJ -file a.bin -addr 0x12345
expect 0 "Burn File Operation completed successfully!" burn -id ZJ2403 -file a.bin
expect 0 "Erase Flash Address End 0x00012000" erase -id ZJ2403 -addr 0x10000 -size 0x2000
expect 0 "Erase File Operation completed successfully!" erase -id ZJ2403 -addr 0x10000 -size 0x2000
expect 255 "lies beyond the firmware region end 0x00700000!" burn -id ZJ2403 -file a.bin -addr 0x6FF000
lacks "Programming"
expect 255 "Error Download File was not found!" burn -id ZJ2403 -file missing.bin
expect 255 "Device B417 was not found!" burn -id B417 -file a.bin
expect 255 "Unkonwn command was input!" erase -id ZJ2403 -addr 1M -size 0x10
expect 255 "Unkonwn command was input!" burn -id "" -file a.bin
expect 255 "Error Boot image identification Programming Failed!" upgrade -c CL -i 0 -ini v.ini
expect 255 "CL 1 was not found!" upgrade -c CL -i 1 -ini v.ini

PCIE_DMA_EMULATION=$cxp_scenario
export PCIE_DMA_EMULATION
expect 0 "Vantix Arden                    This app does not support this device, please use the dedicated app." list
for line in "CXP 1       Vantix Cedar                                    ZC2402 0002             v0.2.6" \
            "CXP 2       Vantix Elmira                                   ZE2404 0004             v0.3.1" \
            "CL 0        Vantix Juniper                                  ZJ2403 0003             v0.1.8"; do
  grep -qF -- "$line" out.unix || { echo "FAIL: \"$line\" not listed"; fail=1; }
done
lacks "CXP 0"
sed 's/400/388/' v.ini >c.ini
expect 0 "Boot image identification Programming Done." upgrade -c CXP -i 2 -ini c.ini
expect 0 "Burn File Operation completed successfully!" burn -id ZC2402 -file a.bin -addr 0x1000
expect 255 "Device ZA2401 was not found!" burn -id ZA2401 -file a.bin

PCIE_DMA_EMULATION=$fault_scenario
head -c 300000 /dev/urandom >big.bin
for id in ZP0001 ZP0004; do
  expect 255 "Programming Failed!" burn -id $id -file big.bin
  lacks "successfully"
  lacks "Programming 262144"  # power went in the second piece
done
exit $fail
