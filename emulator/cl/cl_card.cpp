// The Camera Link card's register bus parts and the frame path of its links.
#include "cl_card.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cl_geometry.hpp"
#include "tapwire/cl_ds_control.hpp"
#include "tapwire/cl_ds_link.hpp"
#include "tapwire/cl_uart.h"

namespace emu::cl {

namespace {

// A divider value N of the MMCM's DRP registers: high and low counts in bits 6-11 and 0-5.
std::uint32_t divider_of(std::uint16_t v) { return ((v >> 6) & 0x3F) + (v & 0x3F); }

}  // namespace

// Links have windows of equal size laid end to end. A null camera is allowed and stands for an
// empty connector, which is why the methods below test camera_ before using it.
link_window::link_window(std::uint32_t link, std::shared_ptr<gencp_camera> camera)
    : base_(kLinkWindow + link * kLinkWindowWords), camera_(std::move(camera)) {}

// Neither this nor lost_word() takes the lock for these two fields, so attach before other threads
// use the registers. The window keeps a plain pointer, so the card must outlive its use here.
// Until a card is attached the lost-frame words read 0.
void link_window::attach_stream(card& owner, std::uint32_t channel) {
  owner_ = &owner;
  stream_channel_ = channel;
}

// The stream's lost-frame words, read from the card's channel without the window's lock (the
// channel's engine takes that lock while it fills).
bool link_window::lost_word(std::uint32_t reg, std::uint32_t& value) const {
  // False tells read() that the register is not one of these two and that its own switch must
  // handle it.
  if (reg != CL_DS_REG_FRAMES_LOST && reg != CL_DS_REG_FRAMES_LOST_TAKEN) return false;
  const card::lost_frames n = owner_ ? owner_->channel_lost(stream_channel_) : card::lost_frames{};
  value = std::uint32_t((reg == CL_DS_REG_FRAMES_LOST ? n.since_start : n.before_taken) & 0xFFFFFF);
  return true;
}

// The register holds the divisor less one: 0, also assumed when it was never written, gives the
// full UART clock, and 9 gives a tenth of it. The caller holds mu_.
std::uint32_t link_window::uart_rate() const {
  auto it = regs_.find(UART_REG_DIVISOR);
  const std::uint32_t div = it == regs_.end() ? 0 : it->second;
  return UART_CLOCK_HZ / (div + 1);
}

// Moves camera bytes from line_ into the receive FIFO on demand; no thread does it, so each path
// that reports or reads the FIFO calls this first. The caller holds mu_.
void link_window::refill_rx() {
  if (dropped_locked()) {  // nothing arrives over a dropped link
    line_.clear();
    return;
  }
  const std::uint32_t host = uart_rate();
  // Bytes that do not fit wait in line_ instead of overrunning the FIFO, and a partly taken
  // segment stays in front so the order holds.
  while (!line_.empty() && rx_.size() < kUartRxFifo) {
    serial_bytes& seg = line_.front();
    // The host's present rate may differ by 3% from the rate the segment was sent at: for 115200
    // that is 111744 to 118656. Outside this, the whole segment is thrown away.
    const bool match = host && std::abs(double(host) - double(seg.rate)) <= 0.03 * double(seg.rate);
    if (!match) {  // the host's UART sees only framing errors
      line_.pop_front();
      continue;
    }
    std::size_t n = std::min<std::size_t>(seg.bytes.size(), kUartRxFifo - rx_.size());
    rx_.insert(rx_.end(), seg.bytes.begin(), seg.bytes.begin() + std::ptrdiff_t(n));
    seg.bytes.erase(seg.bytes.begin(), seg.bytes.begin() + std::ptrdiff_t(n));
    if (seg.bytes.empty()) line_.pop_front();
  }
}

// Decides from scratch whether the receiver clock would lock, leaving locked_ false at the first
// condition that fails. It runs when a receiver restart is released, not when a setting is
// written.
void link_window::update_lock() {
  locked_ = false;
  if (!camera_ || drp_changed_) return;
  const std::uint32_t f = camera_->state().pixel_clock_hz;
  auto reg = [&](std::uint32_t a) {
    auto it = drp_.find(a);
    return it == drp_.end() ? std::uint16_t(0) : it->second;
  };
  const std::uint32_t o = divider_of(reg(0x08));
  const std::uint32_t m = divider_of(reg(0x14));
  const std::uint16_t d16 = reg(0x16);
  // Bit 12 bypasses this divider, so its counts are ignored and it divides by one.
  const std::uint32_t d = (d16 & 0x1000) ? 1 : divider_of(d16);
  // The output clock f * m / (d * o) must be seven times the pixel clock. With o = 2 and d = 1, m
  // must be 14; an 85 MHz pixel clock then gives a VCO of 1190 MHz, inside the range checked next.
  if (o == 0 || m == 0 || d == 0 || m != 7 * o * d) return;
  const std::uint64_t vco = std::uint64_t(f) * m / d;
  if (vco < 600000000ull || vco > 1600000000ull) return;
  auto tap = regs_.find(0x1111);
  // A register that was never written fails like a value out of range, so the host must set it
  // before releasing the restart.
  if (tap == regs_.end() || tap->second < 21 || tap->second > 31) return;
  locked_ = true;
}

void link_window::set_dropped(bool dropped) {
  std::lock_guard lk(mu_);
  dropped_ = dropped;
  // Bytes already in rx_ have reached the host's side and can still be read.
  if (dropped) line_.clear();  // bytes on the wire are lost
}

// Only stores the times: dropped_locked() compares them with the clock whenever link state is
// needed. Without a restore time the link stays down from drop_at on.
void link_window::schedule_drop(std::chrono::steady_clock::time_point drop_at,
                                std::optional<std::chrono::steady_clock::time_point> restore_at) {
  std::lock_guard lk(mu_);
  drop_at_ = drop_at;
  restore_at_ = restore_at;
}

// The manual drop wins over the schedule. A scheduled drop includes its start and excludes its
// end, so at exactly restore_at the link is up again. The caller holds mu_.
bool link_window::dropped_locked() const {
  if (dropped_) return true;
  if (!drop_at_) return false;
  const auto now = std::chrono::steady_clock::now();
  return now >= *drop_at_ && (!restore_at_ || now < *restore_at_);
}

// Nonzero holds the receiver in restart and loses the lock; zero releases it. Clearing
// drp_changed_ first matters, because update_lock() refuses to lock while it is set.
void link_window::restart_receiver(std::uint32_t value) {
  std::lock_guard lk(mu_);
  if (value == 0) {
    drp_changed_ = false;  // the receiver starts on the programmed clock
    update_lock();
  } else {
    locked_ = false;
  }
}

std::uint32_t link_window::read(std::uint32_t word_addr) {
  const std::uint32_t r = reg_of(word_addr);
  if (std::uint32_t lost = 0; lost_word(r, lost)) return lost;
  std::lock_guard lk(mu_);
  switch (r) {
    case 0x1001: {
      auto it = drp_.find(drp_addr_);
      return it == drp_.end() ? 0 : it->second;
    }
    case UART_REG_RX_FIFO: {
      refill_rx();
      // An empty FIFO and a received zero byte look the same here, so a host has to consult the
      // receive count first.
      if (rx_.empty()) return 0;
      const std::uint32_t b = rx_.front();
      rx_.pop_front();
      return b;
    }
    // Sent bytes go straight to the camera and never queue, so an open port has its full FIFO
    // free.
    case UART_REG_TX_FREE: return uart_open_ ? kUartTxFifo : 0;
    case UART_REG_RX_COUNT: refill_rx(); return std::uint32_t(rx_.size());
    // Bit 0 says a camera is connected and bit 1 that the clock is locked. A dropped link reads 0
    // but leaves locked_ alone, so the lock shows again when the link returns.
    case CL_LINK_REG_STATUS: return camera_ && !dropped_locked() ? 1u | (locked_ ? 2u : 0u) : 0u;
    case CL_LINK_REG_CLOCK: return camera_ && !dropped_locked() ? camera_->state().pixel_clock_hz / 10 : 0;
    case kLinkStatus: return camera_ && !dropped_locked() ? 0 : kLinkNoCamera;
    case CL_DS_REG_FRAME_INFO: return std::uint32_t(frames_);
    case CL_DS_REG_FRAME_INFO + 1: return std::uint32_t(std::min<std::uint64_t>(last_frame_.bytes, 0xFFFFFFFFu));
    case CL_DS_REG_FRAME_STATUS: return last_frame_.lines;
    case 0x1213: return last_frame_.camera_line;
    case 0x1214: return last_frame_.camera_lines;
    case 0x1215: return last_frame_.flags;
    case 0x1216: return std::uint32_t(std::min<std::uint64_t>(last_frame_.camera_bytes, 0xFFFFFFFFu));
    case CL_DS_REG_DDR_WIDTH: return 512;
    case CL_DS_REG_BUS_WIDTH: return 128;
    case CL_DS_REG_BUF_START: return 0;
    case CL_DS_REG_BUF_END: return kDdrWords;
    case CL_DS_REG_BUF_SIZE: return kDdrWords;
    case CL_DS_REG_FEATURE: return (CL_DS_FEATURE_FREE_LINE << 16) | 1;
    default: {
      auto it = regs_.find(r);
      return it == regs_.end() ? 0 : it->second;
    }
  }
}

void link_window::write(std::uint32_t word_addr, std::uint32_t value) {
  const std::uint32_t r = reg_of(word_addr);
  if (r == UART_REG_TX_FIFO) {  // a single word write to the transmit FIFO carries one byte
    const std::uint8_t b = std::uint8_t(value);
    // burst_write() takes mu_ itself, so this branch must stay ahead of the lock below.
    burst_write(word_addr, false, 1, &b, 1);
    return;
  }
  if (r == CL_DS_REG_FRAMES_LOST_TAKEN) return;  // read only
  if (r == CL_DS_REG_FRAMES_LOST) {
    if (owner_) owner_->set_channel_lost(stream_channel_, value & 0xFFFFFF);
    return;
  }
  std::lock_guard lk(mu_);
  switch (r) {
    case 0x1000: drp_addr_ = value & 0x7F; return;
    case 0x1001:
      drp_[drp_addr_] = std::uint16_t(value);  // DRP registers hold 16 bits
      drp_changed_ = true;
      // The lock stays lost until restart_receiver(0), even if the value written equals the old
      // one.
      locked_ = false;
      return;
    case UART_REG_CONTROL:
      if (value == UART_CONTROL_FLUSH_RX) {
        rx_.clear();
        // Without emptying line_ too, the next refill_rx() would bring old replies back after the
        // flush.
        line_.clear();
      }
      regs_[r] = value;
      return;
    case UART_REG_CLOSE: {
      // Opening or closing the port resets the serial line (a break the camera
      // sees): the camera returns to its power-on rate.
      rx_.clear();
      line_.clear();
      if (camera_) camera_->on_port_closed();
      uart_open_ = value == UART_OPENED;
      regs_[r] = value;
      return;
    }
    case CL_DS_REG_CH_COMMIT: {
      auto it = regs_.find(CL_DS_REG_CH_INDEX);
      // Stores the staged fields under the selected channel index. The staging record is not
      // reset, so fields the host does not rewrite carry over into the next commit.
      channels_[it == regs_.end() ? 0 : it->second] = staging_;
      return;
    }
    case CL_DS_REG_CHANNEL_COUNT:
      channels_.clear();  // a new channel set follows
      regs_[r] = value;
      return;
    default:
      // Fields are kept twice: in staging_ for the commit and in regs_ so that they read back.
      if (r >= CL_DS_REG_CH_FIELDS && r < CL_DS_REG_CH_FIELDS + 10) staging_.field[r - CL_DS_REG_CH_FIELDS] = value;
      regs_[r] = value;
      return;
  }
}

// Only byte-wide bursts to the fixed transmit FIFO address are serial traffic; the rest go to the
// base class.
void link_window::burst_write(std::uint32_t word_addr, bool incrementing, unsigned width, const void* data,
                              std::uint32_t count) {
  if (reg_of(word_addr) != UART_REG_TX_FIFO || incrementing || width != 1) {
    bus_device::burst_write(word_addr, incrementing, width, data, count);
    return;
  }
  std::vector<serial_bytes> out;
  std::uint32_t rate = 0;
  {
    std::lock_guard lk(mu_);
    if (!uart_open_ || !camera_ || dropped_locked()) return;  // nobody on the line
    rate = uart_rate();
  }
  // The camera is called with mu_ released, so the link may drop while it works; that is why the
  // state is checked again before its answer is queued. The rate was sampled beforehand and stays
  // the same for the whole burst.
  camera_->on_host_bytes(static_cast<const std::uint8_t*>(data), count, rate, out);
  std::lock_guard lk(mu_);
  if (dropped_locked()) return;  // the link went down meanwhile: the answer is lost
  for (auto& o : out) line_.push_back(std::move(o));
}

void link_window::burst_read(std::uint32_t word_addr, bool incrementing, unsigned width, void* data,
                             std::uint32_t count) {
  if (reg_of(word_addr) != UART_REG_RX_FIFO || incrementing || width != 1) {
    bus_device::burst_read(word_addr, incrementing, width, data, count);
    return;
  }
  std::lock_guard lk(mu_);
  refill_rx();
  auto* p = static_cast<std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A burst may be longer than the FIFO, so it is refilled from line_ whenever it runs dry.
    if (rx_.empty()) refill_rx();
    if (rx_.empty()) {
      p[i] = 0;  // reading an empty FIFO gives 0
      continue;
    }
    p[i] = rx_.front();
    rx_.pop_front();
  }
}

