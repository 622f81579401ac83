// StringReg: the text up to the first NUL of the register; a write fills the whole register,
// padding with NUL bytes. A text longer than the register is refused.
#include <cstring>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void StringRegNode::configure(const XmlElement& el, Loader& loader) { configure_register(el, loader); }

std::string StringRegNode::get_string(bool ignore_cache) {
  const auto& b = read_bytes(ignore_cache);
  size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

void StringRegNode::set_string(const std::string& text, bool) {
  int64_t len = length();
  if (static_cast<int64_t>(text.size()) > len)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': a text of " + std::to_string(text.size()) +
                                          " characters does not fit into " + std::to_string(len) + " bytes");
  std::vector<uint8_t> b(static_cast<size_t>(len), 0);
  std::memcpy(b.data(), text.data(), text.size());
  write_bytes(b.data(), len);
}

gcstring StringRegNode::GetValue(bool, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_string(IgnoreCache);
}

void StringRegNode::SetValue(const gcstring& value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_string(value, Verify);
  check_device_error();
}

int64_t StringRegNode::GetMaxLength() {
  MapGuard g(map_);
  return length();
}

}  // namespace genapi::detail
