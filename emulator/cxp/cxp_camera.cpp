/*
 * Emulates the control side of a CoaXPress camera and renders its test frames. One byte array,
 * indexed by register address and big-endian, backs the registers, texts and zipped description
 * file. A command packet goes through handle_command, which checks its shape, reads the array or
 * passes a write to write_block and write_register, and wraps the outcome with make_ack. Writes
 * with side effects also update members such as the link count, rate, acquiring flag and trigger
 * count, which a frame source polls through the small accessors. The methods that lock m_mutex are
 * the outer layer; the register helpers they call expect it to be held already.
 */
#include "cxp_camera.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace emu::cxp {
namespace {

constexpr uint32_t kStandardMagic = 0xC0A79AE5;
constexpr uint32_t trigger_source_software = 0, trigger_source_cxpin = 2;  // TriggerSource entries

// Zero doubles as "format not supported": the constructor then falls back to Mono8 and a
// PixelFormat write is refused. A format added here also needs a case in pixel_mask if its samples
// are wider than 8 bits.
uint32_t bytes_per_pixel(uint32_t pf) {
  switch (pf) {
    case pfnc::Mono8:
    case pfnc::BayerRG8: return 1;
    case pfnc::Mono10:
    case pfnc::Mono12:
    case pfnc::Mono16: return 2;
    case pfnc::RGB8: return 3;
    default: return 0;
  }
}

uint32_t pixel_mask(uint32_t pf) {
  switch (pf) {
    case pfnc::Mono10: return 0x3FF;
    case pfnc::Mono12: return 0xFFF;
    case pfnc::Mono16: return 0xFFFF;
    default: return 0xFF;
  }
}

// Accepts 0x28, 0x30, 0x38, 0x40, 0x48, 0x50 and 0x58. A value such as 0x2C lies in the range but
// has low bits set (0x2C & 7 is 4), so it fails.
bool valid_rate(uint32_t r) { return r >= 0x28 && r <= 0x58 && (r & 7) == 0; }

// Builds the mask that a VersionUsed write is checked against: bit 0 is 0x10000, bit 1 is 0x10001
// and bit 2 is 0x20000. Each revision includes the older ones, so 0x10001 gives 0x3.
uint32_t versions_for(uint32_t revision) {
  if (revision >= 0x20000) return 0x7;
  if (revision >= 0x10001) return 0x3;
  return 0x1;
}

}  // namespace

