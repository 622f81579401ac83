#!/bin/sh
# Shot names whose extension is written in capitals (or mixed case) save in the format it names,
# in whatever locale the test runs in: under tr_TR.UTF-8 the C library's tolower('I') stays 'I',
# which once made ".TIF", ".TIFF" and ".PIC" pass the check and then fail every shot. Each file
# is checked by its first bytes; ".MRD" is the raw dump, as ".mrd" is.
# usage: ds_grab_extensions_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
cd "$work"
echo "locale: ${LC_ALL:-unset}"
# One row: the extension, then the first bytes of such a file (as od prints them), or "raw".
for row in "TIF 49 49 2a 00" "TIFF 49 49 2a 00" "Tiff 49 49 2a 00" "PIC 23 3f" "PNG 89 50 4e 47" "JPG ff d8 ff" \
    "MRD raw"; do
    set -- $row
    ext=$1
    shift
    rm -rf shots
    mkdir shots
    rc=0
    "$grab" "$producer" --frames 1 --save-dir shots --file-name "y{seq}.$ext" >out.txt 2>err.txt || rc=$?
    [ "$rc" -eq 0 ] || { cat out.txt err.txt; fail ".$ext: exit status $rc"; }
    grep -q "^saved: shots/y0\.$ext\$" out.txt || { cat out.txt err.txt; fail ".$ext: not saved"; }
    [ "$(ls shots)" = "y0.$ext" ] || { ls shots; fail ".$ext: not the one file"; }
    for file in shots/*; do
        [ -s "$file" ] || fail "$file is empty"
        if [ "$1" != raw ]; then
            head=$(od -An -tx1 -N $# "$file" | tr -s ' ' | sed 's/^ //; s/ $//')
            [ "$head" = "$*" ] || fail "$file begins with $head, not $* (.$ext)"
        fi
    done
    echo "saved as .$ext: $(ls shots | tr '\n' ' ')"
done
echo "ds_grab extensions test passed"
