/*
 * Carries out driver requests for one emulated card. A request number is checked for form, then
 * dispatched to the register bus, the three memory areas, the fan, the event waits, the link
 * groups or a DMA channel. Register accesses go to a mapped device first, then to the card's own
 * registers and status model, and end in a plain map of stored values. A trigger-start write runs
 * through the trigger unit to the listeners, with the link mask that a run-time device request
 * must have set up before. Each kind of state has its own lock, and a bus access may take the
 * trigger or channel lock while it holds the bus lock.
 */
#include "card_model.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "busmaster/card_flash_info.h"
#include "emu/driver.hpp"
#include "emu_log.hpp"
#include "emu/cl_models.hpp"
#include "emu/cxp_models.hpp"

namespace emu {

namespace {

// Bounds both per-request tables, kRecordSize here and kDir in request(), so valid numbers run
// from 0 to 36 and a new request needs an entry in each.
constexpr unsigned kRequestCount = 37;

// Record size of each request number the driver serves; -1: no such request.
constexpr int kRecordSize[kRequestCount] = {4,  4,  -1, 8,  8,  8,  12, -1, 32, 352, 40, 4,  0, 20, 4,  4,  -1, 8, 4,
                                            16, 16, 16, 16, 16, 16, -1, -1, -1, -1,  -1, 16, 8, 8,  48, 24, 48, 8};

// Zero-fills the field and cuts a long string at n bytes. A string of n bytes or more leaves no
// NUL, so a caller that needs one passes the field size minus 1 over memory that is already zero.
void copy_text(char* dst, std::size_t n, const std::string& s) {
  std::memset(dst, 0, n);
  std::memcpy(dst, s.data(), std::min(n, s.size()));
}

// Writes the low byte first whatever the host's byte order: 0x1ACF9527 becomes 27 95 CF 1A.
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The information block's sum as the firmware tools write it: the first
// length / 4 - 2 words (the emulator writes what it is told, even a length that
// runs past the block, but never reads past it itself).
std::uint64_t info_sum(const card_flash_info& info) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  // The cap at the checksum field also catches a length below 8, where the unsigned subtraction
  // wraps to a huge count. A length of 0x10000 asks for 16382 words and is cut the same way.
  const std::uint32_t words = std::min<std::uint32_t>(info.length / 4 - 2, offsetof(card_flash_info, checksum) / 4);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < words; ++i)
    sum += std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 | std::uint32_t(bytes[4 * i + 2]) << 16 |
           std::uint32_t(bytes[4 * i + 3]) << 24;
  return sum;
}

// Card registers the producers use that hold no more than what was written (they read 0 until
// then), as offsets in a DMA channel's window (0x2000 + 256 * channel) and in a link group's
// window (0x2800 + 256 * group).
bool stored_channel_register(std::uint32_t offset) {
  // These offsets read 0 quietly until written, where others are logged as unmodelled. The
  // lost-frame counters at 0x20 and 0x24 are absent because card_register_read answers them before
  // it asks here.
  return (offset >= 0x08 && offset <= 0x16) || offset == 0x50 || offset == 0x60 || (offset >= 0x70 && offset <= 0x73);
}
// Offsets 0x05 and 0x20 are left out since they act on a write and keep no value.
bool stored_group_register(std::uint32_t offset) {
  return offset <= 0x04 || offset == 0x0A || offset == 0x10 || offset == 0x30 || offset == 0x31 ||
         (offset >= 0x40 && offset <= 0x4F) || (offset >= 0x50 && offset <= 0x52);
}

// Word addresses: each range has room for eight windows of 256 words, so only channels 0 to 7 have
// registers although channel() accepts numbers up to 31.
constexpr std::uint32_t kChannelWindows = 0x2000, kGroupWindows = 0x2800, kWindowEnd = 0x3000;
// Trigger and timing registers count in ticks of the card's 125 MHz clock.
constexpr double kTicksPerMicrosecond = 125.0;

// A camera model's refusal as the card's: the file and the card named once each, whether or not
// the model's words already began with them.
std::string in_card(const card_config& cfg, const std::string& what) {
  // The file prefix has to go first, so that the card prefix is looked for at the start of what
  // remains. The colon or comma in that test keeps "card 1" from matching a message about "card
  // 12".
  std::string rest = what;
  const std::string file = cfg.source_file + ": ";
  if (!cfg.source_file.empty() && rest.rfind(file, 0) == 0) rest.erase(0, file.size());
  const std::string card = "card " + std::to_string(cfg.index);
  if (rest.rfind(card + ":", 0) == 0 || rest.rfind(card + ",", 0) == 0) return file + rest;
  return file + card + ": " + rest;
}

}  // namespace

