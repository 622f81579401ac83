#!/bin/sh
# check_clcut.sh <xvfb-run> <driver> <producer file> <steps> <output folder> <scenario>
# The older viewer on a camera taller than the card's window: incomplete frames said beside the
# picture and of the saved pictures, which hold only the delivered lines (1920x1024 of 1920x1080);
# the user's pictures of the same names are kept, the new ones named 13_1.jpg and so on.
set -u
out=$5
files="$out/legacy-clcut-files"
rm -rf "$files"
PCIE_DMA_EMULATION=$6 "$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$out" >"$out/legacy-clcut.out" 2>&1 ||
  { echo "legacy-clcut: the driver failed"; cat "$out/legacy-clcut.out"; exit 1; }
dump="$out/legacy-clcut.txt"
grep '#incompleteInfo' "$dump" | grep -q 'holding 1024 of 1080 lines' ||
  { echo "legacy-clcut: incomplete frames not said beside the picture"; grep -i 'incomplete' "$dump"; exit 1; }
grep '#saveIncomplete' "$dump" | grep -q '"3 of 3 pictures hold only 1024 of 1080 lines' ||
  { echo "legacy-clcut: the saved pictures are not said to be incomplete"; grep -i 'incomplete' "$dump"; exit 1; }
grep -q 'saved 3 pictures; 3 of 3 pictures hold only 1024 of 1080 lines' "$out/legacy-clcut.out" ||
  { echo "legacy-clcut: the summary does not say it"; grep 'saved' "$out/legacy-clcut.out"; exit 1; }
new=$(ls "$files" | grep -c '_1\.jpg$')
[ "$new" -eq 3 ] || { echo "legacy-clcut: $new pictures under free names, not 3:"; ls "$files" | grep -v '^[0-9]*\.jpg$'; exit 1; }
# Every one of the user's 2000 pictures still holds its own words (one reader for all of them).
kept=$(awk 'FNR == 1 { n = FILENAME; sub(/.*\//, "", n); sub(/\.jpg$/, "", n); if ($0 == "the user'"'"'s " n) k++ }
            END { print k + 0 }' $(seq -f "$files/%g.jpg" 0 1999))
[ "$kept" -eq 2000 ] || { echo "legacy-clcut: $kept of the user's 2000 pictures kept"; exit 1; }
for f in "$files"/*_1.jpg; do
  size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$f")
  [ "$size" = "1920,1024" ] || { echo "legacy-clcut: $f is $size, not the delivered 1920,1024"; exit 1; }
done
echo "legacy-clcut: ok"
