#include "emu/bar0_card.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "busmaster/pcie_dma_ioctl.h"
#include "tapwire/cl_uart.h"
#include "card_model.hpp"
#include "machine.hpp"
#include "emu/pattern_source.hpp"

namespace emu::bar0 {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::uint32_t kInfoBase = 0x700000;
constexpr std::uint32_t kChannelWindowFirst = 0x2000;  // a DMA channel's window: 0x2000 + 0x100 x channel

std::uint32_t get_u32(const json& j, const std::string& where, std::uint32_t max) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > max)
    throw std::runtime_error(where + ": expected a number from 0 to " + std::to_string(max));
  return std::uint32_t(j.get<std::uint64_t>());
}

std::string get_text(const json& j, const std::string& where) {
  if (!j.is_string()) throw std::runtime_error(where + ": expected a text");
  return j.get<std::string>();
}

void check_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) throw std::runtime_error(where + ": expected an object");
  for (const auto& item : j.items()) {
    const std::string& k = item.key();
    if (std::none_of(keys.begin(), keys.end(), [&](const char* a) { return k == a; }))
      throw std::runtime_error(where + ": unknown field \"" + k + "\"");
  }
}

// A card area through the card model's requests, so the Linux and the Windows
// view of the card share one flash. False when a write was refused (the area keeps what it held).
bool area_io(card_model& card, bool write, std::uint32_t address, std::uint32_t length, std::uint8_t* data) {
  bool taken = true;
  while (length > 0) {
    const bool info = address >= kInfoBase;
    const std::uint32_t region_end = info ? spi_flash::kSize : kInfoBase;
    const std::uint32_t n = std::min(length, region_end - address);
    pdd_mem_xfer_t rec{info ? address - kInfoBase : address, n, reinterpret_cast<std::uintptr_t>(data)};
    const unsigned long req = info ? (write ? PDD_REQ_FLASH_WRITE : PDD_REQ_FLASH_READ)
                                   : (write ? PDD_REQ_FIRMWARE_WRITE : PDD_REQ_FIRMWARE_READ);
    if (card.request(req, &rec) != 0) {
      if (!write) std::memset(data, 0xFF, n);  // outside the card's area: erased
      taken = false;
    }
    address += n;
    length -= n;
    data += n;
  }
  return taken;
}

// The cells' own bytes, past the read faults, region by region like area_io.
void stored_io(const card_model& card, std::uint32_t address, std::uint32_t length, std::uint8_t* out) {
  while (length > 0) {
    const bool info = address >= kInfoBase;
    const std::uint32_t region_end = info ? spi_flash::kSize : kInfoBase;
    const std::uint32_t n = std::min(length, region_end - address);
    if (card.stored_read(info, info ? address - kInfoBase : address, n, out) != 0) std::memset(out, 0xFF, n);
    address += n;
    length -= n;
    out += n;
  }
}

}  // namespace

std::vector<std::shared_ptr<card_model>> camera_link_cards(const std::string& scenario) {
  std::vector<std::shared_ptr<card_model>> out;
  for (auto& [index, card] : machine_cards(scenario))
    if (card->scenario().camera_link) out.push_back(card);
  return out;
}

