// The GenCP camera on a Camera Link serial line.
#include "gencp_camera.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cl_geometry.hpp"

extern const char* const emu_cl_camera_xml;  // generated from cl_camera.xml

namespace emu::cl {

namespace {

// A rate's index is its bit number in the rate masks: 115200 has index 4 and so bit 0x10.
constexpr std::uint32_t kRates[8] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr std::uint16_t ST_NOT_IMPLEMENTED = 0x8001, ST_INVALID_PARAMETER = 0x8002, ST_INVALID_ADDRESS = 0x8003,
                        ST_WRITE_PROTECT = 0x8004, ST_ACCESS_DENIED = 0x8006;

// Ones' complement checksum over big-endian 16-bit words, with an odd last byte taken as the high
// half. Folding the carry after each word keeps the sum in 16 bits. Bytes 01 02 03 add up to
// 0x0102 + 0x0300 = 0x0402, giving 0xFBFD.
std::uint16_t csum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t w = std::uint32_t(p[i]) << 8;
    if (i + 1 < n) w |= p[i + 1];
    s += w;
    s = (s & 0xFFFF) + (s >> 16);
  }
  return std::uint16_t(~s);
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(be16(p)) << 16 | be16(p + 2); }
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(std::uint8_t(x >> 8));
  v.push_back(std::uint8_t(x));
}

// Builds a whole acknowledge packet: a 16-byte header, then the data in scd. Bytes 2 to 5 start as
// zero and take the two checksums at the end.
std::vector<std::uint8_t> make_ack(std::uint16_t status, std::uint16_t id, std::uint16_t req,
                                   const std::vector<std::uint8_t>& scd) {
  std::vector<std::uint8_t> a = {0x01, 0x00, 0, 0, 0, 0, 0, 0};
  push16(a, status);
  push16(a, id);
  push16(a, std::uint16_t(scd.size()));
  push16(a, req);
  a.insert(a.end(), scd.begin(), scd.end());
  // Both sums start at offset 6, behind the checksum fields themselves. The first covers the 10
  // header bytes up to offset 16, the second runs on through the data, so everything must be
  // appended before this point.
  const std::uint16_t c1 = csum(a.data() + 6, 10), c2 = csum(a.data() + 6, a.size() - 6);
  a[2] = std::uint8_t(c1 >> 8);
  a[3] = std::uint8_t(c1);
  a[4] = std::uint8_t(c2 >> 8);
  a[5] = std::uint8_t(c2);
  return a;
}

// Allows 3 percent of the second rate either way: against 115200 that is 3456, so 111744 to 118656
// match. A rate of 0, as from an unset divisor, matches nothing.
bool rates_match(std::uint32_t a, std::uint32_t b) {
  return a && b && std::fabs(double(a) - double(b)) <= 0.03 * double(b);
}

// A missing key returns the default without a range check. Negative numbers and fractions fail the
// unsigned test and throw.
std::uint32_t get_u32(const nlohmann::ordered_json& j, const char* key, std::uint32_t def, std::uint64_t max) {
  if (!j.contains(key)) return def;
  const auto& v = j[key];
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
    throw std::runtime_error(std::string("Camera Link camera: \"") + key + "\" must be an integer from 0 to " +
                             std::to_string(max));
  return std::uint32_t(v.get<std::uint64_t>());
}

// The limit of 63 bytes leaves room for the closing zero in the 64-byte fields that put_text
// fills.
std::string get_text(const nlohmann::ordered_json& j, const char* key, const std::string& def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_string() || j[key].get<std::string>().size() > 63)
    throw std::runtime_error(std::string("Camera Link camera: \"") + key + "\" must be a text of at most 63 bytes");
  return j[key].get<std::string>();
}

constexpr const char* kPatterns[] = {"ramp", "diagonal", "bars", "checker", "flat"};

}  // namespace

// The text is copied once, on first use, and the reference stays valid until the program ends. Its
// size also goes into the manifest, so read_mem and the manifest agree on the length.
const std::string& gencp_camera::xml() {
  static const std::string text(emu_cl_camera_xml);
  return text;
}

const char* gencp_camera::pattern_name(std::uint32_t index) { return index < 5 ? kPatterns[index] : "ramp"; }

