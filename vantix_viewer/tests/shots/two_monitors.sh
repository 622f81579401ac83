#!/bin/sh
# Runs a command on an X screen split into two monitors side by side, as two screens beside each
# other show it: 1024 x 768 at the left (where a window opens), 1920 x 1080 beside it.
#   two_monitors.sh <command> [args...]   (the X screen must be at least 2944 x 1080)
# The small monitor takes the X screen's one output: the output's own monitor (the whole X screen,
# a third screen over both) is then no more.
xrandr --setmonitor small 1024/270x768/203+0+0 screen >/dev/null &&
  xrandr --setmonitor big 1920/508x1080/286+1024+0 none >/dev/null ||
  { echo "two_monitors.sh: xrandr could not set the monitors" >&2; exit 1; }
exec "$@"