bar0_settings parse_bar0_settings(const card_model& card) {
  const card_config& cfg = card.config();
  const card_scenario& scenario = card.scenario();
  bar0_settings s;
  s.bus = 3 + cfg.index;
  const std::uint32_t device_id = cfg.type >= 0x100 ? cfg.type - 0x100u : cfg.type;
  char id[96];
  std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00", unsigned(scenario.pcie[0] & 0xFFFF),
                unsigned(device_id & 0xFFFF));
  s.hardware_id = id;
  s.one_wire = cfg.serial;
  if (!cfg.params.contains("bar0")) return s;
  const std::string where = cfg.source_file + ": card " + std::to_string(cfg.index) + ": bar0";
  const json& b = cfg.params["bar0"];
  check_keys(b, where, {"length", "pci", "hardware_id", "dma_layout", "dma_seed", "one_wire", "faults"});
  if (b.contains("length")) {
    s.length = get_u32(b["length"], where + ".length", 0x1000000);
    if (s.length % 4 != 0) throw std::runtime_error(where + ".length: expected a multiple of 4");
  }
  if (b.contains("pci")) {
    const json& p = b["pci"];
    check_keys(p, where + ".pci", {"bus", "device", "function"});
    if (p.contains("bus")) s.bus = get_u32(p["bus"], where + ".pci.bus", 255);
    if (p.contains("device")) s.device = get_u32(p["device"], where + ".pci.device", 31);
    if (p.contains("function")) s.function = get_u32(p["function"], where + ".pci.function", 7);
  }
  if (b.contains("hardware_id")) s.hardware_id = get_text(b["hardware_id"], where + ".hardware_id");
  if (b.contains("dma_layout")) {
    s.dma_layout = get_text(b["dma_layout"], where + ".dma_layout");
    if (s.dma_layout != "contiguous" && s.dma_layout != "per_page" && s.dma_layout != "seeded")
      throw std::runtime_error(where + ".dma_layout: expected \"contiguous\", \"per_page\" or \"seeded\"");
  }
  if (b.contains("dma_seed")) s.dma_seed = get_u32(b["dma_seed"], where + ".dma_seed", 0xFFFFFFFF);
  if (b.contains("one_wire")) s.one_wire = get_text(b["one_wire"], where + ".one_wire");
  if (b.contains("faults")) {
    const json& f = b["faults"];
    check_keys(f, where + ".faults", {"no_bar0", "flash_stuck_busy", "channel_never_idle"});
    if (f.contains("no_bar0")) {
      if (!f["no_bar0"].is_boolean()) throw std::runtime_error(where + ".faults.no_bar0: expected true or false");
      if (f["no_bar0"].get<bool>()) s.length = 0;
    }
    if (f.contains("flash_stuck_busy")) {
      if (!f["flash_stuck_busy"].is_boolean())
        throw std::runtime_error(where + ".faults.flash_stuck_busy: expected true or false");
      s.flash_stuck_busy = f["flash_stuck_busy"].get<bool>();
    }
    if (f.contains("channel_never_idle")) {
      const json& a = f["channel_never_idle"];
      if (!a.is_array()) throw std::runtime_error(where + ".faults.channel_never_idle: expected a list of channels");
      for (const auto& c : a) s.channel_never_idle |= 1u << get_u32(c, where + ".faults.channel_never_idle", 1);
    }
  }
  return s;
}

front_end::front_end(std::shared_ptr<card_model> card, host_memory_check host_ok)
    : card_(std::move(card)),
      host_ok_(std::move(host_ok)),
      settings_(parse_bar0_settings(*card_)),
      flash_(flash_store{
          [this](std::uint32_t a, std::uint32_t n, std::uint8_t* out) { area_io(*card_, false, a, n, out); },
          [this](std::uint32_t a, std::uint32_t n, const std::uint8_t* in) {
            return area_io(*card_, true, a, n, const_cast<std::uint8_t*>(in));
          },
          [this](std::uint32_t a, std::uint32_t n, std::uint8_t* out) { stored_io(*card_, a, n, out); }}) {
  flash_.set_stuck_busy(settings_.flash_stuck_busy);
  one_wire_mem_.assign(64, 0);
  std::memcpy(one_wire_mem_.data(), settings_.one_wire.data(), std::min<std::size_t>(settings_.one_wire.size(), 64));
  pwm_ = 0;
  for (std::uint32_t i = 0; i < dma_channel_count; ++i) {
    channel& c = ch_[i];
    c.index = i;
    c.engine = std::thread([this, &c] { run_engine(c); });
  }
  ext_thread_ = std::thread([this] { ext_poll(); });
}

front_end::~front_end() {
  {
    std::lock_guard lk(mu_);
    for (channel& c : ch_) {
      c.stop_engine = true;
      c.cv.notify_all();
    }
    ext_stop_ = true;
    ext_cv_.notify_all();
  }
  for (channel& c : ch_)
    if (c.engine.joinable()) c.engine.join();
  if (ext_thread_.joinable()) ext_thread_.join();
}

std::uint32_t front_end::card_index() const { return card_->config().index; }
bool front_end::open_fails() const { return card_->scenario().open_fails; }
bool front_end::set_link_dropped(std::uint32_t link, bool dropped) { return card_->set_link_dropped(link, dropped); }

std::uint64_t front_end::physical_base() const {
  return 0xF7000000ull + std::uint64_t(card_->config().index) * 0x1000000ull;
}

