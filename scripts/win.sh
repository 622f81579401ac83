#!/usr/bin/env bash
# The win lane: cross-builds the Windows parts with mingw-w64 and runs their tests under wine.
# One persistent wineserver serves the whole run; it is stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

cmake --preset win >/dev/null
# With CI set, a compiler warning fails the build (scripts/build.sh).
bash scripts/build.sh --preset win -j "$jobs"

source scripts/wine-server.sh
wine_server_start
# A wine process that fails to start under load is tried once more; a test that fails twice fails.
ctest --preset win -j "$jobs" --repeat until-pass:2
# The default build's tests that run a program under wine beside a native one (each says wine in
# its name, or pairs the two producers) need this lane's build, so `make test` (run first on a
# fresh clone) skips them: run them now that it is there.
if [ -f build/CTestTestfile.cmake ]; then
  ctest --test-dir build -R '[Ww]ine|^FramesMatch\.|^clproducer\.acquirer_pairs$' -j "$jobs" --output-on-failure
fi
