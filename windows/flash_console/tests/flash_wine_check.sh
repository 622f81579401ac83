#!/bin/sh
# flash_console.exe under wine without cards: the empty card table, the help, refusals and
# their status (-1 is 255), and a factory image written in the current folder (twice: the
# second run replaces the first file).
#   flash_wine_check.sh <repo> <flash_console.exe> <work folder>
set -eu
repo=$1 exe=$2 work=$3
. "$(dirname "$0")/wine_expect.sh"
expect 0 "Type/Idx    Product Name" list
expect 0 "App version is v1.0.0" -v
expect 255 "Unkonwn command was input!" bogus
expect 255 "Unkonwn command was input!" burn -id "" -file x.bin
expect 255 "Device B417 was not found!" burn -id B417 -file x.bin
expect 255 "CL 0 was not found!" upgrade -c CL -i 0 -ini x.ini

head -c 4096 /dev/urandom >golden.bin
head -c 2048 /dev/urandom >update.bin
printf '[Header]\r\nFpgaPart = Versal\r\n[Golden]\r\nOffset = 0\r\nFilePath = golden.bin\r\n[Update]\r\nOffset = 0x2000\r\nFilePath = update.bin\r\n' >f.ini
{ cat golden.bin; head -c 4096 /dev/zero | tr '\0' '\377'; cat update.bin; } >expected.bin
for run in 1 2; do
  expect 0 "* Factory bin file generation success." factory -ini f.ini
  if ! cmp -s factoryBin.bin expected.bin; then
    echo "FAIL: factoryBin.bin of run $run differs"
    fail=1
  fi
done
[ ! -e factoryBin.bin.tmp ] || { echo "FAIL: temporary file left"; fail=1; }
exit $fail