// The order matters: the stores are attached before contents are seeded, faults are armed after
// seeding, and the cameras come last because they receive a card whose registers and areas are
// already in place.
card_model::card_model(card_scenario scenario)
    : scenario_(std::move(scenario)),
      flash_("flash", scenario_.flash.size, &power_lost_),
      boot_("boot", scenario_.boot.size, &power_lost_),
      firmware_("firmware", scenario_.firmware.size, &power_lost_),
      fan_manual_(scenario_.fan.manual),
      fan_duty_(scenario_.fan.duty) {
  // Areas a store already holds keep what an earlier process left; the scenario's contents go
  // only into fresh ones.
  bool stored_flash = false, stored_boot = false;
  attach_areas(stored_flash, stored_boot);
  // Goes straight into the map and not through bus_write, so an initial value starts no trigger
  // and changes no channel.
  for (const auto& [addr, value] : scenario_.registers) regs_[addr] = value;

  if (scenario_.info_block != "none" && !stored_flash) {
    // The zero initialisation supplies the final NUL of the two text fields, which copy_text is
    // told to leave alone.
    card_flash_info info{};
    copy_text(info.vendor, sizeof info.vendor - 1, scenario_.vendor);
    copy_text(info.model, sizeof info.model - 1, scenario_.model);
    info.magic = CARD_FLASH_INFO_MAGIC;
    info.offset = 0;
    info.length = CARD_FLASH_INFO_SIZE;
    // Taken while all fields are good. The bad_magic and bad_checksum cases then change one field
    // without a new sum, while bad_length sums again so that its checksum agrees with the altered
    // length.
    info.checksum = info_sum(info);
    if (scenario_.info_block == "bad_magic") info.magic = 0xFF000166;
    if (scenario_.info_block == "bad_checksum") info.checksum += 1;
    if (scenario_.info_block == "bad_length") {  // a length that would run far past the block
      info.length = 0x10000;
      info.checksum = info_sum(info);
    }
    flash_.write(0, sizeof info, reinterpret_cast<const std::uint8_t*>(&info));
  }
  if (scenario_.stage2 && !stored_boot) {
    // Layout: a marker word at 0, two 64-byte text fields at 4 and 68 whose last byte stays zero,
    // zeros up to 508, and a closing marker word there.
    std::uint8_t block[512] = {};
    put_le32(block, 0x1ACF9527);
    copy_text(reinterpret_cast<char*>(block + 4), 63, scenario_.stage2_name);
    copy_text(reinterpret_cast<char*>(block + 68), 63, scenario_.stage2_prefix);
    put_le32(block + 508, 0xAAAA5555);
    boot_.write(0, sizeof block, block);
  }
  arm_flash_faults();  // after the scenario's own contents: a fault is for what the programs write

  try {
    // The status model looks channels up without creating them, so asking for status leaves no
    // trace. On a Camera Link card status_ stays null, which is why its users test it first.
    if (!scenario_.camera_link)
      status_ = std::make_unique<card_status>(scenario_, [this](std::uint32_t ch) { return channel(ch, false); });
    auto cxp = make_cxp_cameras(*this, scenario_.cfg);
    auto cl = make_cl_cameras(*this, scenario_.cfg);
    models_.insert(models_.end(), cxp.begin(), cxp.end());
    models_.insert(models_.end(), cl.begin(), cl.end());
  } catch (const std::exception& e) {
    // A constructor that throws gets no destructor call, so channels the camera models already
    // caused to exist are reset here, as ~card_model would do.
    for (auto& [ch, c] : channels_) c->reset();
    throw std::runtime_error(in_card(scenario_.cfg, e.what()));
  }
}

// Shuts down from the source of activity outwards: triggers, then channels, then the camera
// models, which were built with a reference to this card and so must go while its other members
// still exist.
card_model::~card_model() {
  {
    std::unique_ptr<trigger_unit> t;
    {
      std::lock_guard lock(trigger_mu_);
      // The unit is taken out under the lock but destroyed after it is released. send_trigger
      // takes the same lock, so destroying the unit with it held could leave a running pulse
      // waiting for it.
      t = std::move(triggers_);
    }
    t.reset();  // no pulse reaches a camera model from here on
  }
  {
    std::lock_guard lock(dma_mu_);
    for (auto& [ch, c] : channels_) c->reset();
  }
  models_.clear();
}

bool card_model::set_link_dropped(std::uint32_t link, bool dropped) {
  bool any = false;
  // The call stands left of the || so that every model is told even after one has answered true;
  // with the operands swapped the loop would stop calling at the first match.
  for (auto& m : models_) any = m->set_link_dropped(link, dropped) || any;  // models_ is fixed after construction
  return any;
}

void card_model::map_device(std::uint32_t first_word, std::uint32_t word_count, std::shared_ptr<bus_device> dev) {
  // The sum is made in 64 bits so it cannot wrap. The limit of 0x40000000 words keeps every mapped
  // byte address within 32 bits.
  if (word_count == 0 || !dev || std::uint64_t(first_word) + word_count > 0x40000000)
    throw std::invalid_argument("map_device: empty or invalid range");
  std::lock_guard lock(bus_mu_);
  const std::uint64_t end = std::uint64_t(first_word) + word_count;
  for (const auto& [first, m] : map_) {
    // Ranges are half open: a device at 0x100 with 0x10 words and another starting at 0x110 are
    // neighbours, not an overlap. device_at depends on there being no overlaps.
    if (first < end && std::uint64_t(first) + m.count > first_word)
      throw std::invalid_argument("map_device: range overlaps a mapped device");
  }
  map_[first_word] = mapping{first_word, word_count, std::move(dev)};
}