std::uint32_t gencp_camera::pixel_format_code(const std::string& name) {
  if (name == "Mono8") return 0x01080001;
  if (name == "Mono10") return 0x01100003;
  if (name == "Mono12") return 0x01100005;
  if (name == "Mono16") return 0x01100007;
  return 0;
}

std::string gencp_camera::pixel_format_name(std::uint32_t code) {
  switch (code) {
    case 0x01080001: return "Mono8";
    case 0x01100003: return "Mono10";
    case 0x01100005: return "Mono12";
    case 0x01100007: return "Mono16";
    default: return "";
  }
}

// Checks the configuration, then fills the register memory from it. A bad value throws
// std::runtime_error before a camera exists; make_cl_cameras catches that and adds the card and
// link.
gencp_camera::gencp_camera(const camera_config& cfg) {
  const auto& p = *cfg.params;
  static const char* known[] = {
      "kind",      "link",       "links",        "speed",          "width",   "height",          "pixel_format",
      "fps",       "pattern",    "dma_channel",  "faults",         "comment", "vendor",          "model",
      "serial",    "version",    "tap_geometry", "pixel_clock_hz", "baud",    "bauds_supported", "response_time_ms",
      "width_max", "height_max", "free_run"};
  for (auto it = p.begin(); it != p.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) throw std::runtime_error("Camera Link camera: unknown key \"" + it.key() + "\"");
  }
  if (pixel_format_code(cfg.pixel_format) == 0)
    throw std::runtime_error("Camera Link camera: pixel format \"" + cfg.pixel_format +
                             "\" is not one of Mono8, Mono10, Mono12, Mono16");
  const std::string geom = get_text(p, "tap_geometry", "1X_1Y");
  const std::uint32_t geom_code = geometry_code(geom);
  if (geom_code == 0) throw std::runtime_error("Camera Link camera: unknown tap geometry \"" + geom + "\"");
  power_on_rate_ = get_u32(p, "baud", 115200, 921600);
  bool rate_ok = false;
  for (std::uint32_t r : kRates) rate_ok = rate_ok || r == power_on_rate_;
  if (!rate_ok) throw std::runtime_error("Camera Link camera: \"baud\" must be a Camera Link rate (9600 to 921600)");
  rate_ = power_on_rate_;
  supported_mask_ = 0xFF;
  if (p.contains("bauds_supported")) {
    if (!p["bauds_supported"].is_array())
      throw std::runtime_error("Camera Link camera: \"bauds_supported\" must be a list of rates");
    // A given list replaces the default of all eight rates, so the mask is rebuilt from zero.
    // [9600, 115200] gives 0x01 | 0x10 = 0x11.
    supported_mask_ = 0;
    for (const auto& v : p["bauds_supported"]) {
      bool found = false;
      for (int i = 0; i < 8; ++i)
        if (v.is_number_unsigned() && v.get<std::uint64_t>() == kRates[i]) {
          supported_mask_ |= 1u << i;
          found = true;
        }
      if (!found)
        throw std::runtime_error("Camera Link camera: \"bauds_supported\" holds a rate that is not a Camera Link rate");
    }
  }
  for (int i = 0; i < 8; ++i)
    if (kRates[i] == power_on_rate_) supported_mask_ |= 1u << i;  // it always speaks its power-on rate
  response_time_ms_ = get_u32(p, "response_time_ms", 20, 60000);
  // Without explicit maxima the configured size is also the largest one the host can set later.
  const std::uint32_t wmax = get_u32(p, "width_max", cfg.width, 65535);
  const std::uint32_t hmax = get_u32(p, "height_max", cfg.height, 65535);
  if (wmax < cfg.width || hmax < cfg.height)
    throw std::runtime_error("Camera Link camera: width_max/height_max below the image size");
  const std::uint32_t clock = get_u32(p, "pixel_clock_hz", 85000000, 86000000);
  if (clock < 10000000) throw std::runtime_error("Camera Link camera: \"pixel_clock_hz\" must lie from 10 to 86 MHz");
  if (p.contains("free_run")) {
    if (!p["free_run"].is_boolean()) throw std::runtime_error("Camera Link camera: \"free_run\" must be true or false");
    acquiring_ = p["free_run"].get<bool>();
  } else {
    acquiring_ = true;  // a Camera Link camera sends images from power-on
  }
  // A pattern name not in the table falls back to index 0, the ramp.
  std::uint32_t pattern = 0;
  while (pattern < 5 && cfg.pattern != kPatterns[pattern]) ++pattern;
  if (pattern == 5) pattern = 0;

  put32(0x0000, 0x00010002);  // GenCP 1.2
  put_text(0x0004, get_text(p, "vendor", "Emulated Vision"));
  put_text(0x0044, get_text(p, "model", "CL-Emu " + std::to_string(cfg.width)));
  put_text(0x0084, "CL-Emu");
  put_text(0x00C4, get_text(p, "version", "1.2.3"));
  put_text(0x0104, get_text(p, "serial", "CLE" + std::to_string(1000 + cfg.link)));
  put_text(0x0144, "");
  // Capability: user-defined name, SBRM, written length; no message channel.
  const std::uint64_t cap = (1ull << 0) | (1ull << 9) | (1ull << 11);
  // 64-bit values are stored as two registers with the high half at the lower address, which makes
  // all eight bytes big-endian. The manifest and SBRM addresses below follow the same scheme.
  put32(0x01C4, std::uint32_t(cap >> 32));
  put32(0x01C8, std::uint32_t(cap));
  put32(0x01CC, response_time_ms_);
  put32(0x01D0, 0);
  put32(0x01D4, std::uint32_t(CAM_MANIFEST));
  put32(0x01D8, 0);
  put32(0x01DC, std::uint32_t(CAM_SBRM));
  // Manifest: one plain XML file.
  put32(CAM_MANIFEST, 0);
  put32(CAM_MANIFEST + 4, 1);
  put32(CAM_MANIFEST + 8, 0x01000000);   // file version 1.0.0
  put32(CAM_MANIFEST + 12, 0x01010000);  // schema 1.1, file type 0 (XML)
  put32(CAM_MANIFEST + 16, 0);
  put32(CAM_MANIFEST + 20, std::uint32_t(CAM_XML));
  put32(CAM_MANIFEST + 24, 0);
  put32(CAM_MANIFEST + 28, std::uint32_t(xml().size()));
  // SBRM: supported and selected rates.
  put32(CAM_SBRM, supported_mask_);
  put32(CAM_SBRM + 4, 0);
  // Exactly one bit is set here, that of the current rate. on_port_closed and handle repeat this
  // step whenever rate_ changes, so the register and rate_ stay in step.
  for (int i = 0; i < 8; ++i)
    if (kRates[i] == rate_) put32(CAM_SBRM + 4, 1u << i);
  put32(CAM_WIDTH, cfg.width);
  put32(CAM_HEIGHT, cfg.height);
  put32(CAM_WIDTH_MAX, wmax);
  put32(CAM_HEIGHT_MAX, hmax);
  put32(CAM_PIXEL_FORMAT, pixel_format_code(cfg.pixel_format));
  put32(CAM_TAP_GEOMETRY, geom_code);
  float exposure = 10000.0f;
  std::uint32_t ebits = 0;
  // The register holds the bit pattern of the float, so it is copied and not converted; write_mem
  // reads it back the same way.
  std::memcpy(&ebits, &exposure, 4);
  put32(CAM_EXPOSURE, ebits);
  put32(CAM_TEST_PATTERN, pattern);
  put32(CAM_ACQ_STATUS, acquiring_ ? 1 : 0);
  put32(CAM_PIXEL_CLOCK, clock);

  // Fault settings. A count of 0 turns the matching fault off, since handle tests it before taking
  // the remainder.
  const auto& f = *cfg.faults;
  stray_every_ = get_u32(f, "stray_bytes_every", 0, 1000000);
  pending_every_ = get_u32(f, "pending_ack_every", 0, 1000000);
  pending_ms_ = get_u32(f, "pending_ms", 50, 2000);
  drop_every_ = get_u32(f, "drop_ack_every", 0, 1000000);
  if (f.contains("gencp_error")) {
    const auto& e = f["gencp_error"];
    if (!e.is_object()) throw std::runtime_error("Camera Link camera: \"gencp_error\" must be an object");
    error_address_ = get_u32(e, "address", 0, 0xFFFFFFFF);
    // A status of 0 switches the injected error off, because handle applies it only when
    // error_status_ is nonzero.
    error_status_ = std::uint16_t(get_u32(e, "status", 0x8001, 0xFFFF));
  }
}

