/*
 * Opens a capture card, polls its status into a dev_info record and sends the console's controls
 * for power, fan and counters. Hardware calls go through card_api(), so a substituted card_access
 * sees them all; the card_access methods themselves only forward to the libraries. open_card must
 * succeed first, because it fills the handle, the channel data and the link list that the other
 * functions use. After that read_status refreshes the record, while each control takes the shared
 * card lock through control_hold before it writes and gives up if the lock is refused.
 */
#include "dev_info.hpp"

#include <busmaster/card_identity.hpp>
#include <console/user_sink.hpp>
#include <linkstack/cxp_driver.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace {

// Word addresses of the card registers the console reads.
constexpr std::uint32_t kPcieLink = 16, kDescriptors = 33, kFpgaVersion = 273, kFpgaDfx = 274, kBuildDate = 275,
                        kBuildTime = 276, kPowerControl = 768, kPowerState = 800, kVoltage = 816, kCurrent = 832,
                        kCounterClear = 2720, kErrorLink = 2721, kSizeErrors = 2722, kIdleErrors = 2723,
                        kLinkStatus = 2800, kStreamStatus = 8224, kFrameRate = 8225, kFrameCount = 8226,
                        kLostFrames = 8227, kFrameSize = 8272, kBufferUsed = 8273, kBufferState = 8274,
                        kTriggerSent = 10288, kTriggerAcked = 10289;

// g_access is never null: it starts at the real access, and set_card_access puts that back when
// given null. Callers can therefore dereference it unchecked.
card_access g_real;
card_access* g_access = &g_real;

pdd_rtd_t rtd_of(pcie_dma_device* dev) { return pdd_rtd_t{dev, 0, 0}; }

// The size bounds the scan, so a fixed-size array filled to its last byte, with no terminator, is
// not read past its end.
std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

bool card_access::open(pcie_dma_device** dev, std::uint32_t index) {
  return pcie_dma_create_with_index(dev, index, false);
}
bool card_access::channel_info(pcie_dma_device* dev, pdd_channel_info_t* info) {
  return pcie_get_channel_info(dev, info);
}
std::uint32_t card_access::io_version() { return pcie_dma_lib_version(); }
std::uint32_t card_access::cxp_version() { return get_cxp_driver_version(); }
std::uint32_t card_access::reg_read(pcie_dma_device* dev, std::uint32_t a) { return card_mcb_read(rtd_of(dev), a); }
void card_access::reg_write(pcie_dma_device* dev, std::uint32_t a, std::uint32_t v) {
  card_mcb_write(rtd_of(dev), a, v);
}
std::uint32_t card_access::link_read(pcie_dma_device* dev, std::uint32_t link, std::uint32_t reg) {
  return cxp_link_read(dev, link, reg);
}
std::uint32_t card_access::mcb_read(pcie_dma_device* dev, std::uint32_t a) { return pcie_dma_mcb_read(dev, a); }
bool card_access::mcb_write(pcie_dma_device* dev, std::uint32_t a, std::uint32_t v) {
  return pcie_dma_mcb_write(dev, a, v);
}
bool card_access::fan_state(pcie_dma_device* dev, bool* manual, std::uint32_t* duty, float* speed, float* temperature) {
  return pcie_get_fan_manage_state(dev, manual, duty, speed, temperature);
}
bool card_access::fan_manual(pcie_dma_device* dev, std::uint32_t duty) { return pcie_set_fan_speed_manual(dev, duty); }
bool card_access::fan_auto(pcie_dma_device* dev) { return pcie_set_fan_speed_atuo(dev); }
int card_access::create_device(cxp_device** device, pdd_rtd_t& rtd, std::uint32_t count, std::uint32_t mask) {
  return create_cxp_device(device, rtd, count, mask);
}
int card_access::get_argv(cxp_device* device, _cxp_discovery_argv* argv) { return get_discovery_argv(device, argv); }
int card_access::set_argv(cxp_device* device, _cxp_discovery_argv argv) { return set_discovery_argv(device, argv); }
int card_access::discover(cxp_device* device) { return start_cxp_discovery(device); }
void card_access::destroy_device(cxp_device* device) { destroy_cxp_device(device); }

card_access& card_api() { return *g_access; }
// The pointer is kept but not owned: a substituted object must outlive its use here or be replaced
// before it goes.
void set_card_access(card_access* access) { g_access = access ? access : &g_real; }

