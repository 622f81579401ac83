// libtapwire's register primitives (libbusmaster's C functions) over the card
// access: a handle is a tw_card bound to a card record. Addresses arrive already
// moved by libtapwire's windows (card_mcb_address) and go to the driver as they are.
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "busmaster/pcie_dma.h"
#include "cl_producer/backend.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

pdd_hdl tw_bind(tw_card* binding, pcie_cl_device* card) {
  binding->card = card;
  return &binding->base;
}

namespace {

pcie_cl_device* card_of(pdd_hdl hdl) {
  if (!hdl) return nullptr;
  pcie_cl_device* card = reinterpret_cast<tw_card*>(hdl)->card;
  return card && card->device != INVALID_HANDLE_VALUE ? card : nullptr;
}

// A libbusmaster handle that owns its card record (pcie_dma_create_with_index).
struct owned_card {
  tw_card bus;  // first: the handle points here
  pcie_cl_device card;
};
static_assert(offsetof(owned_card, bus) == 0);

bool fixed_write(pdd_hdl hdl, std::uint32_t address, const void* data, std::uint32_t count, std::uint32_t unit) {
  pcie_cl_device* card = card_of(hdl);
  return card && (count == 0 || data) && pcie_mcb_write_block(card, address, data, count * unit, 0, unit);
}

bool fixed_read(pdd_hdl hdl, std::uint32_t address, void* data, std::uint32_t count, std::uint32_t unit) {
  pcie_cl_device* card = card_of(hdl);
  return card && (count == 0 || data) && pcie_mcb_read_block(card, address, data, count * unit, unit);
}

}  // namespace

}  // namespace clwin

using clwin::card_of;

extern "C" {

bool pcie_dma_mcb_write(pdd_hdl hdl, uint32_t word_address, uint32_t value) {
  clwin::pcie_cl_device* card = card_of(hdl);
  return card && clwin::pcie_reg_write(card, word_address, value);
}

uint32_t pcie_dma_mcb_read(pdd_hdl hdl, uint32_t word_address) {
  clwin::pcie_cl_device* card = card_of(hdl);
  return card ? clwin::pcie_reg_read(card, word_address) : 0;
}

bool pcie_mcb_bfixed_wr32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count) {
  return clwin::fixed_write(hdl, word_address, data, count, 4);
}
bool pcie_mcb_bfixed_rd32(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count) {
  return clwin::fixed_read(hdl, word_address, data, count, 4);
}
bool pcie_mcb_bfixed_wr8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count) {
  return clwin::fixed_write(hdl, word_address, data, count, 1);
}
bool pcie_mcb_bfixed_rd8(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count) {
  return clwin::fixed_read(hdl, word_address, data, count, 1);
}

// libbusmaster's open of the index-th card: a card record of its own, link 0
// and channel 0 (libtapwire's objects carry their link and channel).
bool pcie_dma_create_with_index(pdd_hdl* out, uint32_t index, bool) {
  if (!out) return false;
  *out = nullptr;
  auto* o = new (std::nothrow) clwin::owned_card;
  if (!o) return false;
  if (!clwin::pcie_device_open(&o->card, index)) {
    delete o;
    return false;
  }
  *out = clwin::tw_bind(&o->bus, &o->card);
  return true;
}

void pcie_dma_destroy(pdd_hdl hdl) {
  if (!hdl) return;
  auto* bus = reinterpret_cast<clwin::tw_card*>(hdl);
  clwin::pcie_device_close(bus->card);
  // Only handles made by pcie_dma_create_with_index may be destroyed.
  delete reinterpret_cast<clwin::owned_card*>(hdl);
}

// The serial-channel claim of the card's driver: {link slot, channel mask}.
bool pcie_rtdev_create(pdd_hdl hdl, uint32_t link_mask, uint32_t rtdev) {
  clwin::pcie_cl_device* card = card_of(hdl);
  if (!card) return false;
  const PCIE_RTDEV claim{rtdev, link_mask};
  return clwin::device_io(card->device, IOCTL_PCIE_RTDEV_CREATE, &claim, sizeof claim, nullptr, 0);
}

bool pcie_rtdev_destroy(pdd_hdl hdl, uint32_t) {
  clwin::pcie_cl_device* card = card_of(hdl);
  return card && clwin::device_io(card->device, IOCTL_PCIE_RTDEV_DESTROY, nullptr, 0, nullptr, 0);
}

}  // extern "C"
