#!/bin/sh
# A save zt_userset cannot make is said once, in words on standard error, and nothing else is
# printed: a set file in a folder that does not exist. Arguments: <wine> <prefix> <zt_userset.exe>
# <cti> <folder to run in>; GENICAM_GENTL64_PATH and PCIE_DMA_EMULATION come from the test.
set -u
wine=$1 prefix=$2 exe=$3 cti=$4 dir=$5
fail() { echo "FAIL: $*"; exit 1; }
cd "$dir" || exit 1
rm -rf nodir
env -u WINEPATH WINEPREFIX="$prefix" WINEDEBUG=-all "$wine" "$exe" "$cti" --interface 0 nodir/set.txt >out.txt 2>err.txt
rc=$?
cat out.txt err.txt
[ $rc -eq 1 ] || fail "zt_userset ended $rc"
[ -s out.txt ] && fail "zt_userset printed on standard output beside its refusal"
[ "$(tr -d '\r' <err.txt | wc -l)" -eq 1 ] || fail "the refusal is not one line"
tr -d '\r' <err.txt | grep -q '^zt_userset: nodir/set\.txt was not saved: -1010 GC_ERR_IO (user set nodir/set\.txt cannot be written: its folder does not exist (nodir))' ||
  fail "the refusal does not say why"
[ -e nodir ] && fail "a folder was made"
echo PASS
