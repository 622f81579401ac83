// Text of a code page on the console: the one place that converts a code page other than UTF-8.
#include <windows.h>

#include "text/text.hpp"

namespace txt {

std::string for_standard_output(std::string_view text, unsigned from) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode);
  if (text.empty() || from == CP_UTF8 || (console && GetConsoleOutputCP() != CP_UTF8)) return std::string(text);
  const int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::string(text);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide_to_utf8_lossy(wide);
}

}  // namespace txt
