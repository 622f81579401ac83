#!/bin/sh
# check_rofolder.sh <xvfb-run> <driver> <producer file> <steps> <output folder> <name>
# The files of a shot <name> go to a folder on a read-only disk (a tmpfs mounted read-only in a
# mount namespace of the driver's own, <output folder>/<name>-files): the window says what failed
# and why, and no file is written.
#   legacy-rofolder: a save of pictures, the cause said under the folder field;
#   legacy-rocfg: "save configs", the producer's words said under the buttons.
set -u
name=$6
files="$5/$name-files"
rm -rf "$files"
mkdir -p "$files"
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o ro,size=64k tmpfs "$1" && shift && exec "$@"' sh "$files" \
  "$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5" >"$5/$name.out" 2>&1 ||
  { echo "$name: the driver failed"; cat "$5/$name.out"; exit 1; }
dump="$5/$name.txt"
case "$name" in
  legacy-rofolder)
    grep '#saveFailure' "$dump" | grep -qF "\"cannot write into the folder \"$files\": the file system is read-only\"" ||
      { echo "$name: the cause is not said in the window:"; grep 'cannot' "$dump"; exit 1; } ;;
  legacy-rocfg)
    grep '#cfgResult' "$dump" | grep -q 'read-only.*(saving the configuration of /tl/intf0/dev0: ' ||
      { echo "$name: the cause is not said in the window:"; grep '#cfgResult' "$dump"; exit 1; } ;;
esac
[ -z "$(ls -A "$files")" ] || { echo "$name: files were written"; exit 1; }
echo "$name: ok"