std::uint32_t front_end::uart_channels() const { return std::min<std::uint32_t>(card_->config().link_count, 2); }

// A card that lost its power answers every read with all ones and takes no write, as a PCIe
// device that has gone away does.
std::uint32_t front_end::read32(std::uint32_t byte_offset) {
  if (byte_offset % 4 != 0 || byte_offset >= settings_.length || !card_->powered()) return 0xFFFFFFFFu;
  return read_word(byte_offset / 4);
}

void front_end::write32(std::uint32_t byte_offset, std::uint32_t value) {
  if (byte_offset % 4 != 0 || byte_offset >= settings_.length || !card_->powered()) return;
  write_word(byte_offset / 4, value);
}

void front_end::set_interrupt_notify(std::function<void()> notify) {
  std::lock_guard lk(notify_mu_);  // waits for a notification in progress
  notify_ = std::move(notify);
}

void front_end::notify_line() {
  std::lock_guard lk(notify_mu_);
  if (notify_) notify_();
}

bool front_end::interrupt_asserted() {
  if (!card_->powered()) return false;
  std::lock_guard lk(mu_);
  const bool ext = ext_global_ != 0 && ext_pending_ != 0;
  return irq_enable_ == 1 && (dma_irq_ != 0 || ext);
}

std::uint32_t front_end::read_word(std::uint32_t w) {
  for (const auto& [addr, value] : card_->scenario().registers)  // the scenario fixes what a word reads
    if (addr == w) return value;
  if (w >= 0x20 && w < 0x40) {
    std::lock_guard lk(mu_);
    return dma_read(ch_[(w - 0x20) / 0x10], (w - 0x20) % 0x10);
  }
  if (w >= kChannelWindowFirst && w < kChannelWindowFirst + 0x100 * dma_channel_count && (w & 0xFF) == 0x20) {
    // The channel window's lost-frame word: bits 23..0 the frames lost since the channel started.
    const std::uint32_t stored = card_->bus_read(w) & 0xFF000000u;
    std::lock_guard lk(mu_);
    return stored | std::uint32_t(ch_[(w - kChannelWindowFirst) >> 8].lost & 0xFFFFFFu);
  }
  if (w >= kChannelWindowFirst && w < kChannelWindowFirst + 0x100 * dma_channel_count &&
      ((w & 0xFF) == 0x24 || (w & 0xFF) == 0x25)) {
    // Of the buffer the completion word handed out last: the lost-frame count as it stood when
    // the card filled it (the frames lost before its frame), and the bytes it wrote into it.
    std::lock_guard lk(mu_);
    const channel& c = ch_[(w - kChannelWindowFirst) >> 8];
    return (w & 0xFF) == 0x24 ? std::uint32_t(c.taken_lost & 0xFFFFFFu)
                              : std::uint32_t(std::min<std::uint64_t>(c.taken_bytes, 0xFFFFFFFFu));
  }
  if (w >= 0xF00 && w < 0xF20) return flash_.read(w);
  if (w >= 0x900 && w < 0x910) return ident_word(w);
  if (w >= 0x910 && w < 0x920) {
    std::lock_guard lk(mu_);
    return one_wire_read(w);
  }
  switch (w) {
    case 0x000: {
      std::lock_guard lk(mu_);
      return dma_irq_ | (ext_global_ != 0 && ext_pending_ != 0 ? 0x80000000u : 0);
    }
    case 0x002: {
      std::lock_guard lk(mu_);
      return irq_enable_;
    }
    case 0x502: {
      std::lock_guard lk(mu_);
      return pwm_;
    }
    case 0x503: {  // tachometer period in 20 ns ticks; bit 31 marks a valid measurement
      std::lock_guard lk(mu_);
      if (pwm_ == 0) return 0x80000000u;
      return 0x80000000u | (20000000u / pwm_);
    }
    case 0x600: return temperature_sample();
    case 0x701:
    case 0x702:
    case 0x703:
    case 0x704: {
      std::lock_guard lk(mu_);
      if (w == 0x701) return ext_global_;
      if (w == 0x702) return ext_cfg2_;
      if (w == 0x703) return ext_cfg3_;
      sample_sources_locked();
      return ext_pending_;
    }
    case 0x705:
    case 0x706: return 0;
    default: return card_->bus_read(w);
  }
}

