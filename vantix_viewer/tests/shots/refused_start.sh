#!/bin/sh
# A start refused because another program acquires on the stream's DMA channel: gentl_grab grabs on
# the first card's camera (a scenario with a store: one card for every process), then the viewer
# asks for the same stream, from the module list's thumbnail and from the stream page.
#   refused_start.sh <xvfb-run> <viewer_shot> <steps> <out folder> <producer> <gentl_grab> <scenario>
set -u
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5 grab=$6 scenario=$7
. "$(dirname "$0")/../../../scripts/hold-channel.sh"
hold_channel "$grab" "$cti" "$scenario" "$out"
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps" --out "$out" --cti "$cti"
