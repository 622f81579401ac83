#!/bin/sh
# read_only_shots.sh <xvfb-run> <viewer_shot> <steps folder> <out folder> <producer>
# Runs the viewer with a read-only disk on <out>/ro (a tmpfs mounted read-only in a mount namespace
# of its own), the images' folder there.
set -u
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5
rm -rf "$out"
mkdir -p "$out/ro" || exit 1
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o ro,size=64k tmpfs "$1" && shift && exec "$@"' sh "$out/ro" \
  "$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/read_only_shots.steps" --out "$out" --cti "$cti"