// Fills the register image from the configuration. No lock is taken, as no other thread can hold
// the object yet. Configured values go straight into the array and so skip the checks in
// write_register; only those limited here are adjusted.
cxp_camera::cxp_camera(const cxp_camera_config& cfg) : m_cfg(cfg) {
  const auto& zip = genapi_zip();
  // The file sits at the end of the array, so the array size is also the end of the readable
  // address space; region_access and the direct readers use it as their bound.
  m_mem.assign(reg::XmlFile + zip.size(), 0);
  std::copy(zip.begin(), zip.end(), m_mem.begin() + reg::XmlFile);
  m_cfg.connected_links = std::min(m_cfg.connected_links, m_cfg.links);
  put_u32(0x0000, kStandardMagic);
  put_u32(0x0004, m_cfg.revision);
  put_u32(0x0008, 1);
  put_u32(0x0010, 0x00010000);
  put_u32(0x0014, 0x00010100);
  put_u32(0x0018, reg::UrlText);
  char url[128];
  std::snprintf(url, sizeof url, "Local:%s;%X;%zX", genapi_file_name().c_str(), reg::XmlFile, zip.size());
  put_text(reg::UrlText, 0x100, url);
  put_text(0x2000, 32, m_cfg.vendor);
  put_text(0x2020, 32, m_cfg.model);
  put_text(0x2040, 48, m_cfg.manufacturer_info);
  put_text(0x2070, 32, m_cfg.version);
  put_text(0x2090, 32, m_cfg.version);  // DeviceFirmwareVersion
  put_text(0x20B0, 16, m_cfg.serial);
  put_text(0x20C0, 16, "");
  put_u32(0x3000, reg::Width);
  put_u32(0x3004, reg::Height);
  put_u32(0x3008, reg::AcquisitionMode);
  put_u32(0x300C, reg::AcquisitionStart);
  put_u32(0x3010, reg::AcquisitionStop);
  put_u32(0x3014, reg::PixelFormat);
  put_u32(0x3018, reg::DeviceTapGeometry);
  put_u32(0x301C, reg::Image1StreamID);
  put_u32(0x3020, 0);
  put_u32(0x400C, m_cfg.ctrl_packet_size_max);
  put_u32(0x4010, 4096);
  put_u32(0x4018, (m_cfg.links << 16) | m_cfg.speed);
  put_u32(0x403C, m_cfg.hsup ? 1 : 0);
  // Zero in the configuration means "derive the mask from the revision". The result goes back into
  // m_cfg because the VersionUsed check reads it there.
  if (m_cfg.versions_supported == 0) m_cfg.versions_supported = versions_for(m_cfg.revision);
  put_u32(0x4044, m_cfg.versions_supported);
  put_u32(reg::Width, std::min(m_cfg.width, m_cfg.width_max));
  put_u32(reg::Height, std::min(m_cfg.height, m_cfg.height_max));
  put_u32(reg::PixelFormat, bytes_per_pixel(m_cfg.pixel_format) ? m_cfg.pixel_format : pfnc::Mono8);
  put_u32(reg::DeviceScanType, 0);
  put_u32(reg::AcquisitionMode, 0);
  // A negative trigger_source starts the camera with triggering off; zero or more turns it on with
  // that source.
  put_u32(reg::TriggerMode, m_cfg.trigger_source >= 0 ? 1 : 0);
  put_u32(reg::TriggerSource, m_cfg.trigger_source >= 0 ? static_cast<uint32_t>(m_cfg.trigger_source) : 0);
  put_float(reg::ExposureTime, 10000.0f);
  put_float(reg::Gain, 0.0f);
  put_u32(reg::TestPattern, m_cfg.pattern <= 4 ? m_cfg.pattern : 1);
  put_u32(reg::DeviceTapGeometry, m_cfg.tap_geometry <= 2 ? m_cfg.tap_geometry : 0);
  put_float(reg::AcquisitionFrameRate, static_cast<float>(m_cfg.fps > 0 ? m_cfg.fps : 30.0));
  put_u32(reg::Image1StreamID, 1);
  put_u32(reg::WidthMax, m_cfg.width_max);
  put_u32(reg::HeightMax, m_cfg.height_max);
  m_acquiring = m_cfg.acquiring_at_start;
  put_u32(reg::AcquisitionStatus, m_acquiring ? 1 : 0);
  m_crc_left = m_cfg.crc_errors;
  m_wait_left = m_cfg.wait_acks;
  // Both calls depend on what was stored above: the payload size is computed from the Width,
  // Height and PixelFormat registers, so it has to come after them.
  connection_reset();
  update_payload();
}

// Stores the most significant byte first, so 0x00010100 becomes 00 01 01 00. There is no bounds
// check; callers pass register addresses or ones region_access has accepted.
void cxp_camera::put_u32(uint32_t a, uint32_t v) {
  m_mem[a] = static_cast<uint8_t>(v >> 24);
  m_mem[a + 1] = static_cast<uint8_t>(v >> 16);
  m_mem[a + 2] = static_cast<uint8_t>(v >> 8);
  m_mem[a + 3] = static_cast<uint8_t>(v);
}

uint32_t cxp_camera::get_u32(uint32_t a) const {
  return (uint32_t{m_mem[a]} << 24) | (uint32_t{m_mem[a + 1]} << 16) | (uint32_t{m_mem[a + 2]} << 8) | m_mem[a + 3];
}

// Floats are kept as their raw 32-bit pattern in the same byte order as integers. memcpy copies
// the bits without breaking the aliasing rules.
void cxp_camera::put_float(uint32_t a, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put_u32(a, bits);
}

