// The Camera Link card's parts on its register bus: per link a window with the
// UART, the clock generator's DRP port, the link status and the stream control
// registers; and the card-wide stream gates and receiver restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "emu/bus_device.hpp"
#include "emu/card.hpp"
#include "emu/frame_source.hpp"
#include "emu/pattern_source.hpp"
#include "gencp_camera.hpp"
#include "tapwire/cl_uart.h"

namespace emu::cl {

constexpr std::uint32_t kLinkWindow = 0x1000;                 // link l: 0x1000 + l * 0x800
constexpr std::uint32_t kLinkWindowWords = UART_PORT_STRIDE;  // each link's UART sits in its window
constexpr std::uint32_t kUartRxFifo = 512;                    // bytes
constexpr std::uint32_t kUartTxFifo = 256;                    // bytes
constexpr std::uint32_t kDdrWords = 0x400000;                 // frame buffer in stream bus words

// Link-status word of a link window: 0 while the link is online.
constexpr std::uint32_t kLinkStatus = 0x1102;
constexpr std::uint32_t kLinkNoCamera = 1u;  // no camera on the link: none cabled, or the link dropped

// One committed channel record of the stream control.
struct channel_record {
  std::uint32_t field[10] = {};  // 0x1262..0x126B in register order
};

// How the card framed the last frame it wrote into a buffer (0x1211..0x1216). The card frames by
// the camera's line-valid and frame-valid signals inside the window its stream control was set up
// for: a camera line longer than the window is cut at the window's width, a shorter one ends
// early (the rest of the window's line is written as zeros), lines past the window's height are
// dropped, and a frame ends at the camera's last line.
struct frame_status {
  std::uint64_t bytes = 0;         // 0x1211: bytes written into the buffer (lines x line step)
  std::uint32_t lines = 0;         // 0x1212: lines written
  std::uint32_t camera_line = 0;   // 0x1213: bytes of the camera's line (line valid)
  std::uint32_t camera_lines = 0;  // 0x1214: lines the camera sent (frame valid)
  std::uint32_t flags = 0;         // 0x1215: the frame_flag bits
  std::uint64_t camera_bytes = 0;  // 0x1216: bytes the camera sent (line x lines)
};
enum frame_flag : std::uint32_t {
  line_cut = 1u,       // camera lines longer than the window: cut at its width
  lines_dropped = 2u,  // camera lines past the window's height (or the buffer's end): dropped
  line_short = 4u,     // camera lines shorter than the window: ended early
  frame_short = 8u,    // the camera's frame ended before the window's last line
};

class link_window : public bus_device {
 public:
  link_window(std::uint32_t link, std::shared_ptr<gencp_camera> camera);
  // The DMA channel the link's camera streams into, whose lost-frame counters the window shows
  // (0x1217, 0x1218). Set once while the card is built.
  void attach_stream(card& owner, std::uint32_t channel);

  std::uint32_t read(std::uint32_t word_addr) override;
  void write(std::uint32_t word_addr, std::uint32_t value) override;
  void burst_read(std::uint32_t word_addr, bool incrementing, unsigned width, void* data, std::uint32_t count) override;
  void burst_write(std::uint32_t word_addr, bool incrementing, unsigned width, const void* data,
                   std::uint32_t count) override;

  // Receiver restart pulse from the card-wide register.
  void restart_receiver(std::uint32_t value);

  // What the frame path needs, read under the window's lock.
  struct stream_view {
    bool open;    // enable register set
    bool locked;  // receiver locked on the camera's clock
    std::uint32_t channel_count, y_all_taps, pixel_format_code;
    std::vector<channel_record> channels;
    // The window the stream control was set up for (0 where nothing was written).
    std::uint32_t words_per_line = 0;   // 0x1205: tap clocks per line
    std::uint32_t lines_per_y_tap = 0;  // 0x1206
    std::uint32_t line_scan = 0;        // 0x1203
    std::uint32_t line_scan_lines = 0;  // 0x1290
    std::uint32_t free_line = 0;        // 0x12A1: 1 takes the line length from 0x12A2
    std::uint32_t free_line_bytes = 0;  // 0x12A2
    std::uint32_t x_regions() const;
    // The window in bytes of a line of `bpp`-byte pixels placed in `x_taps` taps per region, and in
    // lines; 0 where the stream control gave none.
    std::size_t window_line_bytes(std::uint32_t bpp, std::uint32_t x_taps) const;
    std::size_t window_lines() const;
  };
  stream_view view() const;
  std::uint64_t frames_done() const;
  // A frame the card wrote into a buffer (0x1210 counts them, 0x1211..0x1216 show the last).
  void count_frame(const frame_status& status);
  // The card cut or padded the last frame's lines to its buffer's line: `bytes` in `lines` written.
  void recut_last_frame(std::size_t bytes, std::size_t lines);