void front_end::write_word(std::uint32_t w, std::uint32_t v) {
  if (w >= 0x20 && w < 0x40) {
    std::lock_guard lk(mu_);
    dma_write(ch_[(w - 0x20) / 0x10], (w - 0x20) % 0x10, v);
    return;
  }
  if (w >= kChannelWindowFirst && w < kChannelWindowFirst + 0x100 * dma_channel_count && (w & 0xFF) == 0x20) {
    {  // a write sets the lost-frame count to its low 24 bits; the card keeps the top byte
      std::lock_guard lk(mu_);
      ch_[(w - kChannelWindowFirst) >> 8].lost = v & 0xFFFFFFu;
    }
    card_->bus_write(w, v);
    return;
  }
  if (w >= 0xF00 && w < 0xF20) return flash_.write(w, v);
  if (w >= 0x900 && w < 0x910) return;  // read-only
  if (w >= 0x910 && w < 0x920) {
    std::lock_guard lk(mu_);
    one_wire_write(w, v);
    return;
  }
  bool raise = false;
  {
    std::lock_guard lk(mu_);
    switch (w) {
      case 0x000: dma_irq_ &= ~v; return;
      case 0x002:
        irq_enable_ = v;
        raise = v == 1 && (dma_irq_ != 0 || (ext_global_ != 0 && ext_pending_ != 0));
        break;
      case 0x502: pwm_ = std::min<std::uint32_t>(v, 2000); return;
      case 0x503:
      case 0x600: return;
      case 0x701:
        ext_global_ = v & 1;
        ext_cv_.notify_all();
        raise = ext_global_ && ext_pending_ && irq_enable_ == 1;
        break;
      case 0x702: ext_cfg2_ = v; return;
      case 0x703: ext_cfg3_ = v; return;
      case 0x704:
        ext_enabled_ |= v;
        ext_cv_.notify_all();
        return;
      case 0x705: ext_enabled_ &= ~v; return;
      case 0x706: ext_pending_ &= ~v; return;
      default: break;
    }
  }
  if (w == 0x002 || w == 0x701) {
    if (raise) notify_line();
    return;
  }
  card_->bus_write(w, v);  // not a front-end register: the card model's bus
}

// ---- identification, 1-Wire, fan, temperature -----------------------------

std::uint32_t front_end::ident_word(std::uint32_t w) const {
  const card_scenario& scenario = card_->scenario();
  const card_config& c = scenario.cfg;
  switch (w) {
    case 0x900: return c.type & 0xFF;
    case 0x901: return c.version_a;
    case 0x902: return c.version_b;
    case 0x903: return 0x21;  // board revision 2, assembly 1
    case 0x904: return 0x3;   // memory calibrated, clocks locked
    case 0x905: return (scenario.pcie[2] & 0xFF) << 8 | (scenario.pcie[3] & 0x1F);
    case 0x906: return (scenario.pcie[4] / 128 & 0xF) << 8 | (scenario.pcie[5] / 128 & 0x3F);
    case 0x907: return (scenario.pcie[1] & 0x1FF) << 16 | (scenario.pcie[0] & 0x7FF);
    case 0x908: return c.boot_version;
    case 0x909: return c.device_id;
    case 0x90A: return c.stage1_version;
    case 0x90B: return c.stage2_id;
    case 0x90C: return uart_channels();
    default: return 0;
  }
}

// 1-Wire master: control 0x911 (0 resets the bus), data 0x912. After a reset
// the memory takes skip ROM (0xCC), read memory (0xF0) and a two-byte address,
// then every data read returns the next byte.
std::uint32_t front_end::one_wire_read(std::uint32_t w) {
  if (w == 0x911) return ow_control_;
  if (w != 0x912) return 0;
  if (ow_state_ != 4) return 0xFF;
  const std::uint8_t b = ow_addr_ < one_wire_mem_.size() ? one_wire_mem_[ow_addr_] : 0xFF;
  ++ow_addr_;
  return b;
}

void front_end::one_wire_write(std::uint32_t w, std::uint32_t v) {
  if (w == 0x911) {
    ow_control_ = v;
    if (v == 0) ow_state_ = 0;
    return;
  }
  if (w != 0x912) return;
  const std::uint8_t b = std::uint8_t(v);
  switch (ow_state_) {
    case 0: ow_state_ = b == 0xCC ? 1 : -1; break;
    case 1: ow_state_ = b == 0xF0 ? 2 : -1; break;
    case 2:
      ow_addr_ = b;
      ow_state_ = 3;
      break;
    case 3:
      ow_addr_ |= std::uint32_t(b) << 8;
      ow_state_ = 4;
      break;
    default: break;  // data writes are not part of the memory's read protocol
  }
}