// Finds or creates a channel; null above 31, or when it does not exist and create is false.
// Entries are not erased before the card is destroyed, so the returned pointer stays valid after
// the lock is released.
dma_channel* card_model::channel(std::uint32_t ch, bool create) {
  if (ch >= 32) return nullptr;
  std::lock_guard lock(dma_mu_);
  auto it = channels_.find(ch);
  if (it != channels_.end()) return it->second.get();
  if (!create) return nullptr;
  // The channel gets two ways back to the card: a test of its own bit in the cancel mask, which is
  // atomic and needs no lock, and an event on the bit equal to its channel number.
  auto c = std::make_unique<dma_channel>(
      ch, [this, ch] { return (cancelled_.load() >> ch & 1) != 0; }, [this, ch] { raise_event(ch); });
  dma_channel* raw = c.get();
  channels_.emplace(ch, std::move(c));
  return raw;
}

card::lost_frames card_model::channel_lost(std::uint32_t ch) {
  lost_frames n;
  // A query does not create the channel; one that does not exist yet reports the default counts.
  if (const dma_channel* c = channel(ch, false)) {
    n.since_start = c->lost_frames();
    n.before_taken = c->lost_before_taken();
  }
  return n;
}

void card_model::set_channel_lost(std::uint32_t ch, std::uint64_t count) {
  if (dma_channel* c = channel(ch, true)) c->set_lost_frames(count);
}

void card_model::set_frame_source(std::uint32_t ch, std::shared_ptr<frame_source> src) {
  dma_channel* c = channel(ch, true);
  if (c == nullptr) throw std::invalid_argument("set_frame_source: channel above 31");
  c->set_source(std::move(src));
}

// Bits 0 to 31 are channel events and 32 to 63 external interrupts. An interrupt that arrives
// while disabled is dropped, so enabling it later does not deliver it. Two raises before a wait
// count as one, since only a bit is kept.
void card_model::raise_event(unsigned bit) {
  if (bit >= 64) return;
  std::lock_guard lock(ev_mu_);
  if (bit >= 32 && !(extint_enabled_ >> (bit - 32) & 1)) return;  // masked interrupt
  pending_ |= std::uint64_t(1) << bit;
  // Wakes all waiters because each may wait on a different mask.
  ev_cv_.notify_all();
}

bus_device* card_model::device_at(std::uint32_t word_addr, std::uint32_t* end) {
  // upper_bound finds the first mapping beyond the address, so the one before it is the only
  // candidate. With a device at 0x100 of 0x10 words, 0x10F finds it and 0x110 finds nothing. The
  // caller holds the bus lock.
  auto it = map_.upper_bound(word_addr);
  if (it == map_.begin()) return nullptr;
  --it;
  if (word_addr >= it->first + std::uint64_t(it->second.count)) return nullptr;
  if (end) *end = it->first + it->second.count;
  return it->second.dev.get();
}

std::uint32_t card_model::bus_read(std::uint32_t word_addr) {
  // The mutex is recursive because burst holds it across its calls to bus_read and bus_write.
  std::lock_guard lock(bus_mu_);
  if (bus_device* d = device_at(word_addr, nullptr)) return d->read(word_addr);
  std::uint32_t value = 0;
  bool known = card_register_read(word_addr, value);
  if (!known) {
    auto it = regs_.find(word_addr);
    known = it != regs_.end();
    if (known) value = it->second;
  }
  // The status model comes after the lookup and is handed the value found so far, so it can
  // replace or build on a stored one. For writes the order is the reverse: it is asked before the
  // card registers.
  if (status_ && status_->read(word_addr, value, value)) return value;
  if (known) return value;
  // The set keeps the log to one line per address, however often a program polls it.
  if (logged_unknown_.insert(word_addr).second)
    LOG_INFO(log(), "card {}: read of unmodelled register 0x{:x} gives 0", scenario_.cfg.index, word_addr);
  return 0;
}

void card_model::bus_write(std::uint32_t word_addr, std::uint32_t value) {
  std::lock_guard lock(bus_mu_);
  if (bus_device* d = device_at(word_addr, nullptr)) return d->write(word_addr, value);
  if (status_ && status_->write(word_addr, value)) return;
  if (card_register_write(word_addr, value)) return;
  // Any other address simply remembers its value, so a register that was written once reads back
  // and is no longer reported as unmodelled.
  regs_[word_addr] = value;
}