  std::uint32_t uart_rate() const;  // host rate from the divisor

  // The link drops (no camera signal: no pixel clock, no serial line, no
  // frames) while the test interface holds it down or while the scenario's
  // window [drop_at, restore_at) lasts; restored, the receiver locks again on
  // the set-up it had.
  void set_dropped(bool dropped);
  void schedule_drop(std::chrono::steady_clock::time_point drop_at,
                     std::optional<std::chrono::steady_clock::time_point> restore_at);

 private:
  bool dropped_locked() const;
  bool lost_word(std::uint32_t reg, std::uint32_t& value) const;
  std::uint32_t reg_of(std::uint32_t word_addr) const { return word_addr - base_ + kLinkWindow; }
  void refill_rx();
  void update_lock();

  mutable std::mutex mu_;
  const std::uint32_t base_;
  std::shared_ptr<gencp_camera> camera_;
  card* owner_ = nullptr;  // the card, which outlives its devices; null without a camera
  std::uint32_t stream_channel_ = 0;
  std::map<std::uint32_t, std::uint32_t> regs_;
  // UART.
  std::deque<std::uint8_t> rx_;
  std::deque<serial_bytes> line_;  // sent by the camera, not yet in the receive FIFO
  bool uart_open_ = false;
  // Clock generator DRP.
  std::uint32_t drp_addr_ = 0;
  std::map<std::uint32_t, std::uint16_t> drp_;
  bool drp_changed_ = true;
  bool locked_ = false;
  // Link drops.
  bool dropped_ = false;
  std::optional<std::chrono::steady_clock::time_point> drop_at_, restore_at_;
  // Stream control.
  channel_record staging_;
  std::map<std::uint32_t, channel_record> channels_;
  std::uint64_t frames_ = 0;
  frame_status last_frame_;
};

// Card-wide registers 0x100..0x103 and the UART port number registers.
class card_regs : public bus_device {
 public:
  explicit card_regs(std::vector<std::shared_ptr<link_window>> links) : links_(std::move(links)) {}
  std::uint32_t read(std::uint32_t word_addr) override;
  void write(std::uint32_t word_addr, std::uint32_t value) override;
  bool gate_open(std::uint32_t channel) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<link_window>> links_;
  std::uint32_t gate_[2] = {0xFF, 0xFF};
  std::uint32_t restart_[2] = {0, 0};
};

// Frames of one camera through its link and DMA channel, placed by the card's
// stream configuration.
class link_frame_source : public frame_source {
 public:
  link_frame_source(const camera_config& cfg, std::shared_ptr<gencp_camera> camera, std::shared_ptr<link_window> link,
                    std::shared_ptr<card_regs> regs);

  bool running() const override;
  std::optional<clock::time_point> next_due() const override;
  std::size_t fill(void* dst, std::size_t size, frame_info& info) override;
  std::size_t fill_buffer(void* dst, std::size_t size, const buffer_layout& layout, frame_info& info) override;
  std::size_t line_bytes() const override;
  void on_frame_written(std::size_t bytes, std::size_t lines) override;
  void on_dma_start() override;

 private:
  void rebuild(const camera_state& s);

  camera_config cfg_;
  std::shared_ptr<gencp_camera> camera_;
  std::shared_ptr<link_window> link_;
  std::shared_ptr<card_regs> regs_;
  mutable std::mutex mu_;
  std::unique_ptr<pattern_source> pattern_;
  std::uint64_t generation_ = ~0ull;
  std::vector<std::uint8_t> frame_;     // the camera's frame as it sends it
  std::vector<std::uint8_t> received_;  // the same placed by the card's channel records
};

}  // namespace emu::cl
