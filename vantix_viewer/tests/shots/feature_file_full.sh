#!/bin/sh
# feature_file_full.sh <xvfb-run> <viewer_shot> <steps folder> <out folder> <producer>
# Runs the viewer with a one-page tmpfs on <out>/full, in a mount namespace of its own.
set -u
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5
rm -rf "$out"
mkdir -p "$out/full" || exit 1
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o size=4k tmpfs "$1" && shift && exec "$@"' sh "$out/full" \
  "$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/feature_file_full.steps" --out "$out" --cti "$cti"
