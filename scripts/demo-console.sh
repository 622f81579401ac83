#!/usr/bin/env bash
# A terminal console on the emulated cards:
#   scripts/demo-console.sh cxp_probe   the CoaXPress diagnostic console (Ctrl-C ends it)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  cxp_probe)
    export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/cxp_probe.json}
    [ -x build/bin/cxp_probe ] || cmake --build --preset default --target cxp_probe
    exec build/bin/cxp_probe
    ;;
  *)
    echo "usage: scripts/demo-console.sh cxp_probe" >&2
    exit 2
    ;;
esac