// Channels are shared out over the Y taps: four channels with two Y taps make two X regions. Unset
// registers still give one region, so callers may divide by or loop over the result.
std::uint32_t link_window::stream_view::x_regions() const {
  const std::uint32_t y = y_all_taps ? y_all_taps : 1;
  return std::max<std::uint32_t>(1, channel_count / y);
}

std::size_t link_window::stream_view::window_line_bytes(std::uint32_t bpp, std::uint32_t x_taps) const {
  // With one X region the card takes any line length (its feature word says so); with several,
  // a line is so many tap clocks of every region's taps.
  if (x_regions() == 1 && free_line == 1) return free_line_bytes;
  // For example, 256 words, two regions, four taps and one byte per pixel give 2048 bytes. An
  // unset word count gives 0, which callers take as no window and replace with the camera's line
  // length.
  return std::size_t(words_per_line) * x_regions() * std::max<std::uint32_t>(1, x_taps) * bpp;
}

// A nonzero line-scan register makes its own line count apply; otherwise 540 lines per Y tap with
// two taps give 1080. Here too 0 means that no window was set.
std::size_t link_window::stream_view::window_lines() const {
  if (line_scan != 0) return line_scan_lines;
  return std::size_t(lines_per_y_tap) * (y_all_taps ? y_all_taps : 1);
}

