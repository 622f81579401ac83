#!/usr/bin/env bash
# Runs every benchmark program in build/bench (and, with a win lane built, build-win/bench under
# wine); each measures its subject against a baseline in the same run. The output ends with
# "== ratios": one line per figure, prefixed with the program. A program that prints its own
# figures (lines with a ratio, "N x faster" or "N x slower", or a rate) is quoted; for the others
# each benchmark is set against the nearest benchmark before it whose name says "baseline" (else
# the program's first one), as baseline time / benchmark time (above 1: faster than the baseline).
set -uo pipefail

# The lines in which a program states its own figures, without colour codes.
figures() {
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '\bratio\b[^0-9]*[0-9]|[0-9.]+ ?x (faster|slower)|rate: [0-9]'
}
cd "$(dirname "$0")/.."
shopt -s nullglob
summary=()
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for b in build/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  rm -f "$work/out.json"
  out=$("$b" --benchmark_min_time=0.2 --benchmark_out="$work/out.json" --benchmark_out_format=json "$@" 2>&1)
  rc=$?
  echo "$out"
  if [ $rc -ne 0 ]; then
    summary+=("$name: failed with exit code $rc")
    failed=1
    continue
  fi
  own=$(figures <<<"$out")
  if [ -z "$own" ] && [ -s "$work/out.json" ]; then
    own=$(python3 - "$work/out.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
base = runs[0] if runs else None
for b in runs:
    if "aseline" in b["name"]:
        base = b
        continue
    if base is None or b is base or b["real_time"] <= 0:
        continue
    print(f'{b["name"]} against {base["name"]}: ratio {base["real_time"] / b["real_time"]:.3f}')
PY
)
  fi
  while IFS= read -r line; do [ -n "$line" ] && summary+=("$name: $line"); done <<<"$own"
done

# The win lane's benchmarks, plain Windows programs, under wine.
if [ -d build-win/bench ] && [ -x /usr/lib/wine/wine64 ]; then
  root=$(pwd)
  source scripts/wine-server.sh
  wine_server_start
  for b in build-win/bench/*.exe; do
    name="$(basename "$b") (wine)"
    echo "== $name"
    out=$(scripts/winrun "$b" 2>&1)
    rc=$?
    echo "$out"
    if [ $rc -ne 0 ]; then
      summary+=("$name: failed with exit code $rc")
      failed=1
      continue
    fi
    while IFS= read -r line; do [ -n "$line" ] && summary+=("$name: $line"); done <<<"$(figures <<<"$out")"
  done
fi
echo "== ratios"
printf '%s\n' "${summary[@]}"
exit $failed
