// IntReg, MaskedIntReg and StructEntry: an integer in the register's bytes (endianness), or in a bit
// range of them (LSB/MSB or Bit), signed or unsigned. A masked write reads the register first and
// keeps the bits outside the range.
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Later elements overwrite earlier ones, so configure_struct_entry can apply the register first
// and the entry second. Endianess may follow LSB and MSB among the children, so their order is
// judged in finish.
void IntRegNode::configure_bits(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    switch (c.tag) {
      case Tag::Sign: sign_ = loader.sign(c, *this); break;
      case Tag::Endianess: endianess_ = loader.endianess(c, *this); break;
      case Tag::Unit: unit_ = c.text; break;
      case Tag::Representation: representation_ = loader.representation(c, *this); break;
      case Tag::LSB:
        lsb_ = loader.to_int(c, *this);
        has_bits_ = true;
        break;
      case Tag::MSB:
        msb_ = loader.to_int(c, *this);
        has_bits_ = true;
        break;
      case Tag::Bit:
        // A single bit is a range whose two ends coincide, and bit_width then answers 1 in either
        // byte order.
        lsb_ = msb_ = loader.to_int(c, *this);
        has_bits_ = true;
        break;
      default: break;
    }
  }
}

void IntRegNode::configure(const XmlElement& el, Loader& loader) {
  configure_register(el, loader);
  configure_bits(el, loader);
  if (masked_ && !has_bits_) loader.fail(*this, "masked register without Bit or LSB/MSB");
}

void IntRegNode::configure_struct_entry(const XmlElement& reg, const XmlElement& entry, Loader& loader) {
  configure_register(reg, loader);
  // The entry's own elements override the register's (access mode, caching, sign...).
  for (const auto& c : entry.children()) {
    if (c.tag == Tag::AccessMode)
      access_mode_ = loader.access_mode(c, *this);
    else if (c.tag == Tag::Cachable)
      caching_ = loader.caching_mode(c, *this);
  }
  configure_bits(reg, loader);
  configure_bits(entry, loader);
  if (!has_bits_) loader.fail(*this, "struct entry without Bit or LSB/MSB");
}

// Big-endian bit numbers count down from the most significant bit, so there LSB must carry the
// higher number; equal numbers are a one-bit range. A masked range that passes is at least 1 bit
// wide. Whether it fits the register is checked at each access.
void IntRegNode::finish(Loader& loader) {
  if (!masked_) return;
  if (endianess_ == LittleEndian ? msb_ < lsb_ : lsb_ < msb_)
    loader.fail(*this, endianess_ == LittleEndian ? "MSB below LSB in a little-endian register"
                                                  : "LSB below MSB in a big-endian register");
  if (lsb_ > 63 || msb_ > 63) loader.fail(*this, "bit number above 63");
}

// Little-endian LSB 4, MSB 7 and big-endian LSB 7, MSB 4 both give 4 bits; an unmasked register
// uses its whole length.
int IntRegNode::bit_width() {
  if (!masked_) return static_cast<int>(length() * 8);
  return static_cast<int>(endianess_ == LittleEndian ? msb_ - lsb_ + 1 : lsb_ - msb_ + 1);
}

int IntRegNode::bit_shift() {
  if (!masked_) return 0;
  if (endianess_ == LittleEndian) return static_cast<int>(lsb_);
  // Bit 0 is the top bit of a big-endian register, so the shift is counted back from the end: in 4
  // bytes, LSB 31 gives 0 and LSB 15 gives 16.
  return static_cast<int>(length() * 8 - 1 - lsb_);
}

namespace {
// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case.
uint64_t width_mask(int w) { return w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1; }

// Bytes 12 34 (hex) give 0x3412 little-endian and 0x1234 big-endian. With more than 8 bytes the
// first ones taken would be shifted out, so callers check the length.
uint64_t decode(const std::vector<uint8_t>& b, EEndianess e) {
  uint64_t raw = 0;
  size_t n = b.size();
  if (e == LittleEndian)
    for (size_t i = n; i-- > 0;) raw = (raw << 8) | b[i];
  else
    for (size_t i = 0; i < n; ++i) raw = (raw << 8) | b[i];
  return raw;
}

void encode(uint64_t raw, uint8_t* b, size_t n, EEndianess e) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = static_cast<uint8_t>(raw >> (8 * i));
    b[e == LittleEndian ? i : n - 1 - i] = byte;
  }
}
}  // namespace

