#!/bin/sh
# A start refused because another program acquires on the stream's DMA channel: gentl_grab grabs on
# the first card's camera (a scenario with a store: one card for every process), then the viewer
# asks for the same stream, from the module list's thumbnail and from the stream page.
#   refused_start.sh <xvfb-run> <viewer_shot> <steps> <out folder> <producer> <gentl_grab> <scenario>
set -u
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5 grab=$6 scenario=$7
rm -rf "$out" && mkdir -p "$out/locks" || exit 1
sed '0,/{/s//{"store": "store",/' "$scenario" >"$out/stored.json" || exit 1
export PCIE_DMA_EMULATION="$out/stored.json" ZT_CARD_LOCK_DIR="$out/locks"
"$grab" "$cti" --frames 4000000000 >"$out/grab.out" 2>"$out/grab.err" &
grab_pid=$!
# TERM: a background job of a shell script ignores INT.
trap 'kill $grab_pid 2>/dev/null; wait $grab_pid 2>/dev/null' EXIT
# Until the grab has printed its third frame (or ended: then it says why).
until grep -q "^frame 3: " "$out/grab.out"; do
  if ! kill -0 "$grab_pid" 2>/dev/null; then
    echo "refused_start.sh: gentl_grab ended before grabbing:" >&2
    cat "$out/grab.err" >&2
    exit 1
  fi
  sleep 0.1
done
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps" --out "$out" --cti "$cti"
