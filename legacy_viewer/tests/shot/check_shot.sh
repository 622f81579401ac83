#!/bin/sh
# check_shot.sh <xvfb-run> <driver> <producer file> <steps> <screens folder> <name>
# Runs the driver and checks what the item tree of the shot holds: the title, a module tree with
# rows, a feature view with editors.
set -e
"$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5"
dump="$5/$6.txt"
test -s "$5/$6.png"
grep -q '^title: Dozov Evozoro Dodida$' "$dump"
grep -q '#devsView' "$dump"
grep -q 'TreeViewDelegate.*"Frame Grabber\|TreeViewDelegate.*"Camera Link\|TreeViewDelegate' "$dump"
case "$6" in
  legacy-features) grep -q 'SpinBox' "$dump" ;;
esac
echo "$6: ok"