// Stores the highest byte first, the order in which read_mem sends bytes: 0x00010002 becomes 00 01
// 00 02.
void gencp_camera::put32(std::uint64_t a, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) mem_[a + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Bytes that were not stored count as 0, as they do in read_mem for mapped addresses.
std::uint32_t gencp_camera::get32(std::uint64_t a) const {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    auto it = mem_.find(a + i);
    v = v << 8 | (it == mem_.end() ? 0 : it->second);
  }
  return v;
}

// Writes all 64 bytes, so the text ends in at least one zero and nothing of a longer earlier text
// remains.
void gencp_camera::put_text(std::uint64_t a, const std::string& s) {
  for (std::size_t i = 0; i < 64; ++i) mem_[a + i] = i < s.size() && i < 63 ? std::uint8_t(s[i]) : 0;
}

std::uint32_t gencp_camera::rate() const {
  std::lock_guard lk(mu_);
  return rate_;
}

// Takes everything under one lock, so the settings and the generation number belong together.
camera_state gencp_camera::state() const {
  std::lock_guard lk(mu_);
  return {get32(CAM_WIDTH),
          get32(CAM_HEIGHT),
          get32(CAM_PIXEL_FORMAT),
          get32(CAM_TAP_GEOMETRY),
          get32(CAM_TEST_PATTERN),
          get32(CAM_PIXEL_CLOCK),
          acquiring_,
          generation_};
}

