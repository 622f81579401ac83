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
  legacy-stream)
    grep -q 'DsQuickItem' "$dump"
    grep -q '"4096x3072, Mono8"' "$dump" ;;
  legacy-save)
    # Three files named by distinct frame numbers (the saver takes the next newer frame; at 30 fps
    # of 4096x3072 frames the JPEG writer falls behind the camera, so they need not be consecutive).
    seqs=$(ls "$5/legacy-save-files" | sed -n 's/^\([0-9]*\)\.jpg$/\1/p' | sort -n)
    test "$(ls "$5/legacy-save-files" | wc -l)" -eq 3
    test "$(echo "$seqs" | sort -un | wc -l)" -eq 3
    for f in "$5"/legacy-save-files/*.jpg; do test -s "$f"; done ;;
esac
echo "$6: ok"