// The channel windows' lost-frame counters and stored registers, and the link groups' trigger
// generator; false for any other address. Called with the bus lock held.
bool card_model::card_register_read(std::uint32_t a, std::uint32_t& value) {
  if (a < kChannelWindows || a >= kWindowEnd) return false;
  const std::uint32_t offset = a & 0xFF;
  // Uses find and not operator[], so reading an unwritten register adds no entry to the map.
  auto stored = [&] {
    auto it = regs_.find(a);
    return it == regs_.end() ? 0u : it->second;
  };
  if (a < kGroupWindows) {
    if (offset == 0x20) {  // bits 23..0: frames the channel lost since its start
      // The window number is the channel: address 0x2320 is channel 3. The count is cut to 24
      // bits, so 0x1000001 lost frames read as 1, while the top byte is whatever was last written
      // there.
      value = (stored() & 0xFF000000u) | std::uint32_t(channel_lost((a - kChannelWindows) >> 8).since_start & 0xFFFFFF);
      return true;
    }
    if (offset == 0x24) {  // bits 23..0: the same when the buffer taken last was filled
      value = std::uint32_t(channel_lost((a - kChannelWindows) >> 8).before_taken & 0xFFFFFF);
      return true;
    }
    // False is not an error: bus_read then looks in the stored values and logs the address if it
    // finds nothing.
    if (!stored_channel_register(offset)) return false;
    value = stored();
    return true;
  }
  if (offset == 0x05 || offset == 0x20) {  // trigger start and pulse clear: write-only
    value = 0;
    return true;
  }
  if (!stored_group_register(offset)) return false;
  value = stored();
  return true;
}

// True means the write is fully handled. On false, bus_write stores the value, which is how the
// exposure, period and similar registers reach the map that reg() reads below.
bool card_model::card_register_write(std::uint32_t a, std::uint32_t value) {
  if (a < kChannelWindows || a >= kWindowEnd) return false;
  const std::uint32_t offset = a & 0xFF;
  if (a < kGroupWindows) {
    const std::uint32_t ch = (a - kChannelWindows) >> 8;
    if (offset == 0x72 || offset == 0x73) {  // IspBayerEnable, IspOutputFormat
      regs_[a] = value;
      const std::uint32_t base = kChannelWindows + 256 * ch;
      // Both settings are passed whichever register was written, so the two may be set in either
      // order. Only the value 1 switches one on, and a register not yet written counts as 0.
      if (dma_channel* c = channel(ch, true))
        c->set_colour_conversion(regs_[base + 0x72] == 1, regs_[base + 0x73] == 1);
      return true;
    }
    if (offset != 0x20) return false;
    // Splits the word: the top byte is stored and the low 24 bits become the channel's new count,
    // so writing 0x05000000 keeps 05 and sets the count to 0.
    regs_[a] = value & 0xFF000000u;
    set_channel_lost(ch, value & 0xFFFFFF);
    return true;
  }
  // Address 0x2905 is group 1 with base 0x2900 and offset 0x05.
  const std::uint32_t group = (a - kGroupWindows) >> 8, base = kGroupWindows + 256 * group;
  auto reg = [&](std::uint32_t off) {
    auto it = regs_.find(base + off);
    return it == regs_.end() ? 0u : it->second;
  };
  // Taken at the time of the write, so the exposure has to be set before the trigger start. 1250
  // ticks give 10 microseconds.
  const double exposure_us = reg(0x02) / kTicksPerMicrosecond;
  switch (offset) {
    case 0x00:  // trigger mode: 0 software, 1 the card's timer, 2 a card input
      regs_[a] = value;
      // Writing 1 again leaves a timer that is already running alone; every other mode clears the
      // group.
      if (value != 1) {
        std::lock_guard lock(trigger_mu_);
        if (triggers_) triggers_->clear(group);
      }
      return true;
    case 0x05: {  // trigger start
      if (value == 0) return true;
      const std::uint32_t mode = reg(0x00);
      // This lock is not recursive and send_trigger takes it too, so the trigger unit must not
      // call back from within pulse or start_timer.
      std::lock_guard lock(trigger_mu_);
      // Also runs after release(), which drops the unit; the next start builds a new one.
      if (!triggers_)
        triggers_ = std::make_unique<trigger_unit>([this](std::uint32_t g, double e) { send_trigger(g, e); });
      if (mode == 0)
        triggers_->pulse(group, reg(0x50) / kTicksPerMicrosecond, exposure_us);
      else if (mode == 1) {
        if (reg(0x03) == 0)
          LOG_INFO(log(), "card {}: group {}: timer trigger started without a period", scenario_.cfg.index, group);
        // Register 0x03 is converted from ticks, so 125000 becomes 1000 microseconds, while 0x04
        // is passed on as it stands. A zero period is logged but still handed over.
        triggers_->start_timer(group, reg(0x03) / kTicksPerMicrosecond, reg(0x04), exposure_us);
      } else {
        LOG_INFO(log(), "card {}: group {}: trigger mode {} waits for a card input, which the emulator never drives",
                 scenario_.cfg.index, group, mode);
      }
      return true;
    }
    case 0x20: {  // pulse clear
      std::lock_guard lock(trigger_mu_);
      if (triggers_) triggers_->clear(group);
      return true;
    }
    default: return false;
  }
}

