#!/usr/bin/env bash
# Builds every libFuzzer target (targets named *_fuzz) with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null
targets=$(cmake --build --preset fuzz --target help | sed -n 's/^\([A-Za-z0-9_]*_fuzz\):.*/\1/p')
[ -n "$targets" ] || { echo "fuzz: no fuzz targets"; exit 0; }
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target $targets
# Each target runs in a process of its own; as many run at once as there are cores.
run_target() {
  local t=$1 corpus=build-fuzz/corpus/$1 seeds
  mkdir -p "$corpus"
  # Seed inputs, when a component keeps them, lie in <component>/fuzz/seeds/<target>/.
  seeds=$(find . -path ./build\* -prune -o -type d -path "*/fuzz/seeds/$t" -print)
  # shellcheck disable=SC2086 # seeds: zero or more folders
  build-fuzz/bin/$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="build-fuzz/$t-" "$corpus" $seeds >"build-fuzz/$t.log" 2>&1
}
jobs_max=${JOBS:-$(nproc)}
declare -A pids=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  echo "fuzz: $t for ${seconds}s"
  run_target "$t" &
  pids[$t]=$!
done
status=0
passed=0
failed=0
for t in $targets; do
  if wait "${pids[$t]}"; then
    passed=$((passed + 1))
  else
    echo "fuzz: $t FAILED (build-fuzz/$t.log)"; tail -30 "build-fuzz/$t.log"; status=1; failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