// Written by hand because std::atomic can't be moved; discovery_done is carried over by value
// instead. A field added to the record needs a line here too, or it silently returns to its
// default when the card list moves its elements. The raw handles are copied and stay set in the
// source, so the source must not be used as a second owner.
dev_info::dev_info(dev_info&& o) noexcept
    : dev(o.dev),
      index(o.index),
      channel(o.channel),
      cxp_version(std::move(o.cxp_version)),
      io_version(std::move(o.io_version)),
      driver_version(std::move(o.driver_version)),
      fpga_version(std::move(o.fpga_version)),
      fpga_dfx(std::move(o.fpga_dfx)),
      build_date(std::move(o.build_date)),
      build_time(std::move(o.build_time)),
      pcie_speed(std::move(o.pcie_speed)),
      pcie_payload(std::move(o.pcie_payload)),
      pcie_width(o.pcie_width),
      fan_auto(o.fan_auto),
      fan_duty(o.fan_duty),
      fan_duty_sent(o.fan_duty_sent),
      fan_rps(o.fan_rps),
      chip_temp(o.chip_temp),
      power_word(o.power_word),
      links(std::move(o.links)),
      stream_status(o.stream_status),
      link_status(o.link_status),
      frame_rate(o.frame_rate),
      frame_count(o.frame_count),
      lost_frames(o.lost_frames),
      trigger_sent(o.trigger_sent),
      trigger_acked(o.trigger_acked),
      frame_size(o.frame_size),
      buffer_used(o.buffer_used),
      buffer_state(o.buffer_state),
      free_descriptors(o.free_descriptors),
      counters(o.counters),
      retry_count(o.retry_count),
      reconnect_interval_ms(o.reconnect_interval_ms),
      stage1(o.stage1),
      stage2(o.stage2),
      speed_auto(o.speed_auto),
      speed_index(o.speed_index),
      links_auto(o.links_auto),
      link_mask(o.link_mask),
      serdes_lock_ms(o.serdes_lock_ms),
      cxp(o.cxp),
      argv(o.argv),
      discovery_thread(std::move(o.discovery_thread)),
      discovery_done(o.discovery_done.load()) {}

// Eight bits, eight bits, then sixteen: 0x01020003 gives 1.2.3.
std::string version_text(std::uint32_t v) { return fmt::format("{}.{}.{}", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF); }

std::string fpga_version_text(std::uint32_t v, std::uint16_t type) {
  // Cards 384 and 385 count their FPGA version in hundredths: 305 is shown 3.5, as they always were.
  if (type == 384 || type == 385) return fmt::format("{}.{}", v / 100, v % 100);
  return version_text(v);
}

// Bit 15 picks between two layouts of speed and width; the payload bits are the same in both. With
// it set, 0x80A3 has speed code 3, width field 4 and payload code 1: "16.0", 16 lanes, "256". With
// it clear, 0x00C2 gives "5.0", 8 lanes, "256". Codes outside the tables become "0".
void decode_pcie_link(std::uint32_t w, std::string& speed, std::int32_t& width, std::string& payload) {
  const std::uint32_t code = w & 7, field = (w >> 3) & 0xF, pay = (w >> 7) & 7;
  if (w & 0x8000) {
    static const char* const kSpeeds[] = {"2.5", "5.0", "8.0", "16.0"};
    speed = code < 4 ? kSpeeds[code] : "0";
    // This layout stores the width as a power of two, the other one as the lane count itself.
    width = 1 << field;
  } else {
    // Here the speed is one bit per rate (1, 2, 4), not a running index, so code 3 is no valid
    // speed.
    speed = code == 1 ? "2.5" : code == 2 ? "5.0" : code == 4 ? "8.0" : "0";
    width = static_cast<std::int32_t>(field);
  }
  static const char* const kPayloads[] = {"128", "256", "512", "1024"};
  payload = pay < 4 ? kPayloads[pay] : "0";
}

