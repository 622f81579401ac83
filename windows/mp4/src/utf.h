// UTF-8 <-> UTF-16 conversion of paths, independent of the process locale.
#pragma once
#include <string>
#include <string_view>

namespace zt_mp4 {

// False on malformed input (bad sequence, overlong form, surrogate code point, unpaired surrogate).
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

}  // namespace zt_mp4