std::uint32_t front_end::temperature_sample() const {
  std::uint32_t pwm;
  {
    std::lock_guard lk(mu_);
    pwm = pwm_;
  }
  // The board warms up as the fan slows: the scenario's temperature holds at 40 %.
  const double duty = pwm / 20.0;
  const double t = card_->scenario().fan.temperature + (40.0 - duty) / 10.0;
  const double sample = (t + 273.15) * 65536.0 / 503.975;
  return std::uint32_t(std::clamp(std::lround(sample), 0l, 0xFFFFl));
}

// ---- external interrupts ---------------------------------------------------

void front_end::sample_sources_locked() {
  std::uint32_t level = 0;
  for (std::uint32_t c = 0; c < uart_channels(); ++c) {
    const std::uint32_t base = c * UART_PORT_STRIDE;
    if (card_->bus_read(UART_REG_RX_COUNT + base) != 0) level |= 1u << (2 * c + 1);  // receive FIFO holds bytes
    if (card_->bus_read(UART_REG_TX_FREE + base) == 256) level |= 1u << (2 * c);     // transmit FIFO empty
  }
  ext_pending_ |= level & ext_enabled_;
}

void front_end::ext_poll() {
  std::unique_lock lk(mu_);
  while (!ext_stop_) {
    if (!ext_global_ || !ext_enabled_) {
      ext_cv_.wait(lk);
      continue;
    }
    ext_cv_.wait_for(lk, 1ms);
    if (ext_stop_) break;
    const std::uint32_t before = ext_pending_;
    sample_sources_locked();
    if (ext_pending_ != before && irq_enable_ == 1 && ext_global_) {
      lk.unlock();
      notify_line();
      lk.lock();
    }
  }
}

// ---- DMA -------------------------------------------------------------------

void front_end::set_channel_never_idle(std::uint32_t channel, bool on) {
  std::lock_guard lk(mu_);
  if (channel >= dma_channel_count) return;
  if (on)
    settings_.channel_never_idle |= 1u << channel;
  else
    settings_.channel_never_idle &= ~(1u << channel);
}

void front_end::set_line_format(std::uint32_t channel, std::uint32_t line_bytes, std::uint32_t lines) {
  std::lock_guard lk(mu_);
  if (channel >= dma_channel_count) return;
  ch_[channel].line_bytes = line_bytes;
  ch_[channel].lines = lines;
}

void front_end::set_camera_feed(std::uint32_t channel, bool on) {
  if (channel >= dma_channel_count) return;
  std::shared_ptr<frame_source> src;
  if (on) {
    for (const auto& cam : card_->config().cameras)
      if (cam.dma_channel == channel) src = std::make_shared<pattern_source>(cam);
    if (!src) src = std::make_shared<pattern_source>(640, 480, "Mono8", "ramp", 0.0);
  }
  std::lock_guard lk(mu_);
  ch_[channel].feed = std::move(src);
  ch_[channel].cv.notify_all();
}

std::shared_ptr<frame_source> front_end::camera_feed(std::uint32_t channel) {
  std::lock_guard lk(mu_);
  return channel < dma_channel_count ? ch_[channel].feed : nullptr;
}

std::shared_ptr<frame_source> front_end::source_of(channel& c) {
  if (c.feed) return c.feed;
  if (dma_channel* d = card_->channel(c.index, false)) return d->source();
  return nullptr;
}

std::uint32_t front_end::dma_read(channel& c, std::uint32_t reg) {
  switch (reg) {
    case 0: return c.enabled ? 1 : 0;
    case 1: {
      const bool busy = c.busy || (settings_.channel_never_idle >> c.index & 1);
      return (busy ? 1u : 0u) | (std::uint32_t(c.lists.size()) & 0xFFF) << 8 | (c.completed_total & 0xFFF) << 20;
    }
    case 2: return c.addr_lo;
    case 3: return c.addr_hi;
    case 5: return c.completion_status;
    case 6:
      return std::uint32_t(std::min<std::size_t>(c.completions.size(), 0xFFFF)) << 16 | (c.completed_total & 0xFFFF);
    case 7: {
      if (c.completions.empty()) return 0xFFFFFFFFu;
      const channel::completion done = c.completions.front();
      c.completions.pop_front();
      const std::uint32_t index = done.tag;
      c.taken_lost = done.lost;
      c.taken_bytes = done.bytes;
      return index;
    }
    default: return 0;
  }
}