void card_model::add_trigger_listener(trigger_listener fn) {
  std::lock_guard lock(trigger_mu_);
  trigger_listeners_.push_back(std::move(fn));
}

// Turns a group's pulse into calls with the mask of its links. The locks are taken one after the
// other, never nested.
void card_model::send_trigger(std::uint32_t group, double exposure_us) {
  std::uint32_t mask = 0;
  {
    std::lock_guard lock(rtdev_mu_);
    auto it = rtdevs_.find(group);
    if (it != rtdevs_.end()) mask = it->second;
  }
  if (mask == 0) return;  // a group the driver does not know has no links
  if (status_) status_->trigger_sent(group, mask);
  std::vector<trigger_listener> listeners;
  {
    std::lock_guard lock(trigger_mu_);
    // The copy lets listeners run without the lock, so one of them may register another listener
    // or write a trigger register.
    listeners = trigger_listeners_;
  }
  for (auto& fn : listeners) fn(mask, exposure_us);
}

int card_model::burst(const pdd_mcb_burst_t& rec) {
  if (rec.unit_width != 1 && rec.unit_width != 2 && rec.unit_width != 4) return EINVAL;
  if (rec.direction > 1 || rec.address_mode > 1 || (rec.byte_address & 3) != 0) return EINVAL;
  // An empty burst succeeds before the data pointer is looked at, so a null pointer is accepted
  // with a count of 0.
  if (rec.count == 0) return 0;
  if (rec.data == 0) return EFAULT;
  const std::uint32_t first = rec.byte_address >> 2;
  const bool inc = rec.address_mode == 1;
  // Computed in 64 bits so that a large count cannot wrap round and appear to end inside the
  // device. With a fixed address the whole burst stays on one word.
  const std::uint64_t last = inc ? std::uint64_t(first) + rec.count - 1 : first;
  auto* data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(rec.data));
  std::lock_guard lock(bus_mu_);
  std::uint32_t end = 0;
  // Only a burst that lies wholly within one device is passed on in one call; `end` is the first
  // word after that device.
  if (bus_device* d = device_at(first, &end); d != nullptr && last < end) {
    if (rec.direction == 1)
      d->burst_write(first, inc, rec.unit_width, data, rec.count);
    else
      d->burst_read(first, inc, rec.unit_width, data, rec.count);
    return 0;
  }
  for (std::uint32_t i = 0; i < rec.count; ++i) {  // spans devices or plain registers: unit by unit
    const std::uint32_t addr = inc ? first + i : first;
    std::uint8_t* unit = data + std::size_t(i) * rec.unit_width;
    if (rec.direction == 1) {
      std::uint32_t v = 0;
      // Each unit takes one whole word address whatever its width. With a width of 2, bytes 34 12
      // are written as 0x00001234, and a read of 0xAABBCCDD returns DD CC.
      for (unsigned b = 0; b < rec.unit_width; ++b) v |= std::uint32_t(unit[b]) << (8 * b);
      bus_write(addr, v);
    } else {
      const std::uint32_t v = bus_read(addr);
      for (unsigned b = 0; b < rec.unit_width; ++b) unit[b] = std::uint8_t(v >> (8 * b));
    }
  }
  return 0;
}

void card_model::arm_flash_faults() {
  flash_.set_faults(scenario_.flash_faults);
  boot_.set_faults(scenario_.boot_faults);
  firmware_.set_faults(scenario_.firmware_faults);
  // Faults are set per area, but the write delay and hold are the same for all three.
  for (flash_area* a : {&flash_, &boot_, &firmware_}) {
    a->set_write_delay_ms(scenario_.write_delay_ms);
    a->set_write_hold(scenario_.write_hold);
  }
}

void card_model::attach_areas(bool& stored_flash, bool& stored_boot) {
  // Without a store directory both flags stay false, so the scenario's contents are written afresh
  // each time.
  if (scenario_.store.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path_of(scenario_.store), ec);
  if (ec) throw std::runtime_error(scenario_.cfg.source_file + ": store \"" + scenario_.store + "\": " + ec.message());
  try {
    stored_flash = flash_.attach_store(scenario_.store + "/flash.bin");
    stored_boot = boot_.attach_store(scenario_.store + "/boot.bin");
    // The answer is not kept because the constructor seeds nothing into the firmware area.
    firmware_.attach_store(scenario_.store + "/firmware.bin");
  } catch (const std::exception& e) {
    throw std::runtime_error(in_card(scenario_.cfg, e.what()));
  }
}

int card_model::open_error() const {
  // The scenario's open fault is answered ahead of a power loss.
  if (scenario_.open_fails) return EACCES;
  return power_lost_.load() ? EIO : 0;
}

