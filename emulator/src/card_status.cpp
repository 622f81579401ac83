/*
 * Answers reads of a card's status words from live state and keeps the trigger counts of its link
 * groups. The constructor works out the unchanging words from the scenario once; read() combines
 * them with the stored register value and what the looked-up dma_channel reports at that moment.
 * Pulses arrive through trigger_sent(), which matches them against the cameras' link masks. The
 * trigger counts are shared between threads under mu_, while the frame-rate samples rely on the
 * bus lock held around read().
 */
#include "card_status.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <gentl_common/card_types.h>

#include <nlohmann/json.hpp>

#include "dma_engine.hpp"

namespace emu {
namespace {

constexpr std::uint32_t kChannelWindows = 0x2000, kGroupWindows = 0x2800, kWindowEnd = 0x3000;
constexpr std::uint32_t kPcieLink = 0x010, kFreeDescriptors = 0x021, kFpgaFirst = 0x111, kFpgaLast = 0x114;
constexpr std::uint32_t kDescriptors = 4095;  // the descriptor count field is 12 bits wide

using json = nlohmann::ordered_json;

[[noreturn]] void bad(const card_scenario& s, const std::string& where, const std::string& what) {
  throw std::runtime_error(s.cfg.source_file + ": cards[" + std::to_string(s.cfg.index) + "]." + where + ": " + what);
}

std::uint32_t word_of(const card_scenario& s, const json& j, const std::string& where) {
  // The parser gives negative and fractional numbers another type, so both fail here. The 64-bit
  // read lets 4294967296 be refused instead of being cut to 0.
  if (!j.is_number_unsigned()) bad(s, where, "expected a number from 0 to 4294967295");
  const auto v = j.get<std::uint64_t>();
  if (v > 0xFFFFFFFFu) bad(s, where, "expected a number from 0 to 4294967295");
  return static_cast<std::uint32_t>(v);
}

// "1.2.3" packs as major << 24 | minor << 16 | patch; a number stands as it is.
std::uint32_t version_of(const card_scenario& s, const json& j) {
  if (!j.is_string()) return word_of(s, j, "fpga.version");
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  const std::string t = j.get<std::string>();
  // The trailing %c makes "1.2.3x" count as 4 items, so only three numbers with nothing after them
  // pass. The limits keep one part from spilling into its neighbour: "1.2.3" becomes 0x01020003.
  if (std::sscanf(t.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 0xFFFF)
    bad(s, "fpga.version", "expected \"major.minor.patch\" or a number");
  return a << 24 | b << 16 | c;
}

// Counts trailing zero bits, which is the logarithm only for a power of two: 8 gives 3.
unsigned log2_exact(std::uint32_t v) { return v ? static_cast<unsigned>(std::countr_zero(v)) : 0; }

}  // namespace

// Generation 3, width 8 and payload 256 give 0x809A packed (payload code 1, width code 3, speed
// code 2) and 0xC4 plain, where the width goes in as it is and the speed code is 4.
std::uint32_t card_status::pcie_word(std::uint32_t gen, std::uint32_t width, std::uint32_t payload, bool packed) {
  const std::uint32_t pay = payload >= 128 ? log2_exact(payload / 128) & 7 : 0;
  if (packed) {
    const std::uint32_t speed = gen >= 1 && gen <= 4 ? gen - 1 : 7;
    return 0x8000u | pay << 7 | (log2_exact(width) & 0xF) << 3 | speed;
  }
  static const std::uint32_t kPlain[] = {0, 1, 2, 4};  // generations 1..3 as the older encoding has them
  const std::uint32_t speed = gen >= 1 && gen <= 3 ? kPlain[gen] : 0;
  return pay << 7 | (width & 0xF) << 3 | speed;
}

card_status::card_status(const card_scenario& scenario, channel_lookup channels) : channels_(std::move(channels)) {
  for (const auto& [addr, value] : scenario.registers) fixed_.insert(addr);
  const json& card = scenario.cfg.params;
  bool packed = true;
  if (card.contains("pcie") && card["pcie"].contains("encoding")) {
    const json& e = card["pcie"]["encoding"];
    if (e == "packed")
      packed = true;
    else if (e == "plain")
      packed = false;
    else
      bad(scenario, "pcie.encoding", "expected \"packed\" or \"plain\"");
  }
  pcie_ = pcie_word(scenario.pcie[2], scenario.pcie[3], scenario.pcie[4], packed);
  // Arden and Birch cards give their FPGA version as a decimal number (305 for 3.5).
  fpga_[0] = scenario.cfg.type == card_type::arden || scenario.cfg.type == card_type::birch ? 305 : 0x01020003;
  fpga_[1] = 0;
  fpga_[2] = 0x20261201;
  fpga_[3] = 0x120000;
  if (card.contains("fpga")) {
    const json& f = card["fpga"];
    if (!f.is_object()) bad(scenario, "fpga", "expected an object with version, dfx, date and time");
    // Keys left out keep the defaults set above; an unknown one throws, so a misspelt key doesn't
    // go unnoticed.
    for (const auto& [key, value] : f.items()) {
      if (key == "version")
        fpga_[0] = version_of(scenario, value);
      else if (key == "dfx")
        fpga_[1] = word_of(scenario, value, "fpga.dfx");
      else if (key == "date")
        fpga_[2] = word_of(scenario, value, "fpga.date");
      else if (key == "time")
        fpga_[3] = word_of(scenario, value, "fpga.time");
      else
        bad(scenario, "fpga." + key, "unknown key");
    }
  }
  for (const auto& cam : scenario.cfg.cameras) {
    std::uint32_t every = 0;
    if (cam.faults.contains("trigger_nak")) {
      const json& n = cam.faults["trigger_nak"];
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFFFFFFu)
        bad(scenario, "cameras.faults.trigger_nak", "expected a non-negative number");
      every = n.get<std::uint32_t>();
    }
    // One bit for each link of the camera, from its first link up: 4 links from link 2 give 0x3C.
    // The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined.
    const std::uint64_t links = ((std::uint64_t(1) << std::min<std::uint32_t>(cam.links, 32)) - 1) << cam.link;
    cameras_.emplace_back(static_cast<std::uint32_t>(links), every);
  }
}

std::uint32_t card_status::frame_rate(std::uint32_t channel, std::uint64_t filled) {
  // Measured over at least one second: frames filled since the last sample.
  const auto now = std::chrono::steady_clock::now();
  rate_sample& r = rates_[channel];
  // A default time point marks a channel not sampled yet: its first read only stores the starting
  // point.
  if (r.at == std::chrono::steady_clock::time_point{}) {
    r.at = now;
    r.filled = filled;
    return 0;
  }
  const double dt = std::chrono::duration<double>(now - r.at).count();
  if (dt >= 1.0) {
    // 61 frames in 2.0 seconds give 30.5, which the added 0.5 rounds up to 31. Until the next
    // sample is due, reads repeat this result.
    r.fps = static_cast<std::uint32_t>(double(filled - r.filled) / dt + 0.5);
    r.at = now;
    r.filled = filled;
  }
  return r.fps;
}

bool card_status::read(std::uint32_t a, std::uint32_t stored, std::uint32_t& value) {
  // This test has to come first: an address set by the scenario must show its stored value even
  // where a case below would serve it.
  if (fixed_.count(a)) return false;
  if (a == kPcieLink) {
    value = pcie_;
    return true;
  }
  if (a >= kFpgaFirst && a <= kFpgaLast) {
    value = fpga_[a - kFpgaFirst];
    return true;
  }
  if (a == kFreeDescriptors) {
    // Only channel 0's queue counts here. Three queued buffers leave 4092, stored as 0xFFC in the
    // top 12 bits; the min matters because a channel can hold 4096 buffers, one more than the
    // field can show.
    const dma_channel* c = channels_(0);
    const std::uint32_t queued = c ? c->occupancy_now().queued : 0;
    value = (stored & 0xFFFFFu) | (kDescriptors - std::min(queued, kDescriptors)) << 20;
    return true;
  }
  if (a >= kChannelWindows && a < kGroupWindows) {
    // Each channel has 256 words, so 0x2150 is offset 0x50 of channel 1. Where the lookup gives
    // null, the engine's part of a word reads as zero.
    const std::uint32_t ch = (a - kChannelWindows) >> 8, offset = a & 0xFF;
    const dma_channel* c = channels_(ch);
    // Each word asks the engine only for what it shows: a producer reads 0x20 once per frame,
    // and the engine's lock is the one its fill loop takes.
    auto occupancy = [&] { return c ? c->occupancy_now() : dma_channel::occupancy{}; };
    auto filled = [&] { return c ? c->statistics().filled : std::uint64_t(0); };
    switch (offset) {
      case 0x20:  // the card's lost-frame word, with the running bit on top
        value = (stored & 0x7FFFFFFFu) | (c && c->started() ? 0x80000000u : 0);
        return true;
      case 0x21: value = frame_rate(ch, filled()); return true;
      case 0x22: value = static_cast<std::uint32_t>(filled()); return true;
      case 0x50: {  // frame size: what the host set up, until the channel measured a frame
        const dma_channel::stats st = c ? c->statistics() : dma_channel::stats{};
        value =
            st.filled != 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(st.last_bytes, 0xFFFFFFFFu)) : stored;
        return true;
      }
      case 0x23: value = static_cast<std::uint32_t>((c ? c->lost_frames() : 0) & 0xFFFFFF); return true;
      case 0x51:
        value = static_cast<std::uint32_t>(std::min<std::uint64_t>(occupancy().filled_bytes, 0xFFFFFFFFu));
        return true;
      case 0x52: {
        // One snapshot supplies both halves, so they describe the same moment: 2 filled and 5
        // queued buffers read as 0x00020005.
        const dma_channel::occupancy o = occupancy();
        value = std::min(o.filled, 0xFFFFu) << 16 | std::min(o.queued, 0xFFFFu);
        return true;
      }
      default: return false;
    }
  }
  if (a >= kGroupWindows && a < kWindowEnd && ((a & 0xFF) == 0x30 || (a & 0xFF) == 0x31)) {
    std::lock_guard lock(mu_);
    const trigger_counts& t = triggers_[(a - kGroupWindows) >> 8];
    value = (a & 0xFF) == 0x30 ? t.sent : t.acked;
    return true;
  }
  return false;
}