// Copies the stream settings under one lock, so a frame is laid out from one consistent set even
// if the host writes registers meanwhile.
link_window::stream_view link_window::view() const {
  std::lock_guard lk(mu_);
  auto reg = [&](std::uint32_t a) {
    auto it = regs_.find(a);
    return it == regs_.end() ? 0u : it->second;
  };
  // These values fill the leading members by position, so their order must follow the struct's
  // declaration.
  stream_view v{reg(0x1200) == 1, locked_ && !dropped_locked(), reg(0x1251), reg(0x127D), reg(0x1207), {}};
  v.words_per_line = reg(0x1205);
  v.lines_per_y_tap = reg(0x1206);
  v.line_scan = reg(0x1203);
  v.line_scan_lines = reg(0x1290);
  v.free_line = reg(0x12A1);
  v.free_line_bytes = reg(0x12A2);
  for (std::uint32_t i = 0; i < v.channel_count && i < 10; ++i) {
    auto it = channels_.find(i);
    // A channel that was never committed gets a default record, which keeps the vector index equal
    // to the channel number.
    v.channels.push_back(it == channels_.end() ? channel_record{} : it->second);
  }
  return v;
}

std::uint64_t link_window::frames_done() const {
  std::lock_guard lk(mu_);
  return frames_;
}

