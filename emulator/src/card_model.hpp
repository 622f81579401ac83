// The emulated card: identity records, register bus, memory areas, fan,
// run-time devices, event waits and the DMA channels.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "card_status.hpp"
#include "dma_engine.hpp"
#include "emu/flash_area.hpp"
#include "emu/card.hpp"
#include "emu/scenario.hpp"
#include "trigger_unit.hpp"

namespace emu {

class card_model final : public card {
 public:
  // Builds the card and its camera models; throws std::runtime_error when a
  // camera model refuses its configuration.
  explicit card_model(card_scenario scenario);
  ~card_model() override;

  const card_config& config() const override { return scenario_.cfg; }
  const card_scenario& scenario() const { return scenario_; }
  void map_device(std::uint32_t first_word, std::uint32_t word_count, std::shared_ptr<bus_device> dev) override;
  void set_frame_source(std::uint32_t channel, std::shared_ptr<frame_source> src) override;
  void raise_event(unsigned bit) override;
  std::uint32_t bus_read(std::uint32_t word_addr) override;
  void bus_write(std::uint32_t word_addr, std::uint32_t value) override;
  void add_trigger_listener(trigger_listener fn) override;
  lost_frames channel_lost(std::uint32_t ch) override;
  void set_channel_lost(std::uint32_t ch, std::uint64_t count) override;

  // One driver request; 0 or an errno value, or minus the positive answer of a
  // request that answers one (a fired interrupt wait answers 1).
  int request(unsigned long req, void* arg);
  // The master write on the node: what the write call answers.
  int master_write_result() const { return scenario_.master_write_result; }
  // What opening the node answers: 0, or an errno value (the open fault, or EIO after a power loss).
  int open_error() const;
  // False once a power-loss fault has fired: the card is gone until the process ends.
  bool powered() const { return !power_lost_.load(); }
  // The last file on the card was closed: stop the engines, forget the buffers,
  // the waits' state and the run-time devices.
  void release();

  dma_channel* channel(std::uint32_t ch, bool create);

  // The stored bytes of the firmware area (info false) or the information area, past the read
  // faults: the Camera Link flash programs its pages from these. 0 or EINVAL.
  int stored_read(bool info, std::uint32_t offset, std::uint32_t length, std::uint8_t* out) const {
    return (info ? flash_ : firmware_).read_stored(offset, length, out);
  }

  // Test interface: drops or restores camera link `link` (Camera Link cards);
  // false when no model of the card has that link.
  bool set_link_dropped(std::uint32_t link, bool dropped);

 private:
  struct mapping {
    std::uint32_t first, count;
    std::shared_ptr<bus_device> dev;
  };
  // Stores of the three areas; tells which areas a store already held.
  void attach_areas(bool& stored_flash, bool& stored_boot);
  void arm_flash_faults();
  bus_device* device_at(std::uint32_t word_addr, std::uint32_t* end);
  int burst(const pdd_mcb_burst_t& rec);
  int mem_read(flash_area& a, const pdd_mem_xfer_t& rec);
  int mem_write(flash_area& a, const pdd_mem_xfer_t& rec);
  bool card_register_read(std::uint32_t word_addr, std::uint32_t& value);
  bool card_register_write(std::uint32_t word_addr, std::uint32_t value);
  void send_trigger(std::uint32_t group, double exposure_us);
  void fill_channel_info(pdd_channel_info_drv_t& rec) const;
  void fill_device_info(pdd_device_info_drv_t& rec) const;
  void fill_fan_state(pdd_fan_state_t& rec);
  int wait_events(const pdd_wait_t& rec);
  void cancel(std::uint64_t mask, bool on);
  int rtdev_create(const pdd_rtdev_req_t& rec);
  int rtdev_destroy(std::uint32_t rtdev);

  card_scenario scenario_;

  std::recursive_mutex bus_mu_;           // the bus: one access at a time
  std::map<std::uint32_t, mapping> map_;  // by first word
  std::unordered_map<std::uint32_t, std::uint32_t> regs_;
  std::set<std::uint32_t> logged_unknown_;

  std::mutex trigger_mu_;
  std::vector<trigger_listener> trigger_listeners_;
  std::unique_ptr<trigger_unit> triggers_;  // created with the first pulse

  std::atomic<bool> power_lost_{false};  // a power-loss fault fired: every request and open fails
  flash_area flash_, boot_, firmware_;

  std::mutex fan_mu_;
  bool fan_manual_;
  std::uint32_t fan_duty_;

  std::mutex rtdev_mu_;
  std::map<std::uint32_t, std::uint32_t> rtdevs_;  // run-time device -> link mask

  std::mutex ev_mu_;
  std::condition_variable ev_cv_;
  std::uint64_t pending_ = 0;
  std::uint32_t extint_enabled_ = 0;
  std::atomic<std::uint64_t> cancelled_{0};

  std::mutex dma_mu_;
  std::map<std::uint32_t, std::unique_ptr<dma_channel>> channels_;

  std::unique_ptr<card_status> status_;  // CoaXPress cards only

  std::vector<std::shared_ptr<camera_model>> models_;  // destroyed first
};

}  // namespace emu