int card_model::mem_read(flash_area& a, const pdd_mem_xfer_t& rec) {
  // The 64-bit sum stops a large offset from wrapping past the check. The range is tested before
  // the length, so an empty transfer at the end succeeds and one beyond it is refused.
  if (std::uint64_t(rec.offset) + rec.length > a.size()) return EINVAL;
  if (rec.length == 0) return 0;
  if (rec.data == 0) return EFAULT;
  return a.read(rec.offset, rec.length, reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(rec.data)));
}

int card_model::mem_write(flash_area& a, const pdd_mem_xfer_t& rec) {
  if (std::uint64_t(rec.offset) + rec.length > a.size()) return EINVAL;  // nothing written
  if (rec.length == 0) return 0;
  if (rec.data == 0) return EFAULT;
  return a.write(rec.offset, rec.length, reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(rec.data)));
}

void card_model::fill_channel_info(pdd_channel_info_drv_t& rec) const {
  const card_config& c = scenario_.cfg;
  std::memset(&rec, 0, sizeof rec);
  rec.first_half = c.first_half;
  rec.card_type = c.type;
  rec.word_a = c.version_a;
  rec.word_b = c.version_b;
  // Unlike the information block, these copies use the full field size, so any text that fills its
  // field has no NUL and readers must stop at the field's length.
  copy_text(rec.text1, sizeof rec.text1, c.text1);
  copy_text(rec.text2, sizeof rec.text2, c.name);
  copy_text(rec.text3, sizeof rec.text3, c.text3);
  copy_text(rec.serial, sizeof rec.serial, c.serial);  // 16 characters fill it without a NUL
  rec.byte220 = c.flags[0];
  rec.byte221 = c.flags[1];
  rec.byte222 = c.flags[2];
  rec.byte223 = c.flags[3];
  copy_text(rec.fw_dir, sizeof rec.fw_dir, c.fw_dir);
  copy_text(rec.fw_prefix, sizeof rec.fw_prefix, c.fw_prefix);
}

void card_model::fill_device_info(pdd_device_info_drv_t& rec) const {
  const card_config& c = scenario_.cfg;
  std::memset(&rec, 0, sizeof rec);
  // Driver word k as the library hands it on: 3 -> caller 0, 0 -> 1, 2 -> 2,
  // 4 -> 3, 6 -> 5, 7 -> 6.
  rec.word[3] = c.boot_version;
  rec.word[0] = c.device_id;
  rec.word[2] = c.link_count;
  rec.word[4] = c.link_count;
  rec.word[6] = c.stage1_version;
  rec.word[7] = c.stage2_id;
}

void card_model::fill_fan_state(pdd_fan_state_t& rec) {
  std::lock_guard lock(fan_mu_);
  std::memset(&rec, 0, sizeof rec);
  const fan_settings& f = scenario_.fan;
  // Automatic control follows the temperature; the temperature follows the duty.
  std::uint32_t duty = fan_duty_;
  // The curve adds 2 % duty per degree above 30 and stays between 20 and 100: a setting of 40
  // degrees gives 40 %. fan_duty_ itself is untouched and serves manual mode only.
  if (!fan_manual_) duty = std::uint32_t(std::clamp(20.0 + (f.temperature - 30.0) * 2.0, 20.0, 100.0));
  // A duty of 40 % leaves the temperature at its setting, and each 10 % more lowers it by one
  // degree. In manual mode with duty 0, a setting of 40 reports 44.0 degrees, sent as 440 tenths.
  const double temperature = f.temperature + (40.0 - double(duty)) / 10.0;
  rec.manual = fan_manual_ ? 1 : 0;
  rec.duty = duty;
  // 100 revolutions per second at full duty; a stopped fan measures no period (0).
  if (f.period_ns >= 0)
    rec.period = std::uint32_t(f.period_ns);
  else if (duty == 0)
    rec.period = 0;
  else
    rec.period = std::uint32_t(1e9 / double(duty));
  rec.temperature = std::int32_t(std::lround(temperature * 10.0));
}

// A cancelled bit stays set, and fails later waits too, until it is cleared by a call with `on`
// false or by release().
void card_model::cancel(std::uint64_t mask, bool on) {
  if (on)
    cancelled_.fetch_or(mask);
  else
    cancelled_.fetch_and(~mask);
  if (!on) return;
  {
    // The mask is atomic, yet the lock is needed: without it the notification could fall between a
    // waiter's test and its sleep and be lost.
    std::lock_guard lock(ev_mu_);
    ev_cv_.notify_all();
  }
  // Buffer waits sleep inside their channels and not on ev_cv_, so each existing channel in the
  // mask is woken separately.
  for (std::uint32_t ch = 0; ch < 32; ++ch)
    if (mask >> ch & 1)
      if (dma_channel* c = channel(ch, false)) c->wake();
}