void link_window::count_frame(const frame_status& status) {
  std::lock_guard lk(mu_);
  ++frames_;
  last_frame_ = status;
}

// Corrects the delivered size of the frame counted last. The frame count, the camera's own sizes
// and the flags stay as count_frame() stored them.
void link_window::recut_last_frame(std::size_t bytes, std::size_t lines) {
  std::lock_guard lk(mu_);
  last_frame_.bytes = bytes;
  last_frame_.lines = std::uint32_t(lines);
}

std::uint32_t card_regs::read(std::uint32_t word_addr) {
  std::lock_guard lk(mu_);
  switch (word_addr) {
    case 0x100: return gate_[0];
    case 0x101: return gate_[1];
    case 0x102: return restart_[0];
    case 0x103: return restart_[1];
    case 0x117: return std::uint32_t(links_.size());  // serial channels of the card
    case 0x917: return 1;
    default: return 0;
  }
}

// The links to restart are gathered under the card's lock and called after it is released, since
// restart_receiver() takes the window's lock. The shared pointers keep the windows alive in
// between.
void card_regs::write(std::uint32_t word_addr, std::uint32_t value) {
  std::vector<std::shared_ptr<link_window>> targets;
  {
    std::lock_guard lk(mu_);
    switch (word_addr) {
      case 0x100: gate_[0] = value; return;
      case 0x101: gate_[1] = value; return;
      case 0x102:
        restart_[0] = value;
        if (!links_.empty()) targets.push_back(links_[0]);
        break;
      case 0x103:
        restart_[1] = value;
        // The second restart register serves all links but the first: with three links it reaches
        // links 1 and 2. The test for an empty list keeps the iterator in range.
        targets.assign(links_.begin() + (links_.empty() ? 0 : 1), links_.end());
        break;
      default: return;
    }
  }
  for (auto& l : targets) l->restart_receiver(value);
}