// Returns to the power-on rate, dropping a half-received command, so that the next host to open
// the port can start at the rate it expects.
void gencp_camera::on_port_closed() {
  std::lock_guard lk(mu_);
  rate_ = power_on_rate_;
  rx_.clear();
  for (int i = 0; i < 8; ++i)
    if (kRates[i] == rate_) put32(CAM_SBRM + 4, 1u << i);
}

// Takes serial bytes in pieces of any size. Incomplete commands wait in rx_ for the next call, and
// several complete ones in a single call are handled in turn, their replies appended to out. The
// lock is held throughout, and handle, read_mem and write_mem rely on that.
void gencp_camera::on_host_bytes(const std::uint8_t* data, std::size_t n, std::uint32_t host_rate,
                                 std::vector<serial_bytes>& out) {
  std::lock_guard lk(mu_);
  if (!rates_match(host_rate, rate_)) {
    rx_.clear();  // framing errors: nothing the camera can read
    return;
  }
  rx_.insert(rx_.end(), data, data + n);
  for (;;) {
    // Skips to the next 01 00 preamble. The search stops one byte short of the end, so a trailing
    // 01 is kept in case its 00 comes with the next call.
    std::size_t start = 0;
    while (start + 1 < rx_.size() && !(rx_[start] == 0x01 && rx_[start + 1] == 0x00)) ++start;
    if (start) rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(start));
    if (rx_.size() < 16) return;
    // The data length stands at offset 12 of the header. A read command carries 12 bytes of data,
    // hence the total of 28 that handle expects.
    const std::size_t total = 16 + be16(rx_.data() + 12);
    if (rx_.size() < total) return;
    std::vector<std::uint8_t> cmd(rx_.begin(), rx_.begin() + std::ptrdiff_t(total));
    if (csum(cmd.data() + 6, 10) != be16(cmd.data() + 2) || csum(cmd.data() + 6, total - 6) != be16(cmd.data() + 4)) {
      rx_.erase(rx_.begin());  // not a command: resynchronise on the next preamble
      continue;
    }
    // Removed before handling; cmd is a copy, so the pointer passed to handle does not depend on
    // rx_.
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(total));
    handle(cmd.data(), total, out);
  }
}