void front_end::dma_write(channel& c, std::uint32_t reg, std::uint32_t v) {
  switch (reg) {
    case 0:
      if ((v & 1) != 0 && !c.enabled) {  // the lost-frame count starts with the channel
        c.lost = 0;
        c.filled_since_enable = false;
        c.taken_lost = 0;
        c.taken_bytes = 0;
      }
      c.enabled = (v & 1) != 0;
      if (!c.enabled) c.has_next = false;
      c.cv.notify_all();
      break;
    case 1:  // bit 1 drops the queued lists, bit 2 the completions
      if (v & 2) {
        c.lists.clear();
        c.has_next = false;
      }
      if (v & 4) {  // with its completions the channel's interrupt goes too
        c.completions.clear();
        c.completed_total = 0;
        c.completion_status = 0;
        dma_irq_ &= ~(1u << c.index);
      }
      break;
    case 2: c.addr_lo = v; break;
    case 3: c.addr_hi = v; break;
    case 4:
      if (v & 0x80000000u) {
        c.lists.push_back(list_ref{std::uint64_t(c.addr_hi) << 32 | c.addr_lo, v & 0x7FFFFFFFu});
        ++c.queued_total;
        c.cv.notify_all();
      }
      break;
    default: break;
  }
}

void front_end::run_engine(channel& c) {
  std::unique_lock lk(mu_);
  for (;;) {
    c.cv.wait(lk, [&] { return c.stop_engine || (c.enabled && (c.has_next || !c.lists.empty())); });
    if (c.stop_engine) return;
    list_ref l;
    if (c.has_next) {
      l = c.next;
      c.has_next = false;
    } else {
      l = c.lists.front();
      c.lists.pop_front();
    }
    c.busy = true;
    // While the output is off the interrupt routine has not been served yet:
    // its DPC turns the output on again and that raises the line.
    const bool raised = transfer_one(c, lk, l) && irq_enable_ == 1;
    c.busy = false;
    if (raised) {
      lk.unlock();
      notify_line();
      lk.lock();
    }
  }
}

