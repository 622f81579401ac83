// Register: raw bytes (Get and Set come from the register base); the text form is hexadecimal,
// byte by byte.
#include <cstring>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Shares configure_register with StringRegNode, so the text methods below need no settings of
// their own.
void RegisterNode::configure(const XmlElement& el, Loader& loader) { configure_register(el, loader); }

std::string RegisterNode::to_string(bool, bool ignore_cache) {
  static const char* digits = "0123456789abcdef";
  const auto& b = read_bytes(ignore_cache);
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t x : b) {
    // High half first: byte 0xA5 gives 'a' then '5', always in lower case.
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

// Accepts what to_string returns, plus an optional 0x prefix and upper case digits. "0x1F" is cut
// to "1F" and becomes the single byte 31; an empty text becomes zero bytes. The count is not
// compared with the register length here, but handed to write_bytes.
void RegisterNode::from_string(const std::string& text, bool) {
  std::string t = text;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.size() % 2)
    GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "': odd number of hexadecimal digits");
  std::vector<uint8_t> b(t.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) {
    // Digits are converted before write_bytes is called, so a bad character leaves the register
    // untouched.
    auto hex = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "': '" + text + "' is not hexadecimal");
    };
    b[i] = static_cast<uint8_t>(hex(t[2 * i]) * 16 + hex(t[2 * i + 1]));
  }
  write_bytes(b.data(), static_cast<int64_t>(b.size()));
}

}  // namespace genapi::detail