int64_t IntRegNode::compute_int(bool, bool ignore_cache) {
  // decoded_ is reused only if it comes from this generation and the register's cache still
  // answers for such a read.
  if (decoded_generation_ == cache_generation() && cache_current(ignore_cache)) return decoded_;
  if (length() > 8)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': integer registers hold at most 8 bytes");
  const auto& bytes = read_bytes(ignore_cache);
  uint64_t raw = decode(bytes, endianess_);
  int w = bit_width();
  int s = bit_shift();
  // A big-endian LSB past the end makes the shift negative: 2 bytes with LSB 20 give 16 - 1 - 20 =
  // -5, and shifting by that is undefined.
  if (s < 0 || s + w > static_cast<int>(bytes.size() * 8))
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': bit range outside the register");
  uint64_t v = (raw >> s) & width_mask(w);
  // Sign extension: in a 4-bit range, binary 1010 is 10; its top bit is set, and filling the bits
  // above gives -6.
  if (sign_ == Signed && w < 64 && (v >> (w - 1)) & 1) v |= ~width_mask(w);
  decoded_ = static_cast<int64_t>(v);
  decoded_generation_ = cache_generation();
  return decoded_;
}

void IntRegNode::set_int(int64_t value, bool verify) {
  int64_t len = length();
  if (len > 8)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': integer registers hold at most 8 bytes");
  if (verify) check_int_range(name_, value, int_min(), int_max(), 1);
  int w = bit_width();
  int s = bit_shift();
  if (s < 0 || s + w > static_cast<int>(len * 8))
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': bit range outside the register");
  uint8_t bytes[8] = {};
  uint64_t raw = 0;
  // The neighbouring bits matter only when the range is narrower than the register; a full-width
  // write needs no read.
  if (masked_ && w < len * 8) raw = decode(read_bytes(false), endianess_);
  uint64_t mask = width_mask(w) << s;
  // With raw 0xAB, a 4-bit range at shift 4 and value 3, the mask is 0xF0 and the result 0x3B. The
  // mask also keeps an unverified value that is too wide out of the neighbouring bits.
  raw = (raw & ~mask) | ((static_cast<uint64_t>(value) << s) & mask);
  encode(raw, bytes, static_cast<size_t>(len), endianess_);
  write_bytes(bytes, len);
}

int64_t IntRegNode::compute_int_min() {
  int w = bit_width();
  int64_t m = sign_ == Unsigned ? 0 : w >= 64 ? INT64_MIN : -(int64_t(1) << (w - 1));
  return std::max(m, imposed_min_);
}

int64_t IntRegNode::compute_int_max() {
  int w = bit_width();
  // 12 bits reach 4095 unsigned and 2047 signed. An unsigned 64-bit range is capped at INT64_MAX,
  // the most an int64_t can carry.
  int64_t m = sign_ == Unsigned ? (w >= 63 ? INT64_MAX : (int64_t(1) << w) - 1)
                                : (w >= 64 ? INT64_MAX : (int64_t(1) << (w - 1)) - 1);
  return std::min(m, imposed_max_);
}

int64_t IntRegNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_int(Verify, IgnoreCache);
}

void IntRegNode::SetValue(int64_t value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_int(value, Verify);
  // Runs after the write, so an exception from here does not mean that nothing was written.
  check_device_error();
}

int64_t IntRegNode::GetMin() {
  MapGuard g(map_);
  return int_min();
}

int64_t IntRegNode::GetMax() {
  MapGuard g(map_);
  return int_max();
}

std::string IntRegNode::to_string(bool verify, bool ignore_cache) {
  return format_int(get_int(verify, ignore_cache), representation_);
}

void IntRegNode::from_string(const std::string& text, bool verify) {
  set_int(parse_int_text(text, representation_), verify);
}

}  // namespace genapi::detail
