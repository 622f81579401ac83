#!/bin/sh
# A QML module the window needs is there but cannot be loaded (a plugin the module names is
# missing): the viewer ends with status 255 and says why on stderr and, as an error, in its log.
viewer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/imports/Qt5Compat/GraphicalEffects"
printf 'module Qt5Compat.GraphicalEffects\nplugin no_such_plugin\n' > "$work/imports/Qt5Compat/GraphicalEffects/qmldir"
QML_IMPORT_PATH="$work/imports" HOME="$work" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
  GENICAM_GENTL64_PATH="$work" QT_QPA_PLATFORM=offscreen "$viewer" > "$work/stderr" 2>&1
status=$?
fail=0
[ "$status" = 255 ] || { echo "status $status, not 255"; fail=1; }
grep -q "^vantix_viewer: the main window could not be created:" "$work/stderr" || { echo "stderr does not say it"; fail=1; }
grep -q "^  .*Glow unavailable" "$work/stderr" || { echo "stderr does not name the cause"; fail=1; }
grep -q "LOG_ERROR .*the main window could not be created: .*Glow unavailable" "$work/state/vantix_viewer/vantixviewer.log" ||
  { echo "the log has no error line naming the cause"; fail=1; }
[ $fail = 0 ] || { echo "--- stderr"; cat "$work/stderr"; echo "--- log"; cat "$work/state/vantix_viewer/vantixviewer.log"; }
exit $fail
