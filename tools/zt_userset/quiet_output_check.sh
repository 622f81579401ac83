#!/bin/sh
# zt_userset prints its own lines only: the producer's console lines go to the tool's log, and reach
# it in UTF-8 (not in the console's code page). Arguments: <wine> <prefix> <zt_userset.exe> <cti>
# <folder to run in>; GENICAM_GENTL64_PATH and PCIE_DMA_EMULATION come from the test.
set -u
wine=$1 prefix=$2 exe=$3 cti=$4 dir=$5
fail() { echo "FAIL: $*"; exit 1; }
log=$(ls "$prefix"/drive_c/users/*/AppData/Local/zt_userset/zt_userset.log 2>/dev/null | head -1)
before=0
[ -n "$log" ] && before=$(wc -c <"$log")
cd "$dir" || exit 1
rm -f set.txt
env -u WINEPATH WINEPREFIX="$prefix" WINEDEBUG=-all "$wine" "$exe" "$cti" --interface 0 set.txt >out.txt 2>err.txt
rc=$?
cat out.txt err.txt
[ $rc -eq 0 ] || fail "zt_userset ended $rc"
[ -s err.txt ] && fail "zt_userset wrote on standard error"
# Its own lines: the save, the load and one line per entry.
if tr -d '\r' <out.txt | grep -v -e '^save set.txt: 0$' -e '^load set.txt: 0, [0-9]* entries$' -e '^  [A-Za-z0-9_]* = .*: 0$'; then
  fail "a line that is not zt_userset's own reached the terminal"
fi
log=$(ls "$prefix"/drive_c/users/*/AppData/Local/zt_userset/zt_userset.log 2>/dev/null | head -1)
[ -n "$log" ] || fail "no zt_userset.log"
tail -c +$((before + 1)) "$log" | grep -q '### 加载1张采集卡' || fail "the producer's card-count line is not in the log in UTF-8"
echo PASS