bool card_regs::gate_open(std::uint32_t channel) const {
  std::lock_guard lk(mu_);
  // A gate is open when its register is 0, as it is closed by any other value. Channels above 0
  // share the second gate.
  return gate_[channel == 0 ? 0 : 1] == 0;
}

link_frame_source::link_frame_source(const camera_config& cfg, std::shared_ptr<gencp_camera> camera,
                                     std::shared_ptr<link_window> link, std::shared_ptr<card_regs> regs)
    : cfg_(cfg), camera_(std::move(camera)), link_(std::move(link)), regs_(std::move(regs)) {
  // Uses the members, since the parameters were moved from. The camera must not be null here.
  rebuild(camera_->state());
}

// Builds the pattern source and staging frame for one camera state and remembers its generation,
// so that fill_buffer() repeats this only after the camera's settings change. Apart from the
// constructor, the caller must hold mu_, because pattern_ is replaced here.
void link_frame_source::rebuild(const camera_state& s) {
  const std::string fmt = gencp_camera::pixel_format_name(s.pixel_format);
  std::uint32_t drop_every = 0;
  // A missing entry or one that is not an unsigned number, such as -1 or a string, leaves
  // drop_every at 0.
  if (cfg_.faults.contains("drop_every") && cfg_.faults["drop_every"].is_number_unsigned())
    drop_every = cfg_.faults["drop_every"].get<std::uint32_t>();
  pattern_ = std::make_unique<pattern_source>(s.width, s.height, fmt, gencp_camera::pattern_name(s.pattern_index),
                                              cfg_.fps, drop_every);
  generation_ = s.generation;
  frame_.assign(pattern_->frame_bytes(), 0);
}

// Frames flow only while the camera acquires, the stream is open, the clock is locked on a link
// that is up, and the channel's gate is open.
bool link_frame_source::running() const {
  if (!camera_->state().acquiring) return false;
  const auto v = link_->view();
  return v.open && v.locked && regs_->gate_open(cfg_.dma_channel);
}

std::optional<frame_source::clock::time_point> link_frame_source::next_due() const {
  // The lock keeps pattern_ from being replaced by a rebuild during the call.
  std::lock_guard lk(mu_);
  return pattern_->next_due();
}

