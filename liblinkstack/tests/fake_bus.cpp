/*
 * Replaces the PCIe driver's C functions with an in-memory card for tests. Register accesses go
 * first to optional hooks, then to the emulated link block, and otherwise to a plain register map.
 * The driver functions and the test helpers share one global card state, so a test calls reset
 * before it plugs in cameras.
 */
#include "fake_bus.hpp"

#include <chrono>
#include <thread>

namespace fake {
namespace {
card_state g_card;
pcie_dma_device g_dev;
}  // namespace

card_state& card() { return g_card; }
pcie_dma_device* handle() { return &g_dev; }

// Assigning a fresh state also drops hooks, recorded writes and registers left by the previous
// test.
void reset(bool fibre, uint16_t card_type, uint32_t card_links) {
  g_card = card_state{};
  g_card.card_type = card_type;
  g_card.links = std::make_unique<emu::cxp::cxp_link_block>(fibre, card_links);
}

// Needs the link block that reset creates. The camera is shared with the caller, who can inspect
// it while it is attached.
std::shared_ptr<emu::cxp::cxp_camera> plug(const emu::cxp::cxp_camera_config& cfg, uint32_t first_link,
                                           std::vector<uint32_t> order) {
  auto cam = std::make_shared<emu::cxp::cxp_camera>(cfg);
  g_card.links->attach(cam, first_link, std::move(order));
  return cam;
}

// Keeps the order of the writes and includes those a hook swallowed, since recording comes first.
std::vector<uint32_t> writes_to(uint32_t addr) {
  std::vector<uint32_t> v;
  for (auto& [a, value] : g_card.writes)
    if (a == addr) v.push_back(value);
  return v;
}

}  // namespace fake

using fake::g_card;

extern "C" {

bool pcie_dma_create_with_index(pdd_hdl* out, uint32_t index, bool) {
  *out = index == 0 ? &fake::g_dev : nullptr;
  return index == 0;
}

void pcie_dma_destroy(pdd_hdl) {}

bool pcie_dma_mcb_write(pdd_hdl, uint32_t a, uint32_t v) {
  g_card.writes.emplace_back(a, v);
  // A hook returning true consumes the write, so neither the links nor the register map see it.
  if (g_card.write_hook && g_card.write_hook(a, v)) return true;
  if (g_card.links && emu::cxp::cxp_link_block::handles(a)) {
    g_card.links->write(a, v);
    return true;
  }
  g_card.regs[a] = v;
  return true;
}

// Follows the same order as writes; a register never written reads as 0.
uint32_t pcie_dma_mcb_read(pdd_hdl, uint32_t a) {
  uint32_t v = 0;
  if (g_card.read_hook && g_card.read_hook(a, v)) return v;
  if (g_card.links && emu::cxp::cxp_link_block::handles(a)) return g_card.links->read(a);
  auto it = g_card.regs.find(a);
  return it == g_card.regs.end() ? 0 : it->second;
}

// Records the burst, then replays it as single writes to one fixed address, so its words also show
// up in writes. A simulated failure returns before any word is delivered, which lets the caller
// resend them all.
bool pcie_mcb_bfixed_wr32(pdd_hdl hdl, uint32_t a, void* data, uint32_t count) {
  auto* w = static_cast<uint32_t*>(data);
  g_card.bursts.emplace_back(a, std::vector<uint32_t>(w, w + count));
  if (g_card.burst_fails) return false;
  for (uint32_t i = 0; i < count; ++i) pcie_dma_mcb_write(hdl, a, w[i]);
  return true;
}

bool pcie_get_channel_info(pdd_hdl, pdd_channel_info_t* out) {
  *out = pdd_channel_info_t{};
  out->card_type = g_card.card_type;
  return true;
}

bool pcie_get_device_info(pdd_hdl, pdd_device_info_t* out) {
  *out = pdd_device_info_t{};
  return true;
}

bool pcie_dma_stop(pdd_hdl, uint32_t) { return true; }

int pcie_dma_enable_extint(pdd_hdl, uint32_t n) {
  if (g_card.extint_result < 0) return g_card.extint_result;
  g_card.enabled_ints.insert(n);
  return 0;
}

int pcie_dma_disable_extint(pdd_hdl, uint32_t n) {
  g_card.enabled_ints.erase(n);
  return 0;
}

// Returns -22 for an interrupt not enabled, or a preset answer if the test gave one. Otherwise it
// polls the link every 200 microseconds until the time-out, checking at least once.
int pcie_wait_extint(pdd_hdl, uint32_t n, uint32_t timeout) {
  if (!g_card.enabled_ints.count(n)) return -22;
  if (g_card.wait_answer) return *g_card.wait_answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  while (true) {
    // Four interrupt numbers map to each link: 4 to 7 all ask link 1.
    if (g_card.links && g_card.links->ack_ready(n / 4)) return 1;
    if (std::chrono::steady_clock::now() >= end) return 0;  // a driver answers 0 on time-out
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void pcie_clear_cancel_extint(pdd_hdl, uint32_t) {}

bool pcie_rtdev_create(pdd_hdl, uint32_t mask, uint32_t rtdev) {
  if (g_card.rtdev_refuse) return false;
  // Stored as rtdev first and mask second, the reverse of the parameter order.
  g_card.rtdevs_created.emplace_back(rtdev, mask);
  return true;
}

bool pcie_rtdev_destroy(pdd_hdl, uint32_t rtdev) {
  g_card.rtdevs_destroyed.push_back(rtdev);
  return true;
}
}
