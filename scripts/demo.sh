#!/usr/bin/env bash
# The README's main job on the emulated card: runs the furthest-reaching program that is built.
set -euo pipefail
cd "$(dirname "$0")/.."
export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/default.json}
bin=build/bin
if [ -x $bin/kcap_grab ]; then
  echo "demo: grabbing 100 frames from the emulated CoaXPress camera with kcap_grab (scenario $PCIE_DMA_EMULATION)"
  exec $bin/kcap_grab --frames 100 --save frame.png
elif [ -x $bin/gentl_grab ]; then
  echo "demo: grabbing 100 frames through the CoaXPress producer with gentl_grab (scenario $PCIE_DMA_EMULATION)"
  exec $bin/gentl_grab build/lib/cxp_producer.cti --frames 100 --save frame.png
elif [ -x $bin/cxp_discover ]; then
  echo "demo: CoaXPress discovery on the emulated cards with cxp_discover (scenario $PCIE_DMA_EMULATION)"
  exec $bin/cxp_discover
elif [ -x $bin/pcie_probe ]; then
  echo "demo: listing the emulated cards with pcie_probe (scenario $PCIE_DMA_EMULATION)"
  exec $bin/pcie_probe
else
  echo "demo: no end-to-end program is built yet" >&2
  exit 1
fi
