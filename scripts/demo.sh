#!/usr/bin/env bash
# The README's main job on the emulated cards. With a display: the emulated cards (pcie_probe),
# then the viewer on them until it is closed. Without one: a grab of frames from the emulated
# CoaXPress camera through the producer and the capture library, saved as a PNG, and how to see
# the viewer anyway.
set -euo pipefail
cd "$(dirname "$0")/.."
export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/machine.json}
# The producers and their module descriptions, as laid out in the build tree.
export GENICAM_GENTL64_PATH=${GENICAM_GENTL64_PATH:-$PWD/build/lib}
export GENICAM_GENTL64_PATH_ZENTROVA_CFG=${GENICAM_GENTL64_PATH_ZENTROVA_CFG:-$PWD/build/cfg}
bin=build/bin
echo "demo: the emulated cards of $PCIE_DMA_EMULATION (pcie_probe)"
$bin/pcie_probe
echo
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] && [[ -x $bin/vantix_viewer ]]; then
  echo "demo: the viewer on the emulated cards (choose a stream in the module list, then play)"
  exec $bin/vantix_viewer
fi
echo "demo: grabbing 100 frames from the first emulated CoaXPress camera with kcap_grab"
echo "      (build/lib/cxp_producer.cti through build/lib/libsnapcor-cxp_imp.so), saving frame.png"
$bin/kcap_grab --frames 100 --save frame.png
echo
echo "demo: done; the saved frame is $PWD/frame.png"
echo "demo: no display for the viewer: 'make screens' saves its windows in build/artifacts/screens/, or run" \
     "PCIE_DMA_EMULATION=$PCIE_DMA_EMULATION GENICAM_GENTL64_PATH=$GENICAM_GENTL64_PATH" \
     "GENICAM_GENTL64_PATH_ZENTROVA_CFG=$GENICAM_GENTL64_PATH_ZENTROVA_CFG" \
     "xvfb-run -a -s \"-screen 0 1920x1080x24\" build/bin/vantix_viewer"
