#!/usr/bin/env bash
# The tests that mount a /tmp of their own (CTest label private_tmp), run from a clone of this
# checkout under /tmp: such a mount once hid a checkout that lay there ("scripts/winrun: not
# found"). Builds only what those tests run, in the clone's own win-lane build; the clone is
# removed afterwards. It clones what is committed. Needs the win lane's tools (make win installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
# What the private_tmp tests run: keep in step with the tests carrying that label.
targets="logkit_exit_child logkit_1_3_x64 logkit_1_2_x64"
clone=$(mktemp -d /tmp/zt-clone.XXXXXX)
trap 'rm -rf "$clone"' EXIT
git clone -q "$PWD" "$clone/src"
cd "$clone/src"
echo "tmp-clone: $clone/src"
cmake --preset win >/dev/null
bash scripts/build.sh --preset win -j "$jobs" --target $targets
root=$PWD
source scripts/wine-server.sh
trap 'wine_server_stop; rm -rf "$clone"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
wine_server_launch
ctest --preset win -L private_tmp --output-on-failure --no-tests=error
