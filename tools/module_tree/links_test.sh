#!/bin/sh
# A producer named three ways (its path, a symbolic link, a hard link) is loaded once: the two
# other names are refused with the first path, and module_tree says so and exits 1.
# usage: links_test.sh <module_tree> <producer.cti> <folder on the producer's file system>
set -eu
tree=$1 producer=$2
work=$(mktemp -d "$3/links.XXXXXX")
trap 'rm -rf "$work"' EXIT
ln -s "$producer" "$work/symlink.cti"
ln "$producer" "$work/hardlink.cti"
export HOME="$work"
rc=0
"$tree" "$producer" "$work/symlink.cti" "$work/hardlink.cti" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || { echo "FAIL: exit status $rc"; exit 1; }
[ "$(grep -c 'TLSystem .* initialized$' "$work/out.txt")" -eq 1 ] || { echo "FAIL: not one system initialised"; exit 1; }
for name in symlink hardlink; do
    grep -q "^module_tree: $work/$name.cti: open cti \"$work/$name.cti\" refused: already loaded as $producer\$" \
        "$work/err.txt" || { echo "FAIL: $name.cti not refused with the first path"; exit 1; }
done
echo "links test passed"
