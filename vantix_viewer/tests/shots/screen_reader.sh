#!/bin/sh
# Runs a command as under a screen reader: a session bus of its own, the accessibility bus started
# on it and told that a reader listens (what Orca sets), so the program publishes its controls
# through the accessibility bridge from its start.
#   screen_reader.sh <command> [args...]
if [ -z "${SCREEN_READER_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "screen_reader.sh: dbus-run-session is missing" >&2; exit 1; }
  SCREEN_READER_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:ScreenReaderEnabled variant:boolean:true >/dev/null ||
  { echo "screen_reader.sh: the accessibility bus did not start (at-spi2-core)" >&2; exit 1; }
exec "$@"
