#!/bin/sh
# check_shot.sh <xvfb-run> <driver> <producer file> <steps> <screens folder> <name>
# Runs the driver and checks what the item tree of the shot holds: the title, a module tree with
# rows, a feature view with editors.
set -e
if [ "$6" = legacy-firstsave ]; then
  # A fresh account: a home of its own without a Pictures folder.
  HOME="$5/legacy-firstsave-home"
  rm -rf "$HOME"
  mkdir -p "$HOME"
  export HOME
fi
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
    # Three files named by three different frame numbers. They are consecutive only while the
    # saver keeps up with the stream (a 4096x3072 JPEG on a loaded machine may take longer than
    # 32 buffers last); taking the next frame after the one written is the buffer manager's test.
    seqs=$(ls "$5/legacy-save-files" | sed -n 's/^\([0-9]*\)\.jpg$/\1/p' | sort -n)
    test "$(ls "$5/legacy-save-files" | wc -l)" -eq 3
    test "$(echo "$seqs" | sort -un | wc -l)" -eq 3 || { echo "legacy-save: frame numbers:" $seqs; exit 1; }
    echo "$out" | grep -q 'saved 3 pictures' || { echo "legacy-save: no summary of 3 pictures"; exit 1; }
    for f in "$5"/legacy-save-files/*.jpg; do test -s "$f"; done ;;
  legacy-remove)
    # The removed device's stream went (its items logged once per notice), the one read again shows.
    echo "$out" | grep -q 'remove device: /tl/intf0/dev0/ds0'
    grep -q 'DsQuickItem' "$dump"
    grep -q '"4096x3072, Mono8"' "$dump" ;;
  legacy-cl)
    # Streaming in Mono8 (given by the producer as its PFNC number), every module row named.
    grep -q 'DsQuickItem' "$dump"
    grep -Eq '"[0-9]+x[0-9]+, Mono8"' "$dump"
    # One named label per row of the module tree.
    awk '/#devsView/{v=1} /#xmlCfg/{v=0} v && /TreeViewDelegate/{n++} v && /Label_.*"/{l++}
         END{exit !(n > 0 && n == l)}' "$dump" || { echo "legacy-cl: a module row without a name"; exit 1; } ;;
  legacy-firstsave)
    # The first save made the Pictures folder and wrote its two files; the refused folder is said
    # in the window, under the folder field.
    test "$(ls "$HOME/Pictures" | grep -c '\.jpg$')" -eq 2
    grep -q 'Label.*"cannot create the folder .*legacy-firstsave-plain/pictures.*": Not a directory"' "$dump" \
      || { echo "legacy-firstsave: the refused folder is not said in the window"; exit 1; } ;;
  legacy-quit)
    # Ended while capturing and saving: status 0 (above), files written, the end within 10 s.
    test -n "$(ls "$5/legacy-quit-files")"
    ms=$(echo "$out" | sed -n 's/^quit took \([0-9]*\) ms$/\1/p')
    test -n "$ms" && test "$ms" -lt 10000 ;;
esac
echo "$6: ok"
