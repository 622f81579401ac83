#!/bin/sh
# mounted_run.sh <xvfb-run> <viewer_shot> <steps file> <out folder> <producer> <tmpfs options>
# Runs the viewer with a small tmpfs (a full or read-only disk, by the mount options) on <out>/disk,
# in a mount namespace of its own; the steps reach it as $OUT/disk.
set -u
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5 options=$6
rm -rf "$out"
mkdir -p "$out/disk" || exit 1
. "$(dirname "$0")/../../../scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c 'mount -t tmpfs -o "$1" tmpfs "$2" && shift 2 && exec "$@"' sh "$options" "$out/disk" \
  "$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps" --out "$out" --cti "$cti"
