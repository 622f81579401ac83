// Upgrade INI files: sections, "key = value" lines, comments and quotes, looked up as
// "section:key" without regard to case. Values are kept as text; numbers and booleans are
// judged when asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace flash_console {

class IniFile {
 public:
  // Reads and parses the file: UTF-8 (a byte order mark first or not) or UTF-16 with its byte
  // order mark, either byte order. A file that cannot be opened, is in another encoding (named
  // in the reason) or holds a line that is neither blank, comment, section nor key gives nullopt
  // and the reason in *error.
  static std::optional<IniFile> load(const std::filesystem::path& path, std::string* error = nullptr);
  static std::optional<IniFile> parse(std::string_view bytes, std::string* error = nullptr);

  // The value of "section:key" (any case), or nullptr.
  const std::string* get(std::string_view section_key) const;
  // Every key as "section:key" in lower case with its value.
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// A whole number with a base prefix: 0x/0X hexadecimal, a leading 0 octal, else decimal, with an
// optional leading '-'. Anything left over ("1M", "0x", "08") is not a number.
std::optional<int64_t> parse_number(std::string_view text);

// true for "1", "T", "t", "Y", "y" at the start, false for "0", "F", "f", "N", "n"; else nullopt.
std::optional<bool> parse_boolean(std::string_view text);

}  // namespace flash_console
