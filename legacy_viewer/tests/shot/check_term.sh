#!/bin/sh
# check_term.sh <xvfb-run> <driver> <producer file> <steps> <output folder>
# The viewer ended by SIGTERM while saving: it says it finishes the picture being saved, ends by
# the signal, and leaves only whole JPEG files under their names, nothing beside them.
set -u
files="$5/legacy-term-files"
out=$("$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5")
status=$?
echo "$out" | grep -E 'ending on signal|saved|save:'
fail=0
[ "$status" -eq 143 ] || { echo "legacy-term: status $status, not the end by SIGTERM (143)"; fail=1; }
echo "$out" | grep -q 'ending on signal 15: the picture being saved is finished first' ||
  { echo "legacy-term: the end by the signal is not said"; fail=1; }
n=0
for f in "$files"/* "$files"/.[!.]*; do
  [ -e "$f" ] || continue
  case "$f" in
    *.jpg) ;;
    *) echo "legacy-term: left beside the pictures: $f"; fail=1; continue ;;
  esac
  n=$((n + 1))
  head=$(head -c 2 "$f" | od -An -tx1 | tr -d ' \n')
  tail=$(tail -c 2 "$f" | od -An -tx1 | tr -d ' \n')
  [ "$head$tail" = ffd8ffd9 ] || { echo "legacy-term: $f is cut ($head...$tail, $(wc -c <"$f") bytes)"; fail=1; }
done
[ "$n" -ge 1 ] || { echo "legacy-term: no picture written"; fail=1; }
[ "$fail" -eq 0 ] && echo "legacy-term: ok ($n whole pictures)"
exit "$fail"