bool card_status::write(std::uint32_t a, std::uint32_t value) {
  if (fixed_.count(a) || a < kGroupWindows || a >= kWindowEnd) return false;
  const std::uint32_t offset = a & 0xFF;
  if (offset != 0x30 && offset != 0x31) return false;
  std::lock_guard lock(mu_);
  // trigger_sent() counts on from the written value, so writing 0 to 0x2930 restarts the sent
  // count of group 1.
  trigger_counts& t = triggers_[(a - kGroupWindows) >> 8];
  (offset == 0x30 ? t.sent : t.acked) = value;  // a write sets the count
  return true;
}

void card_status::trigger_sent(std::uint32_t group, std::uint32_t link_mask) {
  std::lock_guard lock(mu_);
  trigger_counts& t = triggers_[group];
  ++t.sent;
  // A pulse is answered by the cameras on the group's links; with trigger_nak n every n-th pulse
  // to that camera goes unanswered.
  bool heard = false, refused = false;
  // The loop goes on after a refusal so that the other cameras' pulse counters still advance. With
  // trigger_nak 3 the 3rd and 6th pulses are refused, and one refusal withholds the
  // acknowledgement of the whole pulse. A pulse that reaches no camera raises only the sent count.
  for (const auto& [links, every] : cameras_) {
    if (!(links & link_mask)) continue;
    heard = true;
    if (every != 0 && ++nak_seen_[links] % every == 0) refused = true;
  }
  if (heard && !refused) ++t.acked;
}

}  // namespace emu
