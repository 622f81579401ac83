// Status registers of a CoaXPress card outside its link hardware: the PCIe link word, the FPGA
// identity, the DMA channels' stream state and the link groups' trigger counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "emu/scenario.hpp"

namespace emu {

class dma_channel;

class card_status {
 public:
  using channel_lookup = std::function<dma_channel*(std::uint32_t channel)>;
  // Throws std::runtime_error for a bad `fpga` or `pcie.encoding` key of the card.
  card_status(const card_scenario& scenario, channel_lookup channels);

  // A read of a register this object serves: true and the value. `stored` is what the card's
  // register memory holds there (0 when nothing). Called with the card's bus lock held.
  bool read(std::uint32_t word_addr, std::uint32_t stored, std::uint32_t& value);
  // A write this object takes (the trigger counts); false leaves it to the card.
  bool write(std::uint32_t word_addr, std::uint32_t value);
  // One trigger pulse of link group `group` went out on the links of `link_mask`.
  void trigger_sent(std::uint32_t group, std::uint32_t link_mask);

  // The PCIe link word in the card's encoding (bit 15 set: packed codes).
  static std::uint32_t pcie_word(std::uint32_t gen, std::uint32_t width, std::uint32_t payload, bool packed);

 private:
  struct rate_sample {
    std::chrono::steady_clock::time_point at{};
    std::uint64_t filled = 0;
    std::uint32_t fps = 0;
  };
  struct trigger_counts {
    std::uint32_t sent = 0, acked = 0;
  };
  std::uint32_t frame_rate(std::uint32_t channel, std::uint64_t filled);

  channel_lookup channels_;
  std::set<std::uint32_t> fixed_;  // addresses the scenario's `registers` set: those stay as given
  std::uint32_t pcie_ = 0;
  std::uint32_t fpga_[4] = {};                                    // version, dfx, date, time
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cameras_;  // camera link mask, its trigger_nak
  std::mutex mu_;  // trigger counts change on the trigger generator's thread
  std::map<std::uint32_t, trigger_counts> triggers_;
  std::map<std::uint32_t, std::uint32_t> nak_seen_;  // pulses per camera mask
  std::map<std::uint32_t, rate_sample> rates_;
};

}  // namespace emu
