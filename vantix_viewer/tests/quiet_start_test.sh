#!/bin/sh
# A clean start of the viewer prints nothing on the terminal, even where the desktop's qtlogging.ini
# turns on the scene graph's and the rendering layer's messages.
# Arguments: <vantix_viewer> <display runner> <scenario> <config dir> <producer folder>
set -u
viewer=$1 display=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 GENICAM_GENTL64_PATH=$5
export HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/.config QT_QPA_PLATFORM=xcb
unset QT_LOGGING_RULES QSG_INFO
mkdir -p "$work/.config/QtProject"
printf '[Rules]\nqt.scenegraph.*=true\nqt.rhi.*=true\n' >"$work/.config/QtProject/qtlogging.ini"
fail() { echo "FAIL: $*"; exit 1; }
# The viewer says its own process id: the display runner ends when the viewer does.
"$display" -a sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/viewer.pid" "$viewer" >"$work/out" 2>"$work/err" &
runner=$!
log=$work/.local/state/vantix_viewer/vantixviewer.log
# The window is up and the producer's devices are in its module list.
tries=0
until [ -s "$work/viewer.pid" ] && grep -q 'insert device: .*device0' "$log" 2>/dev/null; do
  kill -0 "$runner" 2>/dev/null || fail "the viewer ended: $(cat "$work/err")"
  tries=$((tries + 1))
  [ $tries -lt 1800 ] || fail "the viewer listed no device"
  sleep 0.1
done
pid=$(cat "$work/viewer.pid")
kill "$pid"
wait "$runner"
pid=
if grep -q 'qt\.\(scenegraph\|rhi\)' "$work/err" "$work/out"; then
  grep -c 'qt\.\(scenegraph\|rhi\)' "$work/err"
  head -5 "$work/err"
  fail "the scene graph's messages reached the terminal"
fi
cat "$work/out" "$work/err"
echo PASS