float cxp_camera::get_float(uint32_t a) const {
  const uint32_t bits = get_u32(a);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Clears the whole field first, then copies at most size - 1 bytes, so no old text remains and the
// field ends in a zero. In a 32-byte field a 40-character name keeps its first 31.
void cxp_camera::put_text(uint32_t a, uint32_t size, const std::string& text) {
  std::fill(m_mem.begin() + a, m_mem.begin() + a + size, 0);
  std::memcpy(m_mem.data() + a, text.data(), std::min<size_t>(text.size(), size - 1));
}

// Must follow each change of width, height or pixel format. The product is formed in 64 bits and
// capped: 65536 x 65536 Mono8 is 2^32 bytes, which would wrap to 0 in the register but is stored
// as 0xFFFFFFFF. format() reports the uncapped size.
void cxp_camera::update_payload() {
  const uint64_t p = uint64_t{get_u32(reg::Width)} * get_u32(reg::Height) * bytes_per_pixel(get_u32(reg::PixelFormat));
  put_u32(reg::PayloadSize, static_cast<uint32_t>(std::min<uint64_t>(p, 0xFFFFFFFFu)));
}

// Returns the link settings to their discovery state: configured link count, discovery speed,
// feature control off. Image settings, acquisition, and dropped links are left alone. The members
// and the register at 0x4014 hold the same facts and must change together, as they also do in
// write_register.
void cxp_camera::connection_reset() {
  m_active_links = m_cfg.links;
  m_rate = m_cfg.discovery_speed;
  put_u32(0x4014, (m_cfg.links << 16) | m_cfg.discovery_speed);
  put_u32(0x4040, 0);
  // A camera of revision 0x20000 or later starts at 0x10001, and the host has to write VersionUsed
  // to move it up. An older one starts at its own revision.
  put_u32(0x4048, m_cfg.revision >= 0x20000 ? 0x10001 : std::min<uint32_t>(m_cfg.revision, 0x10001));
}

// A link is up only if the camera has power, the host's configuration uses the link, a cable is
// connected, and it has not been dropped.
bool cxp_camera::link_up(uint32_t k) const {
  std::lock_guard lock(m_mutex);
  return !m_unpowered && k < m_active_links && k < m_cfg.connected_links && !((m_dropped_mask >> k) & 1u);
}

uint32_t cxp_camera::bit_rate() const {
  std::lock_guard lock(m_mutex);
  return m_rate;
}

// The host may configure more links than are connected, so the count is capped here and the raw
// m_active_links stays as written.
uint32_t cxp_camera::active_links() const {
  std::lock_guard lock(m_mutex);
  return std::min(m_active_links, m_cfg.connected_links);
}

bool cxp_camera::hsup_enabled() const {
  std::lock_guard lock(m_mutex);
  return (get_u32(0x4040) & 1) != 0;
}

void cxp_camera::set_powered(bool on) {
  std::lock_guard lock(m_mutex);
  // Repeating the current state does nothing. Without this check, a second "on" would reset a
  // connection the host had already configured.
  if (on == !m_unpowered) return;
  m_unpowered = !on;
  if (on) connection_reset();
}

// Drops are kept as one bit per link, apart from the link configuration, so they last through a
// connection reset or power cycle until restore_link clears the bit. Indexes of 32 and above are
// ignored because the shift would be undefined.
void cxp_camera::drop_link(uint32_t k) {
  std::lock_guard lock(m_mutex);
  if (k < 32) m_dropped_mask |= 1u << k;
}

void cxp_camera::restore_link(uint32_t k) {
  std::lock_guard lock(m_mutex);
  if (k < 32) m_dropped_mask &= ~(1u << k);
}

bool cxp_camera::stream_broken() const {
  std::lock_guard lock(m_mutex);
  // Selects the links in use: four active links give 0xF, so a drop on link 5 does not break the
  // stream. Shifting a 32-bit value by 32 is undefined, hence the separate case.
  const uint32_t used = m_active_links >= 32 ? 0xFFFFFFFFu : (1u << m_active_links) - 1;
  return m_unpowered || (m_dropped_mask & used) != 0;
}

// Unlike link_up, this looks only at power and the drop bit, so a link that is merely inactive or
// not connected does not count as dropped.
bool cxp_camera::link_dropped(uint32_t k) const {
  std::lock_guard lock(m_mutex);
  return m_unpowered || (k < 32 && ((m_dropped_mask >> k) & 1u));
}

// Sets the number of upcoming successful reads that get a CRC error. The count replaces what was
// left instead of adding to it; refused commands and writes do not use it up.
void cxp_camera::inject_crc_errors(uint32_t count) {
  std::lock_guard lock(m_mutex);
  m_crc_left = count;
}

void cxp_camera::set_crc_error_above(uint32_t bytes) {
  std::lock_guard lock(m_mutex);
  m_cfg.crc_error_above = bytes;
}

void cxp_camera::inject_wait_acks(uint32_t count, uint32_t ms) {
  std::lock_guard lock(m_mutex);
  m_wait_left = count;
  m_cfg.wait_ms = ms;
}

// The whole range must fit inside one area, or the result is none. The end is computed in 64 bits
// so that an address near 0xFFFFFFFF cannot wrap round into a valid area. An rw result only means
// that write_register gets to decide; many addresses there still refuse writes.
cxp_camera::access cxp_camera::region_access(uint32_t a, uint32_t size) const {
  const uint64_t end = uint64_t{a} + size;
  auto in = [&](uint32_t lo, uint64_t hi) { return a >= lo && end <= hi; };
  if (in(0x0000, 0x0020) || in(reg::UrlText, reg::UrlText + 0x100) || in(0x2000, 0x20C0) || in(0x3000, 0x3024))
    return access::ro;
  if (in(0x20C0, 0x20D0) || in(0x4000, 0x404C) || in(0x6000, reg::FeatureEnd)) return access::rw;
  if (in(reg::XmlFile, m_mem.size())) return access::ro;
  // Reads across neighbouring read-only areas (a string read past the URL, for instance).
  if (in(0x2000, 0x20D0)) return access::ro;
  return access::none;
}

// Applies one 32-bit write and returns the acknowledgement code. A refused value changes nothing.
// Registers without a case, such as PayloadSize or WidthMax, end in the default and can only be
// read.
uint8_t cxp_camera::write_register(uint32_t a, uint32_t v) {
  // While the host has set TLParamsLocked, size, offset and pixel format are refused, so the frame
  // layout holds still. Starting acquisition does not set the lock by itself.
  const bool locked = get_u32(reg::TLParamsLocked) != 0;
  switch (a) {
    case 0x4000:  // ConnectionReset
      // The written value is not stored, so the register does not read back as 1.
      if (v & 1) connection_reset();
      return ack::write_ok;
    case 0x4008:  // MasterHostConnectionID
    case 0x4010:  // StreamPacketSizeMax
      put_u32(a, v);
      return ack::write_ok;
    case 0x4014: {  // ConnectionConfig
      // The link count is in the upper half and the speed code in the lower: 0x00040048 means 4
      // links at 0x48. Both are checked before either takes effect.
      const uint32_t n = v >> 16, r = v & 0xFFFF;
      if (n < 1 || n > 8 || !valid_rate(r)) return ack::invalid_value;
      put_u32(a, v);
      m_active_links = n;
      m_rate = r;
      return ack::write_ok;
    }
    case 0x4040:  // FeatureControlRegister
      // Without hsup in the configuration the write succeeds but stores 0, so the host has to read
      // the register back to learn whether the feature is on.
      put_u32(a, m_cfg.hsup ? (v & 1) : 0);
      return ack::write_ok;
    case 0x4048: {  // VersionUsed
      const uint32_t vs = m_cfg.versions_supported;
      const bool ok = (v == 0x10000 && (vs & 1)) || (v == 0x10001 && (vs & 2)) || (v == 0x20000 && (vs & 4));
      if (!ok) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    }
    case reg::Width:
      if (locked) return ack::not_writable;
      // The offset counts against the maximum: with a width_max of 2048 and OffsetX at 1024, a
      // width of 1024 is accepted and 1028 is refused. To widen the image the host must lower the
      // offset first.
      if (v < 16 || v % 4 != 0 || v + get_u32(reg::OffsetX) > m_cfg.width_max) return ack::invalid_value;
      put_u32(a, v);
      update_payload();
      return ack::write_ok;
    case reg::Height:
      if (locked) return ack::not_writable;
      if (v < 1 || v + get_u32(reg::OffsetY) > m_cfg.height_max) return ack::invalid_value;
      put_u32(a, v);
      update_payload();
      return ack::write_ok;
    case reg::OffsetX:
      if (locked) return ack::not_writable;
      if (v % 4 != 0 || v + get_u32(reg::Width) > m_cfg.width_max) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::OffsetY:
      if (locked) return ack::not_writable;
      if (v + get_u32(reg::Height) > m_cfg.height_max) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::PixelFormat:
      if (locked) return ack::not_writable;
      if (!bytes_per_pixel(v)) return ack::invalid_value;
      put_u32(a, v);
      update_payload();
      return ack::write_ok;
    case reg::TLParamsLocked: put_u32(a, v ? 1 : 0); return ack::write_ok;
    case reg::AcquisitionMode:
      if (v > 1) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::AcquisitionStart:
      if (v) {
        m_acquiring = true;
        // Triggers left over from an earlier run are discarded, so they cannot release frames in
        // the new one.
        m_triggers = 0;
        put_u32(reg::AcquisitionStatus, 1);
      }
      return ack::write_ok;
    case reg::AcquisitionStop:
      if (v) {
        m_acquiring = false;
        put_u32(reg::AcquisitionStatus, 0);
      }
      return ack::write_ok;
    case reg::TriggerMode:
    case reg::TriggerSource:
      if (v > (a == reg::TriggerSource ? 2u : 1u)) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::TriggerSoftware:
      // A software trigger is accepted without an error even when it is not counted, which happens
      // when acquisition is stopped or another source is selected.
      if (v && m_acquiring && get_u32(reg::TriggerSource) == trigger_source_software) ++m_triggers;
      return ack::write_ok;
    case reg::TestPattern:
      if (v > 4) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::DeviceTapGeometry:
      if (v > 2) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    case reg::ExposureTime:
    case reg::Gain:
    case reg::AcquisitionFrameRate: {
      float f;
      std::memcpy(&f, &v, 4);
      const float lo = a == reg::Gain ? 0.0f : (a == reg::ExposureTime ? 10.0f : 0.1f);
      const float hi = a == reg::Gain ? 24.0f : (a == reg::ExposureTime ? 1.0e6f : 1000.0f);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused as well.
      if (!(f >= lo && f <= hi)) return ack::invalid_value;
      put_u32(a, v);
      return ack::write_ok;
    }
    default: return ack::not_writable;
  }
}

// Splits a write into 32-bit registers and applies them in ascending address order. It stops at
// the first refusal, and registers already written keep their new values, so a failed block may be
// partly applied.
uint8_t cxp_camera::write_block(uint32_t a, const std::vector<uint8_t>& data) {
  const auto size = static_cast<uint32_t>(data.size());
  const access acc = region_access(a, size);
  if (acc == access::none) return ack::invalid_address;
  if (acc == access::ro) return ack::not_writable;
  if (a >= 0x20C0 && a < 0x20D0) {  // DeviceUserID text
    // The text field takes any length and alignment that fits, unlike the registers below. Bytes
    // after the written part keep their previous content.
    std::copy(data.begin(), data.end(), m_mem.begin() + a);
    return ack::write_ok;
  }
  if (a % 4 != 0 || size % 4 != 0) return ack::bad_size;
  for (uint32_t off = 0; off < size; off += 4) {
    const uint32_t v =
        (uint32_t{data[off]} << 24) | (uint32_t{data[off + 1]} << 16) | (uint32_t{data[off + 2]} << 8) | data[off + 3];
    if (uint8_t c = write_register(a + off, v); c != ack::write_ok) return c;
  }
  return ack::write_ok;
}

// Builds the acknowledgement as 32-bit words with the first byte on the line in the lowest bits.
// Single-byte fields are repeated four times, so code 0x40 becomes 0x40404040. Only codes 0x00 and
// 0x04 pass the mask test and carry a size, data and a CRC word; other codes go straight to the
// end marker.
ack_packet cxp_camera::make_ack(bool tagged, uint8_t tag, uint8_t code, const std::vector<uint8_t>* data,
                                bool crc_error, std::chrono::steady_clock::time_point ready) const {
  auto rep = [](uint8_t b) { return uint32_t{b} * 0x01010101u; };
  ack_packet p;
  p.ready_at = ready;
  p.crc_error = crc_error;
  p.words.push_back(0xFBFBFBFB);
  p.words.push_back(rep(tagged ? 6 : 3));
  if (tagged) p.words.push_back(rep(tag));
  p.words.push_back(rep(code));
  if ((code & 0xFB) == 0) {
    const uint32_t size = data ? static_cast<uint32_t>(data->size()) : 0;
    // The size goes most significant byte first on the line, so it is swapped to fit the word
    // order: 4 becomes 0x04000000.
    p.words.push_back(__builtin_bswap32(size));
    for (uint32_t off = 0; off < size; off += 4) {
      uint32_t w = 0;
      // Data keeps its memory order, so bytes 12 34 56 78 become 0x78563412. A last group of fewer
      // than four bytes is padded with zeros.
      for (uint32_t b = 0; b < 4 && off + b < size; ++b) w |= uint32_t{(*data)[off + b]} << (8 * b);
      p.words.push_back(w);
    }
    // No CRC is computed; the word is either 0 or a fixed marker, and the crc_error flag in the
    // packet tells the receiver which case it is.
    p.words.push_back(crc_error ? 0x0BADC0C0u : 0u);
  }
  p.words.push_back(0xFDFDFDFD);
  return p;
}

// Handles one command and returns its acknowledgements in sending order: none for a packet without
// a header or with an unknown command, two when a wait is injected, otherwise one. A write takes
// effect at once, even if its final acknowledgement is only ready later.
std::vector<ack_packet> cxp_camera::handle_command(uint32_t k, bool tagged, uint8_t tag,
                                                   const std::vector<uint32_t>& words) {
  std::lock_guard lock(m_mutex);
  std::vector<ack_packet> out;
  const auto now = std::chrono::steady_clock::now();
  if (words.size() < 2) return out;  // no header: nothing a camera could answer
  // The command is in the top byte and the byte count in the lower 24 bits. A received word
  // 0x04000001 swaps to 0x01000004, a write of 4 bytes; command 0 is a read.
  const uint32_t header = __builtin_bswap32(words[0]);
  const uint32_t cmd = header >> 24;
  const uint32_t size = header & 0xFFFFFF;
  const uint32_t address = __builtin_bswap32(words[1]);
  if (cmd > 1) return out;
  auto ready = now;
  // The wait acknowledgement is ready now and the final one wait_ms later. Commands refused
  // further down use up a wait as well.
  if (m_wait_left > 0) {
    --m_wait_left;
    std::vector<uint8_t> w = {static_cast<uint8_t>(m_cfg.wait_ms >> 24), static_cast<uint8_t>(m_cfg.wait_ms >> 16),
                              static_cast<uint8_t>(m_cfg.wait_ms >> 8), static_cast<uint8_t>(m_cfg.wait_ms)};
    out.push_back(make_ack(tagged, tag, ack::wait, &w, false, now));
    ready = now + std::chrono::milliseconds(m_cfg.wait_ms);
  }
  const uint32_t limit = std::max<uint32_t>(get_u32(0x400C), 4);
  if (cmd == 0) {
    if (words.size() != 2 || size == 0 || size > limit) {
      out.push_back(make_ack(tagged, tag, ack::bad_size, nullptr, false, ready));
      return out;
    }
    if (region_access(address, size) == access::none) {
      out.push_back(make_ack(tagged, tag, ack::invalid_address, nullptr, false, ready));
      return out;
    }
    // The data is a copy, so the link number can be patched in below without changing the stored
    // register. One array thus serves all links, each seeing its own number.
    std::vector<uint8_t> data(m_mem.begin() + address, m_mem.begin() + address + size);
    // DeviceConnectionID answers with the link the command came in on.
    if (address <= 0x4004 && address + size >= 0x4008) {
      const uint32_t off = 0x4004 - address;
      data[off] = 0;
      data[off + 1] = 0;
      data[off + 2] = static_cast<uint8_t>(k >> 8);
      data[off + 3] = static_cast<uint8_t>(k);
    }
    bool crc = false;
    if (m_crc_left > 0) {
      --m_crc_left;
      crc = true;
    }
    // This limit is separate from the injected count: a read longer than it fails each time, so a
    // host can recover only by asking for smaller blocks. Zero turns it off.
    if (m_cfg.crc_error_above && size > m_cfg.crc_error_above) crc = true;
    out.push_back(make_ack(tagged, tag, ack::read_ok, &data, crc, ready));
    return out;
  }
  // Rounds up to whole words: a write of 6 bytes needs 2 data words, so the packet must have 4
  // words in total. The padding bytes are not copied.
  const uint32_t n = (size + 3) / 4;
  if (size == 0 || size > limit || words.size() != 2 + n) {
    out.push_back(make_ack(tagged, tag, ack::bad_size, nullptr, false, ready));
    return out;
  }
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(words[2 + i / 4] >> (8 * (i % 4)));
  const uint8_t code = write_block(address, data);
  out.push_back(make_ack(tagged, tag, code, nullptr, false, ready));
  return out;
}

// Reads the array directly, without the access check or the link number patch of a host read. An
// address outside the array gives 0, which looks the same as a register holding 0.
uint32_t cxp_camera::read_u32(uint32_t address) const {
  std::lock_guard lock(m_mutex);
  if (uint64_t{address} + 4 > m_mem.size()) return 0;
  return get_u32(address);
}

std::vector<uint8_t> cxp_camera::read_bytes(uint32_t address, uint32_t size) const {
  std::lock_guard lock(m_mutex);
  if (uint64_t{address} + size > m_mem.size()) return {};
  return {m_mem.begin() + address, m_mem.begin() + address + size};
}

bool cxp_camera::acquiring() const {
  std::lock_guard lock(m_mutex);
  return m_acquiring;
}

frame_format cxp_camera::format() const {
  std::lock_guard lock(m_mutex);
  frame_format f{};
  f.width = get_u32(reg::Width);
  f.height = get_u32(reg::Height);
  f.pixel_format = get_u32(reg::PixelFormat);
  f.bytes_per_pixel = bytes_per_pixel(f.pixel_format);
  f.payload_size = uint64_t{f.width} * f.height * f.bytes_per_pixel;
  return f;
}

double cxp_camera::frame_rate() const {
  std::lock_guard lock(m_mutex);
  const float f = get_float(reg::AcquisitionFrameRate);
  return f > 0 ? f : 30.0;
}

bool cxp_camera::trigger_mode_on() const {
  std::lock_guard lock(m_mutex);
  return get_u32(reg::TriggerMode) != 0;
}

// Consumes one pending trigger. Test and decrement happen under one lock, so two callers cannot
// take the same trigger.
bool cxp_camera::take_trigger() {
  std::lock_guard lock(m_mutex);
  if (m_triggers == 0) return false;
  --m_triggers;
  return true;
}

uint32_t cxp_camera::triggers_pending() const {
  std::lock_guard lock(m_mutex);
  return m_triggers;
}

// Counts a trigger that arrives over the link, if acquisition runs and the camera is set to that
// source. The pulse length also becomes the exposure time when it is between 10 and 1,000,000
// microseconds; outside that range the trigger still counts and the exposure stays as it was.
void cxp_camera::link_trigger(double exposure_us) {
  std::lock_guard lock(m_mutex);
  if (!m_acquiring || get_u32(reg::TriggerMode) == 0 || get_u32(reg::TriggerSource) != trigger_source_cxpin) return;
  ++m_triggers;
  if (exposure_us >= 10.0 && exposure_us <= 1.0e6) put_float(reg::ExposureTime, static_cast<float>(exposure_us));
}

// The frame source has to call this after each frame: in acquisition mode 1 it is what ends the
// acquisition after a single frame.
void cxp_camera::frame_delivered() {
  std::lock_guard lock(m_mutex);
  if (get_u32(reg::AcquisitionMode) == 1) {
    m_acquiring = false;
    put_u32(reg::AcquisitionStatus, 0);
  }
}

// Writes at most size bytes of frame n and returns the number written. The settings are copied
// first and the pixels are drawn without the lock, so a large frame does not hold up register
// access.
size_t cxp_camera::render_frame(uint64_t n, uint8_t* dst, size_t size) const {
  const frame_format f = format();
  uint32_t pattern;
  {
    std::lock_guard lock(m_mutex);
    pattern = get_u32(reg::TestPattern);
  }
  const size_t total = std::min<uint64_t>(f.payload_size, size);
  const uint32_t mask = pixel_mask(f.pixel_format);
  const uint32_t bpp = std::max<uint32_t>(f.bytes_per_pixel, 1);
  size_t pos = 0;
  for (uint32_t y = 0; y < f.height && pos < total; ++y) {
    for (uint32_t x = 0; x < f.width && pos < total; ++x) {
      uint32_t v = 0;
      if (pattern == 1)
        v = x + static_cast<uint32_t>(n);
      else if (pattern == 2)
        v = y + static_cast<uint32_t>(n);
      else if (pattern == 3)
        v = static_cast<uint32_t>(n);
      // Wraps the value to the sample range: x 300 in frame 5 gives 305, which is 49 in Mono8 (305
      // & 0xFF) but stays 305 in Mono10.
      v &= mask;
      const uint32_t channels = f.pixel_format == pfnc::RGB8 ? 3 : 1;
      const uint32_t unit = bpp / channels;
      for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t b = 0; b < unit && pos < total; ++b) dst[pos++] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  // Every frame carries its number in its first eight bytes so a reader can check order and loss.
  for (size_t b = 0; b < 8 && b < total; ++b) dst[b] = static_cast<uint8_t>(n >> (8 * b));
  return total;
}

}  // namespace emu::cxp
