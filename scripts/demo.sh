#!/usr/bin/env bash
# The README's main job on the emulated cards: grab frames from the emulated CoaXPress camera
# through the CoaXPress producer and the capture library, and save one as a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
export PCIE_DMA_EMULATION=${PCIE_DMA_EMULATION:-$PWD/emulator/scenarios/default.json}
# The producer's module descriptions, as laid out in the build tree.
export GENICAM_GENTL64_PATH_ZENTROVA_CFG=${GENICAM_GENTL64_PATH_ZENTROVA_CFG:-$PWD/build/cfg}
bin=build/bin
echo "demo: the emulated cards of $PCIE_DMA_EMULATION (pcie_probe)"
$bin/pcie_probe
echo
echo "demo: grabbing 100 frames from the first emulated CoaXPress camera with kcap_grab"
echo "      (build/lib/cxp_producer.cti through build/lib/libsnapcor-cxp_imp.so), saving frame.png"
$bin/kcap_grab --frames 100 --save frame.png
echo
echo "demo: done; the saved frame is $PWD/frame.png"
