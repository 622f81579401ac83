// UTF-8 <-> UTF-16: the one encoder and decoder of the system.
#include <string>

#include "text/text.hpp"

namespace txt {

namespace {

// Turns UTF-8 and UTF-16 into code points and back, one character at a time. decode_strict judges
// what is valid UTF-8: utf8_to_utf16 and utf8_fault stop where it fails, while decode_utf8 goes on
// with this replacement character and decides how many bytes it stands for. On the UTF-16 side
// next_utf16 joins pairs and hands on a lone surrogate as it is, which the strict callers refuse
// and encode_utf8 replaces. No state is kept but the position the caller holds.
constexpr char32_t k_replacement = 0xFFFD;

constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string hex_byte(unsigned char b) {
  const char* digits = "0123456789ABCDEF";
  return {'0', 'x', digits[b >> 4], digits[b & 0xF]};
}

std::string hex_unit(char16_t u) {
  const char* digits = "0123456789ABCDEF";
  return {'U', '+', digits[(u >> 12) & 0xF], digits[(u >> 8) & 0xF], digits[(u >> 4) & 0xF], digits[u & 0xF]};
}

// One code point at `pos`: false with `pos` unmoved when the bytes there are not a whole character.
bool decode_strict(std::string_view s, std::size_t& pos, char32_t& out) {
  // The read is unchecked, so callers keep `pos` below s.size(). The cast is needed because char
  // may be signed, and bytes from 0x80 up would then be negative and pass as ASCII.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    ++pos;
    return true;
  }
  const std::size_t len = utf8_sequence_length(b0);
  // Past the ASCII test, length 1 means a continuation byte or one from 0xF8 up; neither starts a
  // character.
  if (len == 1) return false;
  // The shift leaves just the value bits of the lead byte: for three bytes the mask is 0x0F, so E2
  // gives 2, and 80 8B then bring it to 0x200B.
  char32_t cp = b0 & (0x7F >> len);
  if (pos + len > s.size()) return false;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length: the smallest value that needs so many bytes. C0 AF decodes to 0x2F, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < k_min[len] || cp > 0x10FFFF || is_surrogate(cp)) return false;
  out = cp;
  pos += len;
  return true;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
    // give DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// One code point of UTF-16 at `i`, moving past it; a lone surrogate is returned as itself.
char32_t next_utf16(std::u16string_view s, std::size_t& i) {
  const char32_t c = s[i++];
  // `i` is already past `c`, so the size test guards the look ahead. A high surrogate without its
  // partner uses up one unit only, and the unit after it is read on its own.
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

}  // namespace

std::size_t encode_utf8(char32_t c, char* out) {
  // Replacing before a length is chosen sends U+FFFD through the three-byte branch, so `out` never
  // needs more than 4 bytes.
  if (c > 0x10FFFF || is_surrogate(c)) c = k_replacement;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

bool decode_utf8(std::string_view s, std::size_t& pos, char32_t& out) {
  if (pos >= s.size()) return false;
  if (decode_strict(s, pos, out)) return true;
  out = k_replacement;
  // A lead byte followed by fewer continuation bytes than it announces: one U+FFFD for them all.
  const std::size_t len = utf8_sequence_length(static_cast<unsigned char>(s[pos]));
  std::size_t i = 1;
  while (i < len && pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80) ++i;
  // `i` short of `len` means the sequence was cut off: E2 80 before "a" is skipped as one.
  // Otherwise one byte is skipped, and the continuation bytes left behind fail in turn, so ED A0
  // 80 gives three U+FFFD. The step is at least 1, so loops over this function end.
  pos += i < len ? i : 1;
  return true;
}

std::size_t utf8_fault(std::string_view s) {
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < s.size())
    if (!decode_strict(s, pos, c)) return pos;
  return std::string_view::npos;
}

std::size_t utf16_fault(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    // A joined pair is 0x10000 or more, so only a lone surrogate passes this test.
    if (is_surrogate(next_utf16(s, i))) return at;
  }
  return std::u16string_view::npos;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view s, std::string* error) {
  std::u16string out;
  // No character takes more UTF-16 units than UTF-8 bytes (4 bytes make 2 units), so this is
  // enough room.
  out.reserve(s.size());
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < s.size()) {
    if (!decode_strict(s, pos, c)) {
      // `error` may be null, and it is written only on failure.
      if (error)
        *error = "the text is not UTF-8 (byte " + hex_byte(static_cast<unsigned char>(s[pos])) + " at offset " +
                 std::to_string(pos) + ")";
      return std::nullopt;
    }
    append_utf16(out, c);
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s, std::string* error) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = next_utf16(s, i);
    if (is_surrogate(c)) {
      if (error)
        *error = "the text is not UTF-16 (a lone surrogate " + hex_unit(s[at]) + " at unit " + std::to_string(at) + ")";
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  char32_t c = 0;
  while (decode_utf8(s, pos, c)) append_utf16(out, c);
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_utf16(s, i));  // a lone surrogate: U+FFFD
  return out;
}

}  // namespace txt
