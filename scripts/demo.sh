#!/usr/bin/env bash
# The README's main job on the emulated cards.
set -euo pipefail
cd "$(dirname "$0")/.."
export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/default.json}
bin=build/bin
echo "demo: the emulated cards of $PCIE_DMA_EMULATION, listed with pcie_probe"
$bin/pcie_probe
if [ -x $bin/cxp_discover ]; then
  echo
  echo "demo: CoaXPress discovery on every emulated card with cxp_discover"
  $bin/cxp_discover
fi
