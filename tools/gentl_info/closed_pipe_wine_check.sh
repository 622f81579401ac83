#!/bin/sh
# Under wine, output to a pipe whose reader is gone is said as natively ("Broken pipe"), not as the
# runtime's "Invalid argument". Arguments: <winrun> <gentl_info.exe> <producer.cti>; the scenario
# and the producer's path come from the test's environment.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USERPROFILE="$work"
# A pipe with no reader: opened both ways, the write end kept, the read end closed.
mkfifo "$work/pipe"
exec 4<>"$work/pipe"
exec 5>"$work/pipe"
exec 4<&-
rc=0
"$1" "$2" "$3" >&5 2>"$work/err" || rc=$?
exec 5>&-
cat "$work/err"
[ $rc -eq 1 ] || { echo "FAIL: ended $rc, not 1"; exit 1; }
tr -d '\r' <"$work/err" | grep -q '^gentl_info: cannot write the output: Broken pipe$' ||
  { echo "FAIL: the closed pipe is not said as such"; exit 1; }
echo PASS
