// ASCII case folding: only A-Z and a-z change, whatever the process locale.
#include "text/text.hpp"

namespace txt {

namespace {

// Compares and converts text with ASCII letters folded through the header's one-character
// ascii_lower and ascii_upper. The equality, prefix and extension tests all end in one comparison,
// which checks the lengths first and then goes unit by unit; it is a template so that char and
// char16_t text share it. Nothing is kept between calls.
template <class C>
bool equal_folded(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

template <class C>
bool ends_folded(std::basic_string_view<C> name, std::basic_string_view<C> extension) {
  // The size test comes first because the subtraction is unsigned: "tif" against ".tif" would give
  // 3 - 4, wrap round and make substr throw.
  return name.size() >= extension.size() && equal_folded(name.substr(name.size() - extension.size()), extension);
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return equal_folded(a, b); }
bool iequals_ascii(std::u16string_view a, std::u16string_view b) { return equal_folded(a, b); }

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equal_folded(s.substr(0, prefix.size()), prefix);
}

bool has_extension_ci(std::string_view name, std::string_view extension) { return ends_folded(name, extension); }
bool has_extension_ci(std::u16string_view name, std::u16string_view extension) { return ends_folded(name, extension); }

}  // namespace txt