int card_model::wait_events(const pdd_wait_t& rec) {
  if (rec.mask == 0) return EINVAL;
  std::unique_lock lock(ev_mu_);
  // One fixed deadline, so wake-ups for other masks do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rec.timeout);
  auto ready = [&] { return (cancelled_.load() & rec.mask) != 0 || (pending_ & rec.mask) != 0; };
  // An external interrupt wait answers as the driver does: a positive count
  // when the interrupt fired, 0 on time-out. A stream wait fails on time-out.
  const bool interrupt = (rec.mask & 0xFFFFFFFF00000000ull) != 0;
  if (!ev_cv_.wait_until(lock, deadline, ready)) return interrupt ? 0 : ETIMEDOUT;
  // Cancellation is tested before the events are consumed, so an event that arrived at the same
  // time stays pending for the next wait.
  if (cancelled_.load() & rec.mask) return EINTR;
  // Clears every bit of the mask, so a wait on several events takes all that have fired and does
  // not tell which.
  pending_ &= ~rec.mask;
  return interrupt ? -1 : 0;
}

int card_model::rtdev_create(const pdd_rtdev_req_t& rec) {
  // One bit per link of the card: 4 links give 0xF, and from 32 links on all 32 bits are allowed.
  const std::uint64_t links =
      scenario_.cfg.link_count >= 32 ? 0xFFFFFFFFull : (std::uint64_t(1) << scenario_.cfg.link_count) - 1;
  if (rec.link_mask == 0 || (rec.link_mask & ~links) != 0) return EINVAL;
  std::lock_guard lock(rtdev_mu_);
  // Links belong to one group at a time. Repeating a request with the same mask succeeds, but
  // another mask for an existing group is refused until that group is destroyed.
  for (const auto& [id, mask] : rtdevs_)
    if (id != rec.rtdev && (mask & rec.link_mask) != 0) return EBUSY;  // links claimed by another group
  auto it = rtdevs_.find(rec.rtdev);
  if (it != rtdevs_.end() && it->second != rec.link_mask) return EBUSY;
  rtdevs_[rec.rtdev] = rec.link_mask;
  return 0;
}

int card_model::rtdev_destroy(std::uint32_t rtdev) {
  std::lock_guard lock(rtdev_mu_);
  return rtdevs_.erase(rtdev) ? 0 : ENOENT;
}

// Registers, fan settings, memory contents, camera models and trigger listeners are left as they
// are, so the next program to open the card finds them.
void card_model::release() {
  {
    std::unique_ptr<trigger_unit> t;
    {
      std::lock_guard lock(trigger_mu_);
      // As in the destructor, the unit is destroyed only after the inner scope has released the
      // lock.
      t = std::move(triggers_);
    }
  }
  {
    std::lock_guard lock(dma_mu_);
    // Channels are reset but kept in the map, so pointers obtained from channel() remain valid.
    for (auto& [ch, c] : channels_) c->reset();
  }
  {
    std::lock_guard lock(ev_mu_);
    pending_ = 0;
    extint_enabled_ = 0;
    cancelled_.store(0);
  }
  std::lock_guard lock(rtdev_mu_);
  rtdevs_.clear();
}

