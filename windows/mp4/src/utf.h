// UTF-8 <-> UTF-16 conversion of paths, independent of the process locale (the text library's).
#pragma once
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace zt_mp4 {

// False on malformed input (bad sequence, overlong form, surrogate code point, unpaired surrogate).
inline bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  auto converted = txt::utf8_to_utf16(in);
  out = converted ? std::move(*converted) : std::u16string();
  return converted.has_value();
}
inline bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  auto converted = txt::utf16_to_utf8(in);
  out = converted ? std::move(*converted) : std::string();
  return converted.has_value();
}

}  // namespace zt_mp4
