#!/bin/sh
# Ctrl-C or a TERM ends the viewer as its Exit does: status 0, the producers closed, the settings
# written, the log ending with the shutdown records. (TERM here: a shell's background job ignores
# Ctrl-C, and the viewer leaves an ignored signal ignored.)
viewer=$1 cti_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/state/vantix_viewer/vantixviewer.log"
HOME="$work" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" GENICAM_GENTL64_PATH="$cti_dir" \
  QT_QPA_PLATFORM=offscreen "$viewer" > "$work/stderr" 2>&1 &
pid=$!
# The window is up and the producer's tree read: then the signal.
i=0
until grep -q "insert device: .*stream0" "$log" 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 600 ] && { echo "the viewer did not come up"; kill -KILL $pid; cat "$work/stderr"; exit 1; }
  sleep 0.1
done
kill -TERM $pid
wait $pid
status=$?
fail=0
[ $status = 0 ] || { echo "status $status, not 0"; fail=1; }
grep -q "signal 15: the viewer ends as on Exit" "$log" || { echo "the log does not say why it ended"; fail=1; }
grep -q "producers closed" "$log" || { echo "the producers were not closed"; fail=1; }
tail -n 1 "$log" | grep -q "viewer stopped" || { echo "the log does not end with the shutdown"; fail=1; }
[ -s "$work/config/vantix_viewer/config.json" ] || { echo "the settings were not written"; fail=1; }
[ $fail = 0 ] || { echo "--- stderr"; cat "$work/stderr"; echo "--- log"; tail -n 20 "$log"; }
exit $fail
