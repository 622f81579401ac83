#!/usr/bin/env bash
# Runs the top README's "Things to try" commands as written, from a folder that holds only what they
# read (the build's programs, the emulator's scenarios and camera description), so a command the
# README shows keeps working on a fresh checkout. Arguments: <source folder> <build folder>.
# Commands that open a window or a terminal screen until the user closes it, or that need files of
# the user's own, are named and passed over; every other one must end 0.
set -u
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build" "$work/emulator" "$work/windows/vport_util/tests" "$work/home"
for d in bin lib cfg; do ln -s "$build/$d" "$work/build/$d"; done
cp -r "$src/emulator/scenarios" "$src/emulator/cl" "$work/emulator/"
cp "$src/windows/vport_util/tests/two_cards.json" "$work/windows/vport_util/tests/"
export HOME=$work/home XDG_RUNTIME_DIR=$work/home ZT_CARD_LOCK_DIR=$work/home
# `xvfb-run -a` as written, on a display server of its own: tests run side by side, and xvfb-run's
# -a races them for a display number.
mkdir -p "$work/shim"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$src/scripts/xvfb-own-display.sh" >"$work/shim/xvfb-run"
chmod +x "$work/shim/xvfb-run"
export PATH=$work/shim:$PATH

# The block's entries: a command with its continuation lines, one per NUL-ended record; lines that
# only carry on a comment are dropped.
entries=$(awk '
  /^Things to try on the emulated cards/ { want = 1; next }
  want && /^```/ { if (inside) exit; inside = 1; next }
  !inside { next }
  /^[ \t]+#/ { next }
  { entry = entry $0 "\n"; if ($0 !~ /\\[ \t]*$/ && $0 !~ /\\[ \t]+#/) { printf "%s%c", entry, 0; entry = "" } }
' "$src/README.md" | tr '\0' '\036')
[ -n "$entries" ] || { echo "FAIL: no \"Things to try\" block in the README"; exit 1; }

passed_over() {
  case $1 in
    *"build/bin/stream_view build/lib"*) [[ $1 != *--screenshot* ]] ;;   # a window until closed
    *vantix_viewer_cxp* | *vport_util_preview* | *tui_gallery*) true ;;   # a window, a terminal screen
    *demo-console.sh*) true ;;                                             # a console in the terminal
    *mp4_mux* | *mp4_repair*) true ;;                                      # the user's own recordings
    *) false ;;
  esac
}

cd "$work" || exit 1
failed=0 ran=0
IFS=$'\036'
for entry in $entries; do
  entry=${entry#$'\n'}
  [ -n "${entry//[$' \n']/}" ] || continue
  first=${entry%%$'\n'*}
  if passed_over "$entry"; then
    echo "passed over: $first"
    continue
  fi
  if [[ $entry == export* ]]; then
    eval "$entry"
    continue
  fi
  ran=$((ran + 1))
  if out=$(bash -c "$entry" 2>&1 </dev/null); then
    echo "ok: $first"
  else
    echo "FAIL: $first"
    echo "$out" | tail -20
    failed=1
  fi
done
[ $ran -ge 15 ] || { echo "FAIL: only $ran commands found"; exit 1; }
for f in frame.png small.png cl.png values.json clip.mpg shot.png out/000000.png; do
  [ -s "$f" ] || { echo "FAIL: the README's commands made no $f"; failed=1; }
done
[ $failed -eq 0 ] && echo PASS
exit $failed
