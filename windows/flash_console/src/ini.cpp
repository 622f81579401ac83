/*
 * Reads an INI file into a flat map from "section:key" to value, and turns value texts into
 * numbers and booleans. load takes the raw bytes, parse has them decoded to UTF-8, joins continued
 * lines and splits each entry into key and value. Section names and keys are lowered when stored
 * and again in get, so both sides must keep using the same function. The first fault ends the
 * parse with nullopt and, if the caller gave a string for it, a reason; a half-read file is not
 * returned.
 */
#include "flash_console/ini.hpp"

#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "text/text.hpp"

namespace flash_console {
namespace {

// The result is a view into the caller's text and lives no longer than that text. The casts are
// needed because isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string_view strip(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) { return txt::ascii_lower(s); }

// A value line: key, '=', then a double- or single-quoted text (taken up to its closing quote),
// or a bare text that ends at the first ';' or '#'. An empty key is malformed.
bool parse_key_line(std::string_view line, std::string& key, std::string& value) {
  // The first '=' splits the line, so "a=b=c" gives key a and value b=c.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  key = lower(strip(line.substr(0, eq)));
  if (key.empty()) return false;
  std::string_view rest = strip(line.substr(eq + 1));
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const char q = rest.front();
    const auto close = rest.find(q, 1);
    // Inside quotes ';' and '#' are plain text: "a;b" followed by a comment has its closing quote
    // at 4, so 3 characters, a;b, are taken. Without a closing quote the rest of the line is the
    // value.
    std::string_view inner = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    // Empty quotes fall through to the bare path, which cuts off a comment and then turns the bare
    // pair of quotes into an empty value.
    if (!inner.empty()) {
      value = std::string(inner);
      return true;
    }
  }
  rest = strip(rest.substr(0, rest.find_first_of(";#")));
  value = (rest == "\"\"" || rest == "''") ? std::string() : std::string(rest);
  return true;
}

// UTF-16 text after its byte order mark, as UTF-8; nullopt with the reason when it is not whole.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian, std::string* error) {
  const char* name = big_endian ? "UTF-16 (big-endian)" : "UTF-16 (little-endian)";
  if (bytes.size() % 2 != 0) {
    if (error) *error = std::string("the file is ") + name + " text that ends in half a character";
    return std::nullopt;
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The bytes 41 00 are the letter A in little-endian order: 0x00 << 8 | 0x41 is 0x0041.
    units[i] = static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  // Unit 0 lies at bytes 3 and 4 of the file, behind the two-byte mark, hence 2 * at + 3 in the
  // message.
  if (const size_t at = txt::utf16_fault(units); at != std::u16string::npos) {
    if (error)
      *error = std::string("the file is ") + name + " text with a broken character (an unpaired surrogate) at byte " +
               std::to_string(2 * at + 3);  // counted from 1, the mark included
    return std::nullopt;
  }
  // Unpaired surrogates were refused above, so the lossy conversion has none left to replace.
  return txt::utf16_to_utf8_lossy(units);
}

// The text of an INI file as UTF-8: UTF-8 (with or without its byte order mark) as it is, UTF-16
// with its byte order mark (what Notepad saves as "Unicode") converted. Anything else that is not
// text is refused with the encoding named.
std::optional<std::string> ini_text(std::string_view bytes, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = why + ": save it as UTF-8 or UTF-16";
    return std::nullopt;
  };
  // Must be tested before UTF-16, whose little-endian mark FF FE is also the start of this one.
  // The explicit length 4 keeps the NUL bytes in the literal.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return refuse("the file is UTF-32 (little-endian) text");
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return refuse("the file is UTF-32 (big-endian) text");
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false, error);
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true, error);
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
    return refuse("the file holds a NUL byte at byte " + std::to_string(nul + 1) +
                  " (UTF-16 without its byte order mark?), which is no INI text");
  return std::string(bytes);
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

std::optional<IniFile> IniFile::load(const std::filesystem::path& path, std::string* error) {
  // Binary mode, so that parse sees the byte order marks and line ends unaltered.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + utf8(path);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only in is tested: copying an empty file sets the fail bit on text, yet an empty file is a
  // valid INI file without entries.
  if (in.bad()) {
    if (error) *error = "cannot read " + utf8(path);
    return std::nullopt;
  }
  return parse(text.str(), error);
}

std::optional<IniFile> IniFile::parse(std::string_view bytes, std::string* error) {
  const auto decoded = ini_text(bytes, error);
  if (!decoded) return std::nullopt;
  // A view into decoded, which therefore has to stay alive through the whole loop.
  const std::string_view text = *decoded;
  IniFile ini;
  std::string section;
  std::string pending;  // a line continued with a trailing backslash
  int number = 0;
  // Editors on Windows put a UTF-8 byte order mark first; lines end in LF, CRLF or CR alone.
  size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < text.size()) {
    auto end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // CR LF is passed as one line end: in "a=1\r\nb=2" the CR is at 3 and the next line starts at
    // 5. At the end of the text the position goes one beyond it, which ends the loop.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
    std::string_view piece = strip(raw);
    if (!piece.empty() && piece.back() == '\\') {
      // The backslash goes and the next line is joined without its indentation: "key=ab\" and "
      // cd" give key=abcd. Comments are recognised only after joining, so a comment ending in a
      // backslash takes the next line with it.
      pending.append(piece.substr(0, piece.size() - 1));
      continue;
    }
    pending.append(piece);
    const std::string line = std::string(strip(pending));
    pending.clear();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(strip(std::string_view(line).substr(1, line.find(']') - 1)));
      continue;
    }
    std::string key, value;
    if (!parse_key_line(line, key, value)) {
      // number counts lines of the file, so for a continued entry it is the last of its lines.
      if (error) *error = "syntax error in line " + std::to_string(number) + ": " + line;
      return std::nullopt;
    }
    // A repeated key replaces the earlier value. Entries before the first section are stored under
    // ":key".
    ini.entries_[section + ":" + key] = std::move(value);
  }
  if (!pending.empty()) {
    if (error) *error = "the last line ends with a continuation";
    return std::nullopt;
  }
  return ini;
}

// The pointer leads into the map, so it must not outlive this IniFile.
const std::string* IniFile::get(std::string_view section_key) const {
  const auto it = entries_.find(lower(section_key));
  return it == entries_.end() ? nullptr : &it->second;
}

// Follows the C prefixes: "0x10" is 16, "010" is 8, and "08" is refused because 8 is no octal
// digit. A lone "0" stays decimal.
std::optional<int64_t> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Refuses an empty text as well as a bare "-" or "0x".
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    // Tested before the multiplication, so value never passes the int64_t maximum: after
    // 922337203685477580 a decimal 7 still fits and an 8 is refused.
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  const auto v = static_cast<int64_t>(value);
  // Cannot overflow, since v is at most the maximum; the most negative int64_t is therefore
  // refused as input.
  return negative ? -v : v;
}

// The first character alone decides: "yes" and "10" are true, "no" and "01" are false, while "on"
// and "off" give nullopt.
std::optional<bool> parse_boolean(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (text.front()) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y': return true;
    case '0':
    case 'F':
    case 'f':
    case 'N':
    case 'n': return false;
    default: return std::nullopt;
  }
}

}  // namespace flash_console