void link_frame_source::on_dma_start() {
  std::lock_guard lk(mu_);
  pattern_->on_dma_start();
}

namespace {

// The card's X arrangement from its channel records, for pixels of `bpp` bytes.
x_layout card_x_layout(const link_window::stream_view& v, std::uint32_t bpp) {
  x_layout card_x;
  card_x.regions = v.x_regions();
  // Field 5 is the number of bytes per tap clock: 8 with two-byte pixels means four taps. Without
  // channel records the layout falls back to one tap.
  const std::uint32_t pbn = v.channels.empty() ? bpp : v.channels[0].field[5];
  card_x.taps = std::max<std::uint32_t>(1, pbn / std::max<std::uint32_t>(1, bpp));
  for (std::uint32_t r = 0; r < card_x.regions; ++r)
    card_x.reversed.push_back(r < v.channels.size() && v.channels[r].field[1] != 0);
  return card_x;
}

}  // namespace

// Must agree with the line length fill_buffer() works out, including its fallback to the camera's
// line when no window is set.
std::size_t link_frame_source::line_bytes() const {
  const camera_state s = camera_->state();
  const std::uint32_t bpp = std::max(1u, pixel_format_bytes(gencp_camera::pixel_format_name(s.pixel_format)));
  const auto v = link_->view();
  // What fill() writes per line: the card's window where its stream control set one up.
  const std::size_t window = v.window_line_bytes(bpp, card_x_layout(v, bpp).taps);
  return window != 0 ? window : std::size_t(s.width) * bpp;
}

void link_frame_source::on_frame_written(std::size_t bytes, std::size_t lines) {
  link_->recut_last_frame(bytes, lines);
}

std::size_t link_frame_source::fill(void* dst, std::size_t size, frame_info& info) {
  return fill_buffer(dst, size, buffer_layout{}, info);
}

