#!/bin/sh
# check_rofolder.sh <xvfb-run> <driver> <producer file> <steps> <output folder>
# The saver's folder is a read-only disk (a tmpfs mounted read-only in a mount namespace of the
# driver's own): the window says the folder takes nothing and why, and no file is written.
set -u
files="$5/legacy-rofolder-files"
rm -rf "$files"
mkdir -p "$files"
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o ro,size=64k tmpfs "$1" && shift && exec "$@"' sh "$files" \
  "$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5" || { echo "legacy-rofolder: the driver failed"; exit 1; }
dump="$5/legacy-rofolder.txt"
grep '#saveFailure' "$dump" | grep -qF "\"cannot write into the folder \"$files\": the file system is read-only\"" ||
  { echo "legacy-rofolder: the cause is not said in the window:"; grep 'cannot' "$dump"; exit 1; }
[ -z "$(ls -A "$files")" ] || { echo "legacy-rofolder: files were written"; exit 1; }
echo "legacy-rofolder: ok"
