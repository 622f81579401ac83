#!/bin/sh
# check_shot.sh <xvfb-run> <driver> <producer file> <steps> <screens folder> <name>
# Runs the driver and checks what the item tree of the shot holds: the title, a module tree with
# rows, a feature view with editors.
set -e
out=$("$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5")
echo "$out"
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
  legacy-quit)
    # Ended while capturing and saving: status 0 (above), files written, the end within 10 s.
    test -n "$(ls "$5/legacy-quit-files")"
    ms=$(echo "$out" | sed -n 's/^quit took \([0-9]*\) ms$/\1/p')
    test -n "$ms" && test "$ms" -lt 10000 ;;
esac
echo "$6: ok"
