#!/usr/bin/env bash
# The win lane: cross-builds the Windows parts with mingw-w64 and runs their tests under wine.
# One persistent wineserver serves the whole run; it is stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

werror=()
if [ -n "${CI:-}" ]; then werror=(-DZT_WERROR=ON); fi
cmake --preset win "${werror[@]}" >/dev/null
cmake --build --preset win -j "$jobs"

export WINEPREFIX=$root/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
stop_server() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The server outlives this script's children; with its streams on the job's output it would
# keep a pipe reading this job open after the job ended.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "win: making the wine prefix (once)"
  scripts/winrun wineboot --init </dev/null >/dev/null 2>&1
fi
ctest --preset win -j "$jobs"
