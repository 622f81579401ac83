#!/bin/sh
# gentl_grab.exe under wine on the Windows Camera Link producer treats CLPixelFormat, an integer
# shown in hexadecimal, as the Linux build does on its producers: it reads 0x1080001, takes 0x text
# as hexadecimal and decimal text as its decimal value (17301505 is Mono8, never 0x17301505), and a
# bad text is refused in words before anything is written. Arguments: <winrun> <gentl_grab.exe>
# <producer.cti>; the scenario and the producer's path come from the test's environment.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USERPROFILE="$work"
fail=0
# value | exit code | the second --get's value ("" none) | image line ("" none) | standard error
while IFS='|' read -r value code shown image err; do
  rc=0
  "$1" "$2" "$3" --frames 2 --module device --get CLPixelFormat --set "CLPixelFormat=$value" \
    --get CLPixelFormat >"$work/out.raw" 2>"$work/err.raw" || rc=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  tr -d '\r' <"$work/err.raw" | grep -v '^GenTL producer: ' >"$work/err"
  gets=$(sed -n 's/^CLPixelFormat = //p' "$work/out" | tr '\n' ' ')
  want="0x1080001 ${shown:+$shown }"
  got_image=$(sed -n 's/^image: \([^ ]* [^ ]*\).*/\1/p' "$work/out")
  bad=""
  [ "$rc" = "$code" ] || bad="$bad exit $rc, not $code;"
  [ "$gets" = "$want" ] || bad="$bad CLPixelFormat read '$gets', not '$want';"
  [ "$got_image" = "$image" ] || bad="$bad image '$got_image', not '$image';"
  if [ -z "$err" ]; then
    [ ! -s "$work/err" ] || bad="$bad standard error not empty;"
  else
    grep -qF "gentl_grab: $err" "$work/err" || bad="$bad standard error lacks '$err';"
  fi
  if [ -n "$bad" ]; then
    echo "FAIL: --set CLPixelFormat=$value:$bad"
    cat "$work/out" "$work/err"
    fail=1
  else
    echo "ok: --set CLPixelFormat=$value"
  fi
done <<'ROWS'
0x01080001|0|0x1080001|1920x1080 Mono8|
0X1080001|0|0x1080001|1920x1080 Mono8|
17301505|0|0x1080001|1920x1080 Mono8|
0x01100003|0|0x1100003|1920x1080 Mono10|
1100003|1|0x10c8e3||payload size failed
0x0108000G|1|||cannot set CLPixelFormat to 0x0108000G: bad value, not a decimal or 0x hexadecimal integer (range 0 to 4294967295)
abc|1|||cannot set CLPixelFormat to abc: bad value, not a decimal or 0x hexadecimal integer (range 0 to 4294967295)
ROWS
[ $fail = 0 ] && echo PASS
exit $fail
