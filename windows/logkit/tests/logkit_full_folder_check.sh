#!/bin/sh
# A log folder that takes no more bytes (a full disk; here a file size limit): the program goes
# on, says once on standard error that its log cannot be written, and its file ends with the last
# whole line, never a cut one. Both the writer thread of 1.3 and the caller's writes of 1.2.
#   logkit_full_folder_check.sh <repo> <logkit_exit_child.exe> <work folder>
set -eu
repo=$1 child=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The limit must not reach the wine server: one started here, without it, serves the children.
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
fail=0
for dll in logkit_1_2_x64.dll logkit_1_3_x64.dll; do
  mkdir "$dll.logs"
  set +e
  # 100 blocks of 512 bytes; the signal ignored, so a write past the limit fails as on a full disk.
  (trap '' XFSZ; ulimit -f 100; exec "$repo/scripts/winrun" "$child" "$dll" "$dll.logs" 3000) >out.txt 2>err.txt
  status=$?
  set -e
  files=$(ls "$dll.logs" | grep -e '-gentl\.log$')
  file=$dll.logs/$files
  said=$(grep -c "^logkit: the log file .*-gentl.log cannot be written (.*); log lines are being lost" err.txt || true)
  size=$(wc -c <"$file")
  # Whole lines only: a time stamp, the text, CR LF, and the file ends at a line end.
  broken=$(tr -d '\r' <"$file" | grep -cvE '^([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} exit [0-9]+|\*+Log open: V1\.3\.1 \*+|\[Limit\]: Log size=100MB, Log Number=[0-9]+|\[ERROR\]\[LOG SYSTEM\] Number more than 10000! Logs are being dropped\.)$' || true)
  last=$(tail -c 2 "$file" | od -An -c | tr -d ' ')
  if [ $status != 0 ] || [ "$said" != 1 ] || [ "$broken" != 0 ] || [ "$last" != '\r\n' ] || [ "$size" -ge 51200 ] ||
    [ "$(wc -l <"$file")" -lt 100 ]; then
    echo "FAIL: $dll in a full folder: status $status, said $said times, $broken broken lines, ends with '$last', $size bytes"
    cat err.txt
    tail -c 300 "$file" | od -c | tail -5
    fail=1
  else
    printf 'ok: %s: %s whole lines (%s bytes), then once: %s\n' "$dll" "$(wc -l <"$file")" "$size" "$(cat err.txt)"
  fi
done
exit $fail
