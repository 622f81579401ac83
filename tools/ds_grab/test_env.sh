# What the ds_grab test scripts share; sourced after `set -eu`, it reads the script's arguments
# <ds_grab> <producer.cti> <scenario> <config dir>: a work folder, removed at the end, that is HOME
# and XDG_RUNTIME_DIR too (nothing of the user's is read or written), the scenario's emulated cards,
# and `fail`.
grab=$1 producer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