// Fills the buffer of one descriptor list with the next frame. Returns true
// when a completion (or an error) was raised. Called and returns with `lk` held.
bool front_end::transfer_one(channel& c, std::unique_lock<plat::sync::mutex>& lk, const list_ref& list) {
  // Wait for the source's next frame while the channel stays enabled.
  std::shared_ptr<frame_source> src;
  for (;;) {
    if (!c.enabled || c.stop_engine || !card_->powered()) return false;
    src = source_of(c);
    if (!src || !src->running()) {
      c.cv.wait_for(lk, 5ms);
      continue;
    }
    const auto due = src->next_due();
    const auto now = frame_source::clock::now();
    if (due && now < *due) {
      c.cv.wait_until(lk, std::min(*due, now + 20ms));
      continue;
    }
    break;
  }
  auto fail = [&] {
    c.completion_status = kDmaError;
    dma_irq_ |= 1u << c.index;
    return true;
  };
  const std::uint64_t list_bytes = std::uint64_t(list.count) * 16;
  if (list.count == 0 || !host_ok_(list.address, list_bytes)) return fail();
  struct desc {
    std::uint32_t lo, hi, tag, len;
  };
  const auto* d = reinterpret_cast<const desc*>(static_cast<std::uintptr_t>(list.address));
  struct segment {
    std::uint8_t* at;
    std::size_t n;
  };
  std::vector<segment> segs;
  std::uint32_t tag = 0xFFFFFFFFu;
  bool last_seen = false;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const desc e = d[i];
    if (e.len & 0x80000000u) {  // link descriptor
      if (e.len & 0x20000000u) {
        c.has_next = true;
        c.next = list_ref{std::uint64_t(e.hi) << 32 | e.lo, e.len & 0x1FFFFFFFu};
      }
      break;
    }
    const std::uint32_t n = e.len & 0x0FFFFFFFu;
    const std::uint64_t at = std::uint64_t(e.hi) << 32 | e.lo;
    if (n > 0x800000u) return fail();
    auto* p = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(at));
    if (!segs.empty() && segs.back().at + segs.back().n == p)
      segs.back().n += n;
    else
      segs.push_back(segment{p, n});
    if (e.len & 0x40000000u) {
      tag = e.tag;
      last_seen = true;
    }
  }
  if (!last_seen || segs.empty()) return fail();
  // Every byte the list names must be host memory the card may reach. A run of pages is
  // checked whole (a buffer's list names hundreds); a run that is not one piece of such memory
  // is looked at descriptor by descriptor before the list is refused.
  const auto reachable = [&](const segment& s) { return host_ok_(reinterpret_cast<std::uintptr_t>(s.at), s.n); };
  if (!std::all_of(segs.begin(), segs.end(), reachable)) {
    for (std::uint32_t i = 0; i < list.count; ++i) {
      const desc e = d[i];
      if (e.len & 0x80000000u) break;
      if (!host_ok_(std::uint64_t(e.hi) << 32 | e.lo, e.len & 0x0FFFFFFFu)) {
        c.has_next = false;  // a refused list is not followed to the next
        return fail();
      }
    }
  }
  std::size_t total = 0;
  for (const segment& s : segs) total += s.n;

  // The frame goes straight into one run of memory, or through staging into several. A
  // camera line of another length than the channel's is cut or padded on the way.
  const std::uint32_t line_bytes = c.line_bytes, lines = c.lines;
  lk.unlock();
  frame_info info;
  const std::size_t camera_line = src->line_bytes();
  const bool recut = line_bytes != 0 && camera_line != 0 && camera_line != line_bytes;
  std::size_t written = 0;
  if (recut && segs.size() == 1) {
    written = fill_lines(c, *src, line_bytes, lines, segs[0].at, total, info);
  } else if (segs.size() == 1) {
    written = src->fill(segs[0].at, total, info);
  } else {
    c.staging.resize(total);
    written = recut ? fill_lines(c, *src, line_bytes, lines, c.staging.data(), total, info)
                    : src->fill(c.staging.data(), total, info);
    // Only what the card wrote reaches the buffer: the rest keeps what it held.
    std::size_t off = 0;
    for (const segment& s : segs) {
      if (off >= written) break;
      std::memcpy(s.at, c.staging.data() + off, std::min(s.n, written - off));
      off += s.n;
    }
  }
  if (recut) src->on_frame_written(written, written / line_bytes);
  lk.lock();
  // Frames the camera sent before the channel's first fill were never the card's to take.
  if (c.filled_since_enable) c.lost += info.skipped;
  c.filled_since_enable = true;
  c.completion_status = kDmaDone | std::uint32_t(info.frame_number & 0xFFFF);
  c.completions.push_back(channel::completion{tag, c.lost, written});
  ++c.completed_total;
  dma_irq_ |= 1u << c.index;
  return true;
}

// The next camera frame as lines of `line_bytes` each, at most `lines` of them (0: as many as
// fit): each camera line cut to that length, or padded with zeros. Returns the bytes written.
// Called without the front end's lock, from the channel's engine thread only.
std::size_t front_end::fill_lines(channel& c, frame_source& src, std::uint32_t line_bytes, std::uint32_t lines,
                                  std::uint8_t* out, std::size_t size, frame_info& info) {
  const std::size_t camera_line = src.line_bytes();
  std::size_t rows = size / line_bytes;
  if (lines != 0) rows = std::min<std::size_t>(rows, lines);
  c.camera_lines.assign(camera_line * rows, 0);
  const std::size_t got = src.fill(c.camera_lines.data(), c.camera_lines.size(), info);
  // The frame ends where the camera's lines end: a camera with fewer lines than the card is set
  // up for leaves the buffer's further lines as they were.
  rows = std::min(rows, (got + camera_line - 1) / camera_line);
  const std::size_t take = std::min<std::size_t>(camera_line, line_bytes);
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* line = out + y * line_bytes;
    std::memcpy(line, c.camera_lines.data() + y * camera_line, take);
    std::memset(line + take, 0, line_bytes - take);
  }
  return rows * line_bytes;
}

}  // namespace emu::bar0
