#!/bin/sh
# ds_grab's edges: a grab of one frame still gives its shot and names the image format; shot
# settings ds_grab cannot take are refused with the forms it takes; a library that is no producer
# is refused with that reason.
# usage: ds_grab_cases_test.sh <ds_grab> <producer.cti> <scenario> <config dir> [<a library that is no producer>]
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }

# One frame, one shot.
mkdir "$work/one"
"$grab" "$producer" --frames 1 --shot Y1fY1f --save-dir "$work/one" >"$work/out.txt" || fail "--frames 1: exit status $?"
cat "$work/out.txt"
grep -q '^image: 4096x3072 Mono8$' "$work/out.txt" || fail "--frames 1: no image format"
[ "$(grep -c '^saved: ' "$work/out.txt")" -eq 1 ] || fail "--frames 1: not one shot reported"
[ "$(ls "$work/one" | wc -l)" -eq 1 ] || fail "--frames 1: not one file"

# Settings that are not a live shot setting: refused before anything is opened.
for bad in "" "Y1fY1f," "y1fy1f" "Y1xY1f" "Y1fY1parsec" "0,9" "Y99999999999999999999fY1f"; do
    rc=0
    "$grab" "$producer" --shot "$bad" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 2 ] || fail "--shot '$bad': exit status $rc"
    [ ! -s "$work/out.txt" ] || fail "--shot '$bad': grabbed"
    grep -q "^ds_grab: --shot $bad: a shot setting is \[YN\]<number><unit>\[YN\]<number><unit> with the units f, ms, s, min, h, d," \
        "$work/err.txt" || { cat "$work/err.txt"; fail "--shot '$bad': the forms are not said"; }
done
# A library that loads but is no producer.
if [ -n "${5:-}" ]; then
    rc=0
    "$grab" "$5" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
    [ "$rc" -eq 1 ] || fail "not a producer: exit status $rc"
    grep -q "^ds_grab: open cti \"$5\" failed: not a GenTL producer (it exports no GCInitLib)" "$work/err.txt" ||
        { cat "$work/err.txt"; fail "not a producer: the reason is not said"; }
fi
echo "ds_grab cases test passed"
