#!/usr/bin/env bash
# Runs every benchmark program; each reports its ratio against a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for b in build/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done

# The win lane's benchmarks, plain Windows programs, under wine.
if [ -d build-win/bench ] && [ -x /usr/lib/wine/wine64 ]; then
  root=$(pwd)
  source scripts/wine-server.sh
  wine_server_start
  for b in build-win/bench/*.exe; do
    echo "== $(basename "$b") (wine)"
    scripts/winrun "$b"
  done
fi
