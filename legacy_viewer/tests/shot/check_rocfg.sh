#!/bin/sh
# check_rocfg.sh <xvfb-run> <driver> <producer file> <steps> <output folder>
# "save configs" into a folder on a read-only disk (a tmpfs mounted read-only in a mount namespace
# of the driver's own): the window says it failed and why, in the producer's words; no file.
set -u
files="$5/legacy-rocfg-files"
rm -rf "$files"
mkdir -p "$files"
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o ro,size=64k tmpfs "$1" && shift && exec "$@"' sh "$files" \
  "$1" -a -s "-screen 0 1280x800x24" "$2" "$3" "$4" "$5" >"$5/legacy-rocfg.out" 2>&1 ||
  { echo "legacy-rocfg: the driver failed"; cat "$5/legacy-rocfg.out"; exit 1; }
dump="$5/legacy-rocfg.txt"
grep '#cfgResult' "$dump" | grep -q 'read-only.*(saving the configuration of /tl/intf0/dev0: ' ||
  { echo "legacy-rocfg: the cause is not said in the window:"; grep '#cfgResult' "$dump"; exit 1; }
[ -z "$(ls -A "$files")" ] || { echo "legacy-rocfg: files were written"; exit 1; }
echo "legacy-rocfg: ok"
