#!/bin/sh
# The viewer started under one controls style and then under another, with one folder of compiled
# QML (QML_DISK_CACHE_PATH) as a user's runs share it: both windows come up and quit cleanly.
# Universal then Dense crashed Qt 6.4 in the second start when compiled units were shared.
# style_switch.sh <xvfb-run> <viewer_shot> <steps> <out folder> <producer>
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5
rm -rf "$out"
export QML_DISK_CACHE_PATH="$out/qmlcache"
for style in Universal Dense; do
  QT_QUICK_CONTROLS_STYLE=$style "$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps" \
    --out "$out/$style" --cti "$cti" || { echo "the viewer under $style after the one before failed"; exit 1; }
done
