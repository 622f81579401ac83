#!/bin/sh
# A copy of the repository with no GenApi schema beside it configures, and its schema checks are
# reported by CTest as skipped with the reason (not passed, not failed).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clone"
if git -C "$src" rev-parse >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/clone")
else
  (cd "$src" && tar --exclude='./build*' -cf - .) | (cd "$work/clone" && tar -xf -)
fi
cmake -S "$work/clone" -B "$work/clone/build" -G Ninja -DZT_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cd "$work/clone/build"
ctest -V -R 'genapi_fixture_schema|tapwire.camera_xml_schema' >"$work/ctest.log" 2>&1 ||
  { cat "$work/ctest.log"; exit 1; }
cat "$work/ctest.log"
grep -q 'genapi_fixture_schema .*Skipped' "$work/ctest.log"
grep -q 'tapwire.camera_xml_schema .*Skipped' "$work/ctest.log"
grep -q 'skipped: GenApi schema not found at' "$work/ctest.log"
