// Text in one home: ASCII case folding whatever the process locale, UTF-8 <-> UTF-16 conversion,
// and names compared and shown as a person reads them. Portable C++ (built natively and in the win
// lane); nothing here reads the locale.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace txt {

// --- ASCII case folding -----------------------------------------------------------------------
// Only A-Z and a-z change: extensions, hex digits, keywords and URL schemes mean the same in every
// locale (C's tolower leaves 'I' as 'I' under tr_TR.UTF-8). Bytes of other characters pass as they are.

template <class C>
concept character =
    std::same_as<C, char> || std::same_as<C, char16_t> || std::same_as<C, char32_t> || std::same_as<C, wchar_t>;

template <character C>
constexpr C ascii_lower(C c) {
  return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}
template <character C>
constexpr C ascii_upper(C c) {
  return c >= C('a') && c <= C('z') ? C(c - C('a') + C('A')) : c;
}

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool iequals_ascii(std::u16string_view a, std::u16string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
// Whether `name` ends in `extension` (with its dot, ".tif"), letters in either case.
bool has_extension_ci(std::string_view name, std::string_view extension);
bool has_extension_ci(std::u16string_view name, std::u16string_view extension);
// The value of a hexadecimal digit in either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = ascii_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// --- UTF-8 and UTF-16 ---------------------------------------------------------------------------

// The UTF-8 bytes of a code point (1 to 4 written at `out`); one that is no character (a surrogate,
// past U+10FFFF) is written as U+FFFD.
std::size_t encode_utf8(char32_t c, char* out);
void append_utf8(std::string& out, char32_t c);

// The bytes of a character that starts with `lead`: 2 to 4, or 1 for ASCII and a byte that starts none.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
}

// The next code point at `pos`, moving `pos` past it; false at the end. Bytes that are not UTF-8
// read as U+FFFD: a bad lead byte, an overlong form, a surrogate or a value past U+10FFFF one byte
// each; a sequence cut short one U+FFFD for the bytes that came.
bool decode_utf8(std::string_view s, std::size_t& pos, char32_t& out);

// The offset of the first byte that is not part of a whole UTF-8 character, or npos.
std::size_t utf8_fault(std::string_view s);

// The index of the first unit of a lone surrogate, or npos.
std::size_t utf16_fault(std::u16string_view s);

// Whole conversions: nullopt with the reason in words (what and where) when the input is not
// whole text: invalid UTF-8, a lone surrogate.
std::optional<std::u16string> utf8_to_utf16(std::string_view s, std::string* error = nullptr);
std::optional<std::string> utf16_to_utf8(std::u16string_view s, std::string* error = nullptr);
// As the Windows conversions do without flags: what is not text becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view s);
std::string utf16_to_utf8_lossy(std::u16string_view s);

#if defined(_WIN32)
// Windows' wide text is UTF-16 in wchar_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::u16string_view as_utf16(std::wstring_view w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}
inline std::wstring as_wide(std::u16string_view u) { return {u.begin(), u.end()}; }
inline std::optional<std::wstring> utf8_to_wide(std::string_view s, std::string* error = nullptr) {
  auto u = utf8_to_utf16(s, error);
  return u ? std::optional<std::wstring>(as_wide(*u)) : std::nullopt;
}
inline std::wstring utf8_to_wide_lossy(std::string_view s) { return as_wide(utf8_to_utf16_lossy(s)); }
inline std::optional<std::string> wide_to_utf8(std::wstring_view w, std::string* error = nullptr) {
  return utf16_to_utf8(as_utf16(w), error);
}
inline std::string wide_to_utf8_lossy(std::wstring_view w) { return utf16_to_utf8_lossy(as_utf16(w)); }
// Text in the code page `from` (936 for GBK) as standard output takes it: a console whose code page
// is not UTF-8 gets it as it is; a UTF-8 console, a pipe or a file gets UTF-8, as the other
// programs write.
std::string for_standard_output(std::string_view text, unsigned from);
#endif

// --- Names as a person reads them -------------------------------------------------------------

// Characters that draw nothing: zero-width space and joiners, word joiner, byte order mark, soft
// hyphen, direction marks and embeddings, variation selectors, tag characters.
bool is_invisible(char32_t c);
// Marks drawn onto the character before them (U+0300..U+036F and the other combining blocks).
bool is_combining(char32_t c);

// What a person reads in a name: invisible characters dropped, a letter followed by a combining
// mark composed as one character (NFC, for Latin-1 and the Latin letters of Turkish and central
// Europe), text that is not UTF-8 kept byte for byte. Two names with the same key look alike.
std::string reading_key(std::string_view name);
bool looks_alike(std::string_view a, std::string_view b);

// A name on one line with nothing hidden, in one escape form: a backslash as \\, an ASCII control
// character or a byte that is not UTF-8 as \xNN, a character that draws nothing (or a C1 control, a
// line or paragraph separator) as \u{XXXX}. Every other character as it is.
std::string visible(std::string_view name);
// As visible, and every character outside ASCII as \u{XXXX} too: "caf\u{E9}" beside "cafe\u{301}".
std::string visible_ascii(std::string_view name);
// Names for a list: each visible, and those that would still look alike (é composed and decomposed)
// with every character outside ASCII escaped, so no two entries read the same. The same order.
std::vector<std::string> shown_apart(const std::vector<std::string>& names);

}  // namespace txt
