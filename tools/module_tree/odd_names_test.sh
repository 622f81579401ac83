#!/bin/sh
# Names that would break module_tree's lines: a card named with "/", ".." and a line break, a camera
# model name with a line break and a tab. Every module and feature is one line; the card's id is one
# part of the module paths (its "/" escaped as %2F), and the camera's name is printed with \x0A and \x09.
# usage: odd_names_test.sh <module_tree> <producer.cti> <odd names scenario>
set -eu
tree=$1 producer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$3 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
"$tree" --features "$producer" >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt"; fail "exit status $?"; }
# Every line is a module (its path, from the root) or a feature under one (indented).
if grep -v -E '^(/| )' "$work/out.txt"; then fail "lines that belong to no module or feature"; fi
interface=$(grep -E '^  /.*  TLInterface  ' "$work/out.txt" | sed 's/^ *//; s/  TLInterface  .*//')
echo "interface path: $interface"
case "$interface" in
    "$producer/Up%2F..%2FDown"*) ;;
    *) fail "the card's id is not one part of the path: $interface" ;;
esac
[ "$(grep -c -F "$interface/" "$work/out.txt")" -gt 3 ] || fail "no modules below $interface"
grep -q -F '/remote_device  Device  "Line\x0ABreak\x09Cam"  initialized' "$work/out.txt" ||
    { grep remote_device "$work/out.txt"; fail "the camera's name is not printed on one line"; }
grep -q -F 'DeviceModelName  label  RO  Line\x0ABreak\x09Cam' "$work/out.txt" ||
    { grep DeviceModelName "$work/out.txt"; fail "the camera's model feature is not printed on one line"; }
echo "odd names test passed"
