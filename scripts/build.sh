#!/usr/bin/env bash
# cmake --build with the given arguments. With CI set, a compiler warning fails the build. The flags
# stay those of every other build (no -Werror), so CI reuses what earlier builds of the same sources
# left in ccache; ccache replays a cached compile's warnings, so no warning hides behind a hit.
set -uo pipefail
if [ -z "${CI:-}" ]; then
  exec cmake --build "$@"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] || exit "$rc"
warning='^[^ ]+:[0-9]+(:[0-9]+)?: warning: '
if grep -Eq "$warning" "$log"; then
  echo "build: compiler warnings, which CI takes as errors:" >&2
  grep -E "$warning" "$log" | sort -u | head -50 >&2
  exit 1
fi
