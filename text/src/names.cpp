// Names compared and shown as a person reads them.
#include <algorithm>
#include <cstdint>
#include <map>

#include "text/text.hpp"

namespace txt {

namespace {

// A letter and the combining mark after it, as the one character they compose (NFC): Latin-1,
// and the Latin letters of Turkish and central Europe.
struct composition {
  char32_t base, mark, composed;
};
// The table is read by a linear scan, so the order of rows is free. A pair that is not listed
// keeps its two characters in reading_key, and so does not match its composed form.
constexpr composition k_compositions[] = {
    {'A', 0x300, 0xC0},  {'A', 0x301, 0xC1},  {'A', 0x302, 0xC2},  {'A', 0x303, 0xC3},  {'A', 0x308, 0xC4},
    {'A', 0x30A, 0xC5},  {'C', 0x327, 0xC7},  {'E', 0x300, 0xC8},  {'E', 0x301, 0xC9},  {'E', 0x302, 0xCA},
    {'E', 0x308, 0xCB},  {'I', 0x300, 0xCC},  {'I', 0x301, 0xCD},  {'I', 0x302, 0xCE},  {'I', 0x308, 0xCF},
    {'N', 0x303, 0xD1},  {'O', 0x300, 0xD2},  {'O', 0x301, 0xD3},  {'O', 0x302, 0xD4},  {'O', 0x303, 0xD5},
    {'O', 0x308, 0xD6},  {'U', 0x300, 0xD9},  {'U', 0x301, 0xDA},  {'U', 0x302, 0xDB},  {'U', 0x308, 0xDC},
    {'Y', 0x301, 0xDD},  {'a', 0x300, 0xE0},  {'a', 0x301, 0xE1},  {'a', 0x302, 0xE2},  {'a', 0x303, 0xE3},
    {'a', 0x308, 0xE4},  {'a', 0x30A, 0xE5},  {'c', 0x327, 0xE7},  {'e', 0x300, 0xE8},  {'e', 0x301, 0xE9},
    {'e', 0x302, 0xEA},  {'e', 0x308, 0xEB},  {'i', 0x300, 0xEC},  {'i', 0x301, 0xED},  {'i', 0x302, 0xEE},
    {'i', 0x308, 0xEF},  {'n', 0x303, 0xF1},  {'o', 0x300, 0xF2},  {'o', 0x301, 0xF3},  {'o', 0x302, 0xF4},
    {'o', 0x303, 0xF5},  {'o', 0x308, 0xF6},  {'u', 0x300, 0xF9},  {'u', 0x301, 0xFA},  {'u', 0x302, 0xFB},
    {'u', 0x308, 0xFC},  {'y', 0x301, 0xFD},  {'y', 0x308, 0xFF},  {'C', 0x30C, 0x10C}, {'c', 0x30C, 0x10D},
    {'G', 0x306, 0x11E}, {'g', 0x306, 0x11F}, {'I', 0x307, 0x130}, {'S', 0x327, 0x15E}, {'s', 0x327, 0x15F},
    {'S', 0x30C, 0x160}, {'s', 0x30C, 0x161}, {'Z', 0x30C, 0x17D}, {'z', 0x30C, 0x17E},
};

// 0 stands for "no such pair"; no row composes to 0, so the caller can use the result as a
// condition.
char32_t composed(char32_t base, char32_t mark) {
  for (const composition& c : k_compositions)
    if (c.base == base && c.mark == mark) return c.composed;
  return 0;
}

// A character shown as \u{XXXX}: one that draws nothing, a C1 control, a line or paragraph separator.
bool escaped(char32_t c) { return is_invisible(c) || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029; }

// Digits come lowest first and each is put in front of the last. The body runs before the test, so
// a value of 0 still gives a digit, and min_digits pads with zeros: 0x0A with 2 becomes 0A.
void append_escape(std::string& out, const char* prefix, std::uint32_t value, int min_digits) {
  const char* digits = "0123456789ABCDEF";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0 || static_cast<int>(hex.size()) < min_digits);
  out += prefix;
  out += hex;
}

std::string shown(std::string_view name, bool ascii_only) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t at = pos;
    char32_t c = 0;
    decode_utf8(name, pos, c);
    // The decoder gives U+FFFD both for bad bytes and for a real U+FFFD, so the source bytes
    // decide: only EF BF BD is the character itself.
    if (c == 0xFFFD && name.substr(at, pos - at) != "\xEF\xBF\xBD") {
      // Bytes that are not UTF-8, each as itself.
      for (std::size_t i = at; i < pos; ++i) append_escape(out, "\\x", static_cast<unsigned char>(name[i]), 2);
    } else if (c == '\\') {
      // Doubling the backslash keeps a name that holds the text \x0A distinct from one that holds
      // a line break.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, "\\x", c, 2);
    } else if (escaped(c) || (ascii_only && c >= 0x80)) {
      append_escape(out, "\\u{", c, 1);
      out += '}';
    } else {
      out.append(name.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace

bool is_invisible(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// U+034F lies inside the first block but counts as invisible instead.
bool is_combining(char32_t c) {
  return (c >= 0x300 && c <= 0x36F && c != 0x34F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

std::string reading_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  char32_t last = 0;  // the last character written, when it may take a mark
  std::size_t last_at = 0;
  while (pos < name.size()) {
    const std::size_t at = pos;
    char32_t c = 0;
    decode_utf8(name, pos, c);
    if (c == 0xFFFD && name.substr(at, pos - at) != "\xEF\xBF\xBD") {
      out.append(name.substr(at, pos - at));
      // Without this reset, a mark after the bad bytes would be composed with the letter before
      // them, and the resize below would cut those bytes away.
      last = 0;
      continue;
    }
    // `last` is left alone, so a letter, U+200B and then U+0301 still compose: what draws nothing
    // does not part a letter from its mark.
    if (is_invisible(c)) continue;
    if (is_combining(c) && last != 0) {
      if (const char32_t both = composed(last, c)) {
        // last_at is where the base letter starts in `out`. For "cafe" and U+0301 it is 3: the e
        // is cut off and the two bytes of U+00E9 take its place.
        out.resize(last_at);
        append_utf8(out, both);
        last = 0;  // a second mark stays a mark
        continue;
      }
    }
    // A mark that did not compose lands here too and becomes `last`. No row of the table has a
    // mark as its base, so a mark after it is simply appended.
    last_at = out.size();
    last = c;
    append_utf8(out, c);
  }
  return out;
}

bool looks_alike(std::string_view a, std::string_view b) { return reading_key(a) == reading_key(b); }

std::string visible(std::string_view name) { return shown(name, false); }
std::string visible_ascii(std::string_view name) { return shown(name, true); }

std::vector<std::string> shown_apart(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  std::map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.push_back(visible(names[i]));
    by_key[reading_key(out.back())].push_back(i);
  }
  for (const auto& entry : by_key) {
    const std::vector<std::size_t>& members = entry.second;  // a lambda below takes it (clang 14)
    if (members.size() < 2) continue;
    // Exact repeats of one name share a key as well, but escaping could not tell them apart, so
    // they stay readable.
    const bool differ =
        std::any_of(members.begin(), members.end(), [&](std::size_t i) { return names[i] != names[members.front()]; });
    // Each member is rewritten, from names[i] and not from out[i], whose backslashes are already
    // doubled and would be doubled again.
    if (differ)
      for (std::size_t i : members) out[i] = visible_ascii(names[i]);
  }
  return out;
}

}  // namespace txt