// Carries out one checked command and then decides about the reply. The command takes effect
// first, so a write stands even if its acknowledge is not requested or is dropped.
void gencp_camera::handle(const std::uint8_t* c, std::size_t n, std::vector<serial_bytes>& out) {
  const std::uint16_t flags = be16(c + 8), id = be16(c + 10), req = be16(c + 14);
  ++commands_;
  std::uint16_t status = 0;
  std::vector<std::uint8_t> scd;
  bool switch_rate = false;
  std::uint32_t new_rate = 0;
  // The address fills bytes 16 to 23; a command too short to hold one counts as address 0.
  const std::uint64_t addr = n >= 24 ? be64(c + 16) : 0;
  if (id == 0x0800 && n == 28) {
    status = read_mem(addr, be16(c + 26), scd);
  } else if (id == 0x0802 && n >= 24) {
    status = write_mem(addr, c + 24, std::uint32_t(n - 24), switch_rate, new_rate);
    // The data of a write acknowledge is two zero bytes and the written length: 4 bytes give 00 00
    // 00 04.
    if (status == 0) scd = {0, 0, std::uint8_t((n - 24) >> 8), std::uint8_t(n - 24)};
  } else {
    status = ST_NOT_IMPLEMENTED;
  }
  // The injected error replaces the status after the access, so a write to this address has
  // already been carried out.
  if (error_status_ && addr == error_address_) {
    status = error_status_;
    scd.clear();
  }
  if (status != 0) scd.clear();
  if (!(flags & 0x4000)) return;  // no acknowledge requested
  // Counts all commands, also those that ask for no reply: with 3, the acknowledges of commands 3,
  // 6 and 9 are dropped. The two faults below count the remaining acknowledges instead.
  if (drop_every_ && commands_ % drop_every_ == 0) return;
  ++acks_;
  // The reply is tagged with the rate in force now, before any switch below. Its bytes are laid
  // out as stray bytes, pending acknowledge, final acknowledge.
  serial_bytes o{{}, rate_};
  if (stray_every_ && acks_ % stray_every_ == 0) o.bytes = {0x55, 0xAA, 0x7E};
  if (pending_every_ && acks_ % pending_every_ == 0) {
    // Announces a longer wait, with the time in the last two bytes: 50 ms is 00 32. It carries the
    // same request id as the final acknowledge.
    auto p = make_ack(0, 0x0805, req, {0, 0, std::uint8_t(pending_ms_ >> 8), std::uint8_t(pending_ms_)});
    o.bytes.insert(o.bytes.end(), p.begin(), p.end());
  }
  // An acknowledge id is the command id plus one: 0x0800 is answered by 0x0801.
  auto a = make_ack(status, std::uint16_t(id + 1), req, scd);
  o.bytes.insert(o.bytes.end(), a.begin(), a.end());
  out.push_back(std::move(o));
  // Reached only when an acknowledge was queued; the early returns above leave the rate unchanged.
  if (switch_rate) {
    rate_ = new_rate;  // after the acknowledge went out at the old rate
    for (int i = 0; i < 8; ++i)
      if (kRates[i] == rate_) put32(CAM_SBRM + 4, 1u << i);
  }
}

// Collects the bytes one at a time, so a read may run across neighbouring areas. The XML text
// comes first, then stored bytes, then zeros for mapped addresses that hold nothing. One unmapped
// byte fails the whole read and empties scd.
std::uint16_t gencp_camera::read_mem(std::uint64_t addr, std::uint32_t n, std::vector<std::uint8_t>& scd) {
  if (n > 1024) return ST_INVALID_PARAMETER;
  const std::string& x = xml();
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t a = addr + i;
    if (a >= CAM_XML && a < CAM_XML + x.size()) {
      scd.push_back(std::uint8_t(x[std::size_t(a - CAM_XML)]));
      continue;
    }
    auto it = mem_.find(a);
    if (it != mem_.end()) {
      scd.push_back(it->second);
      continue;
    }
    const bool mapped = a < 0x200 || (a >= CAM_MANIFEST && a < CAM_MANIFEST + 0x48) ||
                        (a >= CAM_SBRM && a < CAM_SBRM + 0x10) || (a >= CAM_FEATURES && a < CAM_FEATURES + 0x40);
    if (!mapped) {
      scd.clear();
      return ST_INVALID_ADDRESS;
    }
    scd.push_back(0);
  }
  return 0;
}

