#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own: Xvfb picks a free display itself (-displayfd), so
# screen tests run side by side without racing for a display number as `xvfb-run -a` does.
# Takes xvfb-run's options: -a (accepted, always so) and -s "server arguments".
set -u
server_args=""
while [ $# -gt 0 ]; do
  case "$1" in
    -a) shift ;;
    -s) server_args=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-a] [-s 'server args'] command [args...]" >&2; exit 2; }

dir=$(mktemp -d) || exit 1
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
# -noreset: without it the server resets when its last client leaves, and a client connecting during
# that reset is refused (a test polling with xdotool while the program under test connects).
# shellcheck disable=SC2086 # the server arguments are words, as xvfb-run takes them
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# The server writes its display number once it accepts connections; EOF means it failed.
if ! read -r -t 60 number <"$dir/display" || [ -z "$number" ]; then
  echo "xvfb: the server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
unset XAUTHORITY
# Mesa's software renderer draws on one thread here: the screens are the same, and a test takes half
# the CPU (its worker threads spin for a window a test sees for a moment), which the tests run side
# by side on a small machine need. A caller's own setting stays.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
DISPLAY=":$number" "$@"
