// The emulated Camera Link card as the Windows driver sees it: BAR0, an array
// of 32-bit registers (word W at byte 4 × W), the interrupt line, and DMA into
// host memory by descriptor lists. Registers of the card model's devices (the
// Camera Link link windows with their UARTs, the card-wide registers) are the
// card model's; this front end adds the interrupt controller, the two DMA
// channels, the external interrupt controller, the SPI controller with its
// flash, the 1-Wire master, the fan and temperature registers and the
// identification words.
//
// Threads: register calls come from any thread; each DMA channel runs an
// engine thread while enabled, and one thread samples the external interrupt
// sources while any is enabled. The interrupt notification is called without
// the front end's locks held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emu/frame_source.hpp"
#include "emu/spi_flash.hpp"
#include "plat/sync.hpp"

namespace emu {
class card_model;
}

namespace emu::bar0 {

// Settings of the front end from the card's "bar0" object in the scenario.
struct bar0_settings {
  std::uint32_t length = 0x10000;  // BAR0 bytes; 0: the card has no memory resource
  std::uint32_t bus = 0, device = 0, function = 0;
  std::string hardware_id;                // default: PCI\VEN_<vendor>&DEV_<type - 0x100>&...
  std::string dma_layout = "contiguous";  // contiguous, per_page, seeded
  std::uint32_t dma_seed = 1;
  std::string one_wire;  // 1-Wire memory text; default: the card's serial
  bool flash_stuck_busy = false;
  std::uint32_t channel_never_idle = 0;  // bit c: channel c never reports idle
};

// The Camera Link cards of a scenario (type 400 or "camera_link"), in node
// order: the card objects the Linux driver front end serves as well.
std::vector<std::shared_ptr<card_model>> camera_link_cards(const std::string& scenario);

// Reads and checks the "bar0" object of a card (throws std::runtime_error
// naming the key).
bar0_settings parse_bar0_settings(const card_model& card);

// Completion status word of a DMA channel (word 0x025 + 0x10 × c).
constexpr std::uint32_t kDmaDone = 0x80000000u;   // a buffer was filled
constexpr std::uint32_t kDmaError = 0x40000000u;  // a descriptor or address the card could not use

// Host memory checks the card makes before it reads or writes by DMA.
using host_memory_check = std::function<bool(std::uint64_t address, std::uint64_t length)>;

class front_end {
 public:
  front_end(std::shared_ptr<card_model> card, host_memory_check host_ok);
  ~front_end();
  front_end(const front_end&) = delete;
  front_end& operator=(const front_end&) = delete;

  const bar0_settings& settings() const { return settings_; }
  // Test interface: drops or restores camera link `link` of the card; false when no camera
  // model of the card has that link.
  bool set_link_dropped(std::uint32_t link, bool dropped);
  std::uint32_t card_index() const;
  bool open_fails() const;  // the scenario's open fault
  std::uint64_t physical_base() const;

  std::uint32_t read32(std::uint32_t byte_offset);
  void write32(std::uint32_t byte_offset, std::uint32_t value);

  bool interrupt_asserted();
  void set_interrupt_notify(std::function<void()> notify);

  static constexpr std::uint32_t dma_channel_count = 2;

  // Frames for a DMA channel straight from its camera's pattern, without the
  // Camera Link link set-up (on), or from the card's channel source (off).
  void set_camera_feed(std::uint32_t channel, bool on);
  std::shared_ptr<frame_source> camera_feed(std::uint32_t channel);

  // The line length and line count the channel was set to (the driver's DMA format): the
  // card cuts or pads each camera line to that length and takes that many lines, so the
  // lines land where the format says. 0 takes the camera's lines as they come.
  void set_line_format(std::uint32_t channel, std::uint32_t line_bytes, std::uint32_t lines);

  // Faults switched at run time.
  void set_flash_stuck_busy(bool on) { flash_.set_stuck_busy(on); }
  void set_channel_never_idle(std::uint32_t channel, bool on);
  spi_flash& flash() { return flash_; }

 private:
  struct list_ref {
    std::uint64_t address;
    std::uint32_t count;
  };
  struct channel {
    std::uint32_t index = 0;
    bool enabled = false, busy = false, stop_engine = false;
    std::uint32_t addr_lo = 0, addr_hi = 0;
    std::deque<list_ref> lists;
    bool has_next = false;  // ring: the link of the last buffer
    list_ref next{};
    std::uint32_t completion_status = 0;
    // A filled buffer: its tag, the lost-frame count after its frame and the bytes written into it.
    struct completion {
      std::uint32_t tag;
      std::uint64_t lost, bytes;
    };
    std::deque<completion> completions;
    std::uint64_t taken_lost = 0, taken_bytes = 0;  // of the completion handed out last
    bool filled_since_enable = false;
    std::uint32_t completed_total = 0, queued_total = 0;
    std::shared_ptr<frame_source> feed;
    plat::sync::condition_variable cv;
    std::thread engine;
    std::vector<std::uint8_t> staging;
    std::uint32_t line_bytes = 0, lines = 0;  // set_line_format
    std::uint64_t lost = 0;                   // frames the camera sent that no buffer took, since the start
    std::vector<std::uint8_t> camera_lines;   // the camera's frame before the card cuts its lines
  };

  std::uint32_t read_word(std::uint32_t w);
  void write_word(std::uint32_t w, std::uint32_t v);
  std::uint32_t dma_read(channel& c, std::uint32_t reg);
  void dma_write(channel& c, std::uint32_t reg, std::uint32_t v);
  void run_engine(channel& c);
  bool transfer_one(channel& c, std::unique_lock<plat::sync::mutex>& lk, const list_ref& list);
  std::size_t fill_lines(channel& c, frame_source& src, std::uint32_t line_bytes, std::uint32_t lines,
                         std::uint8_t* out, std::size_t size, frame_info& info);
  std::shared_ptr<frame_source> source_of(channel& c);
  void ext_poll();
  void sample_sources_locked();
  std::uint32_t ident_word(std::uint32_t w) const;
  std::uint32_t one_wire_read(std::uint32_t w);
  void one_wire_write(std::uint32_t w, std::uint32_t v);
  std::uint32_t temperature_sample() const;
  void notify_line();
  std::uint32_t uart_channels() const;

  std::shared_ptr<card_model> card_;
  host_memory_check host_ok_;
  bar0_settings settings_;
  spi_flash flash_;

  mutable plat::sync::mutex mu_;  // registers and DMA channel state
  std::uint32_t dma_irq_ = 0;
  std::uint32_t irq_enable_ = 1;  // interrupt output on after reset
  // External interrupts.
  std::uint32_t ext_global_ = 0, ext_cfg2_ = 0, ext_cfg3_ = 0, ext_enabled_ = 0, ext_pending_ = 0;
  bool ext_stop_ = false;
  plat::sync::condition_variable ext_cv_;
  std::thread ext_thread_;
  channel ch_[dma_channel_count];
  // Fan.
  std::uint32_t pwm_ = 0;
  // 1-Wire.
  std::vector<std::uint8_t> one_wire_mem_;
  int ow_state_ = 0;
  std::uint32_t ow_addr_ = 0;
  std::uint32_t ow_control_ = 0;

  plat::sync::mutex notify_mu_;
  std::function<void()> notify_;
};

}  // namespace emu::bar0