// The user-defined name accepts any length; other registers take exactly one aligned 32-bit word.
// A rate change is just reported through switch_rate and new_rate, because the reply must still
// leave at the old rate.
std::uint16_t gencp_camera::write_mem(std::uint64_t addr, const std::uint8_t* d, std::uint32_t n, bool& switch_rate,
                                      std::uint32_t& new_rate) {
  // The write must end within the 64 bytes, at 0x0184 at the latest: 4 bytes at 0x0180 fit, 8 do
  // not.
  if (addr >= 0x0144 && addr + n <= 0x0144 + 64) {
    for (std::uint32_t i = 0; i < n; ++i) mem_[addr + i] = d[i];
    return 0;
  }
  // An empty write succeeds at any address. It has to be caught here, before the length check
  // would reject it.
  if (n == 0) return 0;
  // Guards be32 below, which reads four bytes.
  if (n != 4 || addr % 4) {
    const bool known = addr < 0x200 || (addr >= CAM_SBRM && addr < CAM_SBRM + 0x10) ||
                       (addr >= CAM_FEATURES && addr < CAM_FEATURES + 0x40) ||
                       (addr >= CAM_MANIFEST && addr < CAM_MANIFEST + 0x48);
    return known ? ST_INVALID_PARAMETER : ST_INVALID_ADDRESS;
  }
  const std::uint32_t v = be32(d);
  switch (addr) {
    case CAM_SBRM + 4: {
      // Accepts a single supported bit. 0x18 fails because 0x18 & 0x17 leaves 0x10, which means
      // two bits were set.
      if (v == 0 || (v & (v - 1)) || !(v & supported_mask_)) return ST_INVALID_PARAMETER;
      for (int i = 0; i < 8; ++i)
        if (v == (1u << i)) new_rate = kRates[i];
      switch_rate = true;
      return 0;
    }
    case CAM_WIDTH:
    case CAM_HEIGHT:
      // Size, format and tap geometry are fixed while images are sent. As the camera acquires from
      // power-on by default, a host has to stop it first.
      if (acquiring_) return ST_ACCESS_DENIED;
      if (v == 0 || v > get32(addr == CAM_WIDTH ? CAM_WIDTH_MAX : CAM_HEIGHT_MAX)) return ST_INVALID_PARAMETER;
      put32(addr, v);
      // Marks an image setting as changed; state() hands the number out with the settings, so a
      // reader can tell when to rebuild what it derived from them.
      ++generation_;
      return 0;
    case CAM_PIXEL_FORMAT:
      if (acquiring_) return ST_ACCESS_DENIED;
      if (pixel_format_name(v).empty()) return ST_INVALID_PARAMETER;
      put32(addr, v);
      ++generation_;
      return 0;
    case CAM_TAP_GEOMETRY:
      if (acquiring_) return ST_ACCESS_DENIED;
      if (!geometry_known(v)) return ST_INVALID_PARAMETER;
      put32(addr, v);
      ++generation_;
      return 0;
    // Unlike the size and format, the pattern may change during acquisition.
    case CAM_TEST_PATTERN:
      if (v >= 5) return ST_INVALID_PARAMETER;
      put32(addr, v);
      ++generation_;
      return 0;
    case CAM_EXPOSURE: {
      float f = 0;
      std::memcpy(&f, &v, 4);
      // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
      if (!(f >= 10.0f && f <= 1e7f)) return ST_INVALID_PARAMETER;
      put32(addr, v);
      return 0;
    }
    // Starting twice is harmless. The flag and the status register change together, since state()
    // reports the flag and the host reads the register.
    case CAM_ACQ_START:
      if (v != 1) return ST_INVALID_PARAMETER;
      acquiring_ = true;
      put32(CAM_ACQ_STATUS, 1);
      return 0;
    case CAM_ACQ_STOP:
      if (v != 1) return ST_INVALID_PARAMETER;
      acquiring_ = false;
      put32(CAM_ACQ_STATUS, 0);
      return 0;
    default: {
      // A known address that takes no write answers write-protected, and one outside these areas
      // answers invalid address.
      const bool known = addr < 0x200 || (addr >= CAM_SBRM && addr < CAM_SBRM + 0x10) ||
                         (addr >= CAM_FEATURES && addr < CAM_FEATURES + 0x40) ||
                         (addr >= CAM_MANIFEST && addr < CAM_MANIFEST + 0x48);
      return known ? ST_WRITE_PROTECT : ST_INVALID_ADDRESS;
    }
  }
}

}  // namespace emu::cl