bool open_card(dev_info& d, std::uint32_t index) {
  card_access& io = card_api();
  d.index = index;
  if (!io.open(&d.dev, index) || !d.dev) return false;
  // Must come before the version lines: the driver version and the choice of FPGA version format
  // are both taken from the channel data.
  io.channel_info(d.dev, &d.channel);
  d.cxp_version = version_text(io.cxp_version());
  d.io_version = version_text(io.io_version());
  d.driver_version = version_text(d.channel.word_b);
  d.fpga_version = fpga_version_text(io.reg_read(d.dev, kFpgaVersion), d.channel.card_type);
  d.fpga_dfx = fmt::format("{}", io.reg_read(d.dev, kFpgaDfx));
  // Printed in hex so that the digits packed in the word read as they stand: 0x1234 shows 1234.
  // Leading zeros are dropped.
  d.build_date = fmt::format("{:X}", io.reg_read(d.dev, kBuildDate));
  d.build_time = fmt::format("{:X}", io.reg_read(d.dev, kBuildTime));
  decode_pcie_link(io.reg_read(d.dev, kPcieLink), d.pcie_speed, d.pcie_width, d.pcie_payload);
  // read_status and set_power loop over this list, so until it is sized they would handle no link
  // at all.
  d.links.resize(4);
  return true;
}

void read_status(dev_info& d) {
  card_access& io = card_api();
  bool manual = !d.fan_auto;
  std::uint32_t duty = static_cast<std::uint32_t>(d.fan_duty);
  float rps = d.fan_rps, temp = d.chip_temp;
  // If the read fails, the record keeps its last fan values.
  if (io.fan_state(d.dev, &manual, &duty, &rps, &temp)) {
    d.fan_auto = !manual;  // the library answers the manual flag
    d.fan_duty = static_cast<std::int32_t>(duty);
    d.fan_rps = std::isfinite(rps) ? rps : 0.0f;  // a stopped fan measures no period
    d.chip_temp = temp;
  }
  d.power_word = io.reg_read(d.dev, kPowerState);
  for (std::size_t i = 0; i < d.links.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    // Two bits per link, link 0 lowest: a power word of 0x1B gives states 3, 2, 1, 0 for links 0
    // to 3.
    d.links[i].state = (d.power_word >> (2 * n)) & 3;
    // Low 16 bits in steps of 1.25 mV: 19200 is 24000 mV.
    d.links[i].voltage_mv = static_cast<float>(io.reg_read(d.dev, kVoltage + n) & 0xFFFF) * 1.25f;
    // The cast through int16_t keeps the sign, so 0xFFFE is -2 and not 65534.
    d.links[i].current_ma = static_cast<float>(static_cast<std::int16_t>(io.reg_read(d.dev, kCurrent + n) & 0xFFFF));
  }
  d.stream_status = io.reg_read(d.dev, kStreamStatus);
  d.link_status = io.reg_read(d.dev, kLinkStatus);
  d.frame_rate = io.reg_read(d.dev, kFrameRate);
  d.frame_count = io.reg_read(d.dev, kFrameCount);
  d.lost_frames = io.reg_read(d.dev, kLostFrames);
  d.trigger_sent = io.reg_read(d.dev, kTriggerSent);
  d.trigger_acked = io.reg_read(d.dev, kTriggerAcked);
  d.frame_size = io.reg_read(d.dev, kFrameSize);
  d.buffer_used = io.reg_read(d.dev, kBufferUsed);
  d.buffer_state = io.reg_read(d.dev, kBufferState);
  d.free_descriptors = io.reg_read(d.dev, kDescriptors) >> 20;
  for (std::uint32_t i = 0; i < 4; ++i) {
    link_counters& c = d.counters[i];
    // These four add each reading to a running total, whereas the size and idle errors below are
    // replaced by the latest reading.
    c.packets += io.link_read(d.dev, i, 49);
    c.crc_errors += io.link_read(d.dev, i, 50);
    c.fec_corrected += io.link_read(d.dev, i, 51);
    c.fec_uncorrected += io.link_read(d.dev, i, 48);
    // Selects the link for the two reads that follow, which use the same addresses for every link;
    // the write has to stay ahead of them.
    io.mcb_write(d.dev, kErrorLink, i);
    c.size_errors = io.mcb_read(d.dev, kSizeErrors);
    c.idle_errors = io.mcb_read(d.dev, kIdleErrors);
  }
}

