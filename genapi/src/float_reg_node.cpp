// FloatReg: an IEEE 754 single (4-byte) or double (8-byte) value in a register, in its endianness.
#include <cmath>
#include <cstring>
#include <limits>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void FloatRegNode::configure(const XmlElement& el, Loader& loader) {
  configure_register(el, loader);
  for (const auto& c : el.children()) {
    const Tag t = c.tag;
    if (t == Tag::Endianess)
      endianess_ = loader.endianess(c, *this);
    else if (t == Tag::Unit)
      unit_ = c.text;
    else if (t == Tag::Representation)
      representation_ = loader.representation(c, *this);
    else if (t == Tag::DisplayNotation) {
      // Any text other than the two named ones selects automatic notation.
      notation_ = c.text == "Fixed" ? fnFixed : c.text == "Scientific" ? fnScientific : fnAutomatic;
    } else if (t == Tag::DisplayPrecision)
      precision_ = loader.to_int(c, *this);
  }
}

namespace {
// Reverses the bytes when register and host order differ. On a little-endian host the big-endian
// bytes 3F 80 00 00 become 00 00 80 3F, which is 1.0 as a single.
void to_host(uint8_t* b, size_t n, EEndianess e) {
  bool host_little = true;
  {
    // The first byte in memory of a 16-bit 1 is 1 only on a little-endian host.
    uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    host_little = first == 1;
  }
  if ((e == LittleEndian) != host_little)
    for (size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
}
}  // namespace

// The number of bytes read decides between single and double. The bits are moved with memcpy,
// since reading the buffer through a float pointer would break aliasing rules. The verify argument
// has no effect on a register read.
double FloatRegNode::compute_float(bool, bool ignore_cache) {
  std::vector<uint8_t> b = read_bytes(ignore_cache);
  to_host(b.data(), b.size(), endianess_);
  if (b.size() == 4) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
  }
  if (b.size() == 8) {
    double d;
    std::memcpy(&d, b.data(), 8);
    return d;
  }
  GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': float registers are 4 or 8 bytes long");
}

// Same conversion as FloatNode: toward zero, clamped at the int64_t limits, NaN as 0.
int64_t FloatRegNode::compute_int(bool verify, bool ignore_cache) {
  return FormulaValue::of(get_float(verify, ignore_cache)).as_int();
}

double FloatRegNode::compute_float_max() {
  return length() == 4 ? static_cast<double>(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
}

// Negates the maximum because numeric_limits::min() is the smallest positive normal number, not
// the lowest value.
double FloatRegNode::compute_float_min() { return -float_max(); }

void FloatRegNode::set_float(double value, bool verify) {
  int64_t len = length();
  // A number a single cannot hold would reach the device as infinity: refused even unverified.
  bool beyond_single = len == 4 && std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max();
  // Infinity and NaN are not finite, so without verify they skip the check and are written as they
  // are.
  if (verify || beyond_single) check_float_range(name_, value, float_min(), float_max());
  std::vector<uint8_t> b(static_cast<size_t>(len));
  if (len == 4) {
    // Rounds to the nearest single, so a written 0.1 reads back as about 0.100000001.
    float f = static_cast<float>(value);
    std::memcpy(b.data(), &f, 4);
  } else if (len == 8) {
    std::memcpy(b.data(), &value, 8);
  } else {
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': float registers are 4 or 8 bytes long");
  }
  to_host(b.data(), b.size(), endianess_);  // the swap is its own inverse
  write_bytes(b.data(), len);
}

double FloatRegNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_float(Verify, IgnoreCache);
}

void FloatRegNode::SetValue(double value, bool Verify) {
  // As in FloatNode, one guard spans the access check, the register write and the device error
  // query.
  MapGuard g(map_);
  check_writable();
  set_float(value, Verify);
  check_device_error();
}

std::string FloatRegNode::to_string(bool verify, bool ignore_cache) {
  return format_float(get_float(verify, ignore_cache));
}

// The text is parsed completely before set_float runs, so text the parser throws on leaves the
// register unwritten.
void FloatRegNode::from_string(const std::string& text, bool verify) { set_float(parse_float_text(text), verify); }

}  // namespace genapi::detail