// Produces one frame as the card would deliver it. The pattern is drawn in picture order,
// reordered if the camera's sending order and the card's placing order differ, then cut or padded
// to the card's window and the buffer. The result is recorded in the link window for the host to
// read.
std::size_t link_frame_source::fill_buffer(void* dst, std::size_t size, const buffer_layout& layout, frame_info& info) {
  std::lock_guard lk(mu_);
  const camera_state s = camera_->state();
  // Must precede any use of frame_, whose size has to match the width and height in s.
  if (s.generation != generation_) rebuild(s);
  const auto v = link_->view();
  const std::uint32_t bpp = s.height ? std::uint32_t(frame_.size() / (std::size_t(s.width) * s.height)) : 1;

  // How the camera sends the frame, and how the card places it.
  const x_layout cam_x = x_layout_of(s.tap_geometry);
  const x_layout card_x = card_x_layout(v, bpp);
  // The card takes as many lines at once as it was set up for (0x127D); the driver places the
  // lines it receives by the buffer's tap format. Both must match the camera's Y layout for the
  // frame to arrive in line order.
  const std::uint32_t cam_y_taps = ((s.tap_geometry >> 8) & 0xF) * ((s.tap_geometry >> 4) & 0xF);
  // The camera's Y taps are the product of two geometry nibbles, so 0x121 gives 1 * 2 = 2. Zero on
  // either side counts as one.
  const bool y_taps_match = (v.y_all_taps ? v.y_all_taps : 1) == (cam_y_taps ? cam_y_taps : 1);

  const auto src_x = x_order(cam_x, s.width);
  const auto dst_x = x_order(card_x, s.width);
  const auto src_y = y_order(s.tap_geometry, s.height);
  std::vector<std::uint32_t> dst_y = tap_line_order(layout.tap_format, s.height);
  // On a mismatch the lines are stored in the order they arrive, so the picture comes out with its
  // lines shuffled.
  if (!y_taps_match)
    for (std::uint32_t y = 0; y < s.height; ++y) dst_y[y] = y;

  // The frame as the card's channel records place it, at the camera's line length.
  const std::size_t cam_line = std::size_t(s.width) * bpp;
  // Only the match between sending and placing order counts: an interleaved order used on both
  // sides cancels out.
  const bool in_order = src_x == dst_x && src_y == dst_y;

  // Framed by line valid and frame valid inside the card's window.
  std::size_t window_line = v.window_line_bytes(bpp, card_x.taps);
  std::size_t window_lines = v.window_lines();
  if (window_line == 0) window_line = cam_line;
  if (window_lines == 0) window_lines = s.height;
  const std::size_t stride = layout.stride != 0 ? layout.stride : window_line;
  // Limiting the line to the stride keeps it from running into the next one.
  const std::size_t out_line = std::min(window_line, stride);
  // The last line needs only its own bytes, not a full stride: 6096 bytes with stride 4096 and
  // lines of 2000 hold two lines. The size test comes first because the subtraction would
  // otherwise wrap around.
  const std::size_t fit = size >= out_line && stride != 0 ? (size - out_line) / stride + 1 : 0;
  const std::size_t lines = std::min({std::size_t(s.height), window_lines, fit});
  const std::size_t take = std::min(cam_line, out_line);
  auto* out = static_cast<std::uint8_t*>(dst);

  // Whole lines in the camera's order land as they are sent: the pattern goes straight into the
  // buffer, not through the staging frame (a second pass over every byte of a large frame).
  const bool direct =
      in_order && take == cam_line && out_line == cam_line && lines == s.height && frame_.size() == cam_line * s.height;
  if (direct) {
    pattern_->fill_strided(out, size, stride, info);
  } else {
    pattern_->fill(frame_.data(), frame_.size(), info);
    const std::uint8_t* placed = frame_.data();
    if (!in_order) {
      // Starts from zeros, so pixels that the two orders do not cover come out as 0 and not as
      // data of an earlier frame.
      received_.assign(frame_.size(), 0);
      const std::size_t n = std::min(src_x.size(), dst_x.size());
      for (std::size_t i = 0; i < src_y.size() && i < dst_y.size(); ++i) {
        std::uint8_t* d = received_.data() + std::size_t(dst_y[i]) * cam_line;
        const std::uint8_t* from = frame_.data() + std::size_t(src_y[i]) * cam_line;
        // The k-th pixel sent is taken from src_x[k] and stored at dst_x[k]; lines pair up in the
        // same way.
        for (std::size_t k = 0; k < n; ++k)
          std::memcpy(d + std::size_t(dst_x[k]) * bpp, from + std::size_t(src_x[k]) * bpp, bpp);
      }
      placed = received_.data();
    }
    for (std::size_t y = 0; y < lines; ++y) {
      std::uint8_t* line = out + y * stride;
      std::memcpy(line, placed + y * cam_line, take);
      // Pads up to the window's line only; bytes between that and the stride keep what the buffer
      // held.
      if (take < out_line) std::memset(line + take, 0, out_line - take);
    }
  }
  // Counts whole strides, gaps included, capped at the buffer: in the 6096-byte case above the two
  // strides would be 8192, so 6096 is reported.
  const std::size_t written = lines == 0 ? 0 : std::min(size, lines * stride);
  // The frame number travels in the first bytes, as on every emulated frame.
  for (std::size_t b = 0; b < 8 && b < take && lines != 0; ++b) out[b] = std::uint8_t(info.frame_number >> (8 * b));

  frame_status status;
  status.bytes = written;
  status.lines = std::uint32_t(lines);
  status.camera_line = std::uint32_t(cam_line);
  status.camera_lines = s.height;
  status.camera_bytes = std::uint64_t(cam_line) * s.height;
  // A 4096-byte camera line in a 2048-byte window sets line_cut; the reverse sets line_short.
  if (cam_line > out_line) status.flags |= line_cut;
  if (cam_line < out_line) status.flags |= line_short;
  // Lines can be dropped by the window or by a small buffer, whereas frame_short below looks at
  // the window alone.
  if (s.height > lines) status.flags |= lines_dropped;
  if (s.height < window_lines) status.flags |= frame_short;
  // This takes the window's lock while mu_ is held, as view() did above, so code holding a
  // window's lock must not call into this source.
  link_->count_frame(status);
  return written;
}

}  // namespace emu::cl
