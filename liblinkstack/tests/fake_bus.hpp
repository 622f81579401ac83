// A fake card register bus for the link library's unit tests: plain registers, the emulated
// CoaXPress link hardware with its cameras, hooks to script link windows, and a write log.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cxp_link_block.hpp"
#include "linkstack/pcie_api.hpp"

namespace fake {

struct card_state {
  uint16_t card_type = 384;
  std::unordered_map<uint32_t, uint32_t> regs;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> bursts;
  std::unique_ptr<emu::cxp::cxp_link_block> links;
  std::function<bool(uint32_t addr, uint32_t& value)> read_hook;
  std::function<bool(uint32_t addr, uint32_t value)> write_hook;
  bool burst_fails = false;
  int extint_result = 0;
  // When set, what every interrupt wait answers instead of watching the links.
  std::optional<int> wait_answer;
  std::set<uint32_t> enabled_ints;
  bool rtdev_refuse = false;
  std::vector<std::pair<uint32_t, uint32_t>> rtdevs_created;
  std::vector<uint32_t> rtdevs_destroyed;
};

card_state& card();
pcie_dma_device* handle();
// Fresh card: no cameras, plain registers; fibre selects the over-fibre link hardware.
void reset(bool fibre = false, uint16_t card_type = 384, uint32_t card_links = 4);
std::shared_ptr<emu::cxp::cxp_camera> plug(const emu::cxp::cxp_camera_config& cfg, uint32_t first_link,
                                           std::vector<uint32_t> order = {});
// Writes logged to one address, in order.
std::vector<uint32_t> writes_to(uint32_t addr);

}  // namespace fake