// The request word holds the number in bits 0 to 7, the type in 8 to 15, the record size in 16 to
// 29 and the direction in 30 and 31. A register read is 0xC0085004: direction 3, size 8, type
// 0x50, number 4.
int card_model::request(unsigned long req, void* arg) {
  const unsigned nr = req & 0xFF;
  const unsigned type = (req >> 8) & 0xFF;
  const unsigned size = (req >> 16) & 0x3FFF;
  const unsigned dir = (req >> 30) & 3;
  if (type != 0x50 || nr >= kRequestCount || kRecordSize[nr] < 0 || (std::uint64_t(req) >> 32) != 0) return ENOTTY;
  if (int(size) != kRecordSize[nr]) return EINVAL;  // a record of the wrong size
  if (req != PDD_IOC(dir, nr, size)) return ENOTTY;
  static constexpr unsigned kDir[kRequestCount] = {1, 1, 0, 1, 3, 1, 3, 0, 1, 2, 2, 1, 0, 2, 1, 1, 0, 3, 1,
                                                   1, 3, 1, 3, 1, 3, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 1};
  // In the table, 1 marks a record the card only reads, 2 one it only fills, 3 one that goes both
  // ways, and 0 either no record or no such request.
  if (dir != kDir[nr]) return EINVAL;
  // The casts in the cases below rely on this check; request 12 has no record and does not touch
  // arg.
  if (size != 0 && arg == nullptr) return EFAULT;
  // Refusals and power loss come after the checks of form, so a malformed request gets the same
  // error in every scenario.
  if (std::find(scenario_.refuse.begin(), scenario_.refuse.end(), nr) != scenario_.refuse.end()) return EIO;
  if (power_lost_.load()) return EIO;  // the card is gone until the process ends

  auto u32 = [&] { return *static_cast<const std::uint32_t*>(arg); };
  auto u64 = [&] { return *static_cast<const std::uint64_t*>(arg); };
  switch (nr) {
    case 0:
    case 1: {
      // Starting a channel creates it, while stopping one that was never used is an error.
      dma_channel* c = channel(u32(), nr == 0);
      if (c == nullptr) return EINVAL;
      return nr == 0 ? c->start() : c->stop();
    }
    case 3: {
      const auto& r = *static_cast<const pdd_mcb_reg_t*>(arg);
      if (r.byte_address & 3) return EINVAL;
      // Requests carry byte addresses and the bus counts 32-bit words: 0x8040 becomes word 0x2010.
      bus_write(r.byte_address >> 2, r.value);
      return 0;
    }
    case 4: {
      auto& r = *static_cast<pdd_mcb_reg_t*>(arg);
      if (r.byte_address & 3) return EINVAL;
      r.value = bus_read(r.byte_address >> 2);
      return 0;
    }
    case 5:
    case 36: {
      const auto& r = *static_cast<const pdd_buf_ref_t*>(arg);
      // Queueing or revoking needs a channel that exists; announcing a buffer, request 35, is one
      // way to create it.
      dma_channel* c = channel(r.channel, false);
      if (c == nullptr) return EINVAL;
      return nr == 5 ? c->add(r.index) : c->revoke(r.index);
    }
    case 6: {
      auto& r = *static_cast<pdd_buf_wait_t*>(arg);
      dma_channel* c = channel(r.channel, true);
      if (c == nullptr) return EINVAL;
      std::uint32_t index = 0;
      // May block, which holds up nobody else because channel() has already released its lock. The
      // caller's index changes only on success.
      const int rc = c->get(r.timeout, index);
      if (rc == 0) r.index = index;
      return rc;
    }
    case 8: return burst(*static_cast<const pdd_mcb_burst_t*>(arg));
    case 9: fill_channel_info(*static_cast<pdd_channel_info_drv_t*>(arg)); return 0;
    case 10: fill_device_info(*static_cast<pdd_device_info_drv_t*>(arg)); return 0;
    case 11: {
      // Refused before anything changes, so a bad duty leaves the fan in its current mode.
      if (u32() > 100) return EINVAL;
      std::lock_guard lock(fan_mu_);
      fan_manual_ = true;
      fan_duty_ = u32();
      return 0;
    }
    case 12: {
      std::lock_guard lock(fan_mu_);
      fan_manual_ = false;
      return 0;
    }
    case 13: fill_fan_state(*static_cast<pdd_fan_state_t*>(arg)); return 0;
    case 14:
    case 15: {
      // Keeps both shifts within their types. Interrupt 3 is bit 3 of the enable mask and bit 35
      // of the pending events.
      if (u32() >= 32) return EINVAL;
      std::lock_guard lock(ev_mu_);
      if (nr == 14)
        extint_enabled_ |= 1u << u32();
      else {
        extint_enabled_ &= ~(1u << u32());
        // Disabling also discards an interrupt that has fired but was not waited for, so it cannot
        // satisfy a wait after the next enable.
        pending_ &= ~(std::uint64_t(1) << (32 + u32()));
      }
      return 0;
    }
    case 17: return rtdev_create(*static_cast<const pdd_rtdev_req_t*>(arg));
    case 18: return rtdev_destroy(u32());
    case 19: return mem_write(flash_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 20: return mem_read(flash_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 21: return mem_write(firmware_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 22: return mem_read(firmware_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 23: return mem_write(boot_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 24: return mem_read(boot_, *static_cast<const pdd_mem_xfer_t*>(arg));
    case 30: return wait_events(*static_cast<const pdd_wait_t*>(arg));
    case 31: cancel(u64(), true); return 0;
    case 32: cancel(u64(), false); return 0;
    case 33: {
      if (!scenario_.camera_link) return ENODEV;  // not a Camera Link card
      auto& r = *static_cast<pdd_cl_info_t*>(arg);
      std::memset(&r, 0, sizeof r);
      std::copy(std::begin(scenario_.cl_hw_feature), std::end(scenario_.cl_hw_feature), r.hw_feature);
      std::copy(std::begin(scenario_.cl_fw_feature), std::end(scenario_.cl_fw_feature), r.fw_feature);
      return 0;
    }
    case 34: {
      auto& r = *static_cast<pdd_pcie_info_t*>(arg);
      r = pdd_pcie_info_t{scenario_.pcie[0], scenario_.pcie[1], scenario_.pcie[2],
                          scenario_.pcie[3], scenario_.pcie[4], scenario_.pcie[5]};
      return 0;
    }
    case 35: {
      auto& r = *static_cast<pdd_announce_buf_t*>(arg);
      dma_channel* c = channel(r.channel, true);
      if (c == nullptr) return EINVAL;
      // The index goes both ways: the caller's value is passed in, and the one the channel settles
      // on is written back only if the announcement succeeds.
      std::uint32_t index = r.index;
      const int rc = c->announce(r.fmt, r.address, r.size, index);
      if (rc == 0) r.index = index;
      return rc;
    }
    default: return ENOTTY;
  }
}

}  // namespace emu