// The caller must keep the returned lock alive until its write is done, since destroying it
// releases the card. The card is identified from its channel data, so it must have been opened.
cardlock::lock control_hold(dev_info& d, const char* not_done) {
  const cardlock::card card =
      busmaster::card_identity(d.index, d.channel.card_type, field(d.channel.serial, sizeof d.channel.serial),
                               fmt::format("card {}: {}, {}", d.index, field(d.channel.text2, sizeof d.channel.text2),
                                           field(d.channel.serial, sizeof d.channel.serial)));
  cardlock::lock hold = cardlock::take(card, cardlock::card_writes, cardlock::mode::shared);
  // Set on every attempt, so one successful hold clears an earlier refusal.
  d.control_refused = !hold.held();
  if (d.control_refused)
    LOG_ERROR(g_logger, "{}; {}", cardlock::refusal(card, hold, "being programmed by another program"), not_done);
  return hold;
}

bool clear_counters(dev_info& d) {
  const cardlock::lock hold = control_hold(d, "counters not cleared");
  if (!hold.held()) return false;
  // read_status adds to these totals, so they're zeroed along with the card's; otherwise the old
  // counts would stay on screen.
  d.counters = {};
  return card_api().mcb_write(d.dev, kCounterClear, 255);
}

const char* link_state_name(std::uint32_t state) {
  static const char* const kNames[] = {"PowerOff", "Sensing", "PoInit", "Power24V"};
  return state < 4 ? kNames[state] : "Unknown";
}

// Reverses the codes of set_power. Looking at link 0 alone is enough for a word set_power wrote,
// as it gives every link the same code.
int read_power_mode(dev_info& d) {
  const std::uint32_t v = card_api().reg_read(d.dev, kPowerControl) & 3;
  return v == 2 ? 1 : v == 3 ? 2 : 0;
}

// Leaves both values untouched when the read fails, and never changes the record.
void read_fan_control(dev_info& d, bool* fan_auto, int* fan_duty) {
  bool manual = !*fan_auto;
  std::uint32_t duty = static_cast<std::uint32_t>(*fan_duty);
  float speed = 0, temperature = 0;
  if (!card_api().fan_state(d.dev, &manual, &duty, &speed, &temperature)) return;
  *fan_auto = !manual;
  *fan_duty = static_cast<int>(duty);
}

bool set_power(dev_info& d, int mode) {
  const cardlock::lock hold = control_hold(d, "link power not changed");
  if (!hold.held()) return false;
  const std::uint32_t code = mode == 1 ? 2 : mode == 2 ? 3 : 0;
  std::uint32_t word = 0;
  // Repeats the code for each link: with four links, mode 1 writes 0xAA, mode 2 writes 0xFF and
  // any other mode 0.
  for (std::size_t i = 0; i < d.links.size(); ++i) word |= code << (2 * i);
  LOG_INFO(g_logger, "set power to {}", mode);
  card_api().reg_write(d.dev, kPowerControl, word);
  return true;
}

// False also means that nothing needed sending, not just a refusal or a failed write.
bool set_fan(dev_info& d, bool fan_auto, int duty, bool exact) {
  // Compared with what was last sent, not with what was last read: the read-back lags a held key,
  // and measured from it every repeat would be a write.
  const bool auto_now = d.fan_duty_sent == dev_info::kFanAutoSent ? true : d.fan_duty_sent >= 0 ? false : d.fan_auto;
  if (fan_auto == auto_now) {
    if (fan_auto) return false;
    // Before any manual duty has been sent, the last one read stands in for it.
    const int diff = (d.fan_duty_sent >= 0 ? d.fan_duty_sent : d.fan_duty) - duty;
    // With 50 last sent, 52 is skipped and 53 goes out; with `exact`, 51 goes out too.
    if (exact ? diff == 0 : diff >= -2 && diff <= 2) return false;
  }
  // Taken only once a write is due, so a skipped repeat neither touches the lock nor alters
  // control_refused. A refusal leaves fan_duty_sent as it was, so the next request is tried again.
  const cardlock::lock hold = control_hold(d, "fan not changed");
  if (!hold.held()) return false;
  LOG_INFO(g_logger, "set fan, auto: {}, duty: {}", fan_auto, duty);
  if (fan_auto) {
    d.fan_duty_sent = dev_info::kFanAutoSent;
    return card_api().fan_auto(d.dev);
  }
  d.fan_duty_sent = duty;
  return card_api().fan_manual(d.dev, static_cast<std::uint32_t>(duty));
}
