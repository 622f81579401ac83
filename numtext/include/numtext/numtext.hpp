#pragma once
// Numbers in machine text (descriptions, files, command lines, GenApi strings, formulas), read and
// written in the "C" form whatever the process locale. Qt programs switch the process to the user's
// locale at start-up; strtod, atof, stod and printf's %f then expect and write "0,1", so a "0.1" is
// cut to 0 without a word. Everything here goes through std::from_chars / std::to_chars, which
// never look at the locale, and a text is a number only when all of it is.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace numtext {

enum class fault {
  none,
  not_a_number,  // a character that is not part of the number, or no digits at all
  out_of_range,  // a number, but too large (or too small) for the type asked for
  not_finite,    // inf or nan where only a finite number may stand
};

template <class T>
struct parsed {
  T value{};
  fault why = fault::not_a_number;
  explicit operator bool() const noexcept { return why == fault::none; }
};

// Why a text is no number, in words without the text: "not a number, the decimal separator is '.'".
// `kind` says what was wanted ("a number", "an integer", ...).
inline std::string reason(std::string_view text, fault why, std::string_view kind = "a number") {
  switch (why) {
    case fault::none: return {};
    case fault::out_of_range: return "out of range";
    case fault::not_finite: return "not a finite number";
    case fault::not_a_number: break;
  }
  // The slip people make most: a decimal comma where the machine form has a point.
  if (text.find(',') != std::string_view::npos && text.find_first_of("0123456789") != std::string_view::npos)
    return "not " + std::string(kind) + ", the decimal separator is '.'";
  return "not " + std::string(kind);
}

// The words of a refusal, naming the text: "'29,97' is not a number, the decimal separator is '.'".
inline std::string refusal(std::string_view text, fault why, std::string_view kind = "a number") {
  if (text.empty() && why == fault::not_a_number) return "an empty text is not " + std::string(kind);
  return "'" + std::string(text) + "' is " + reason(text, why, kind);
}

// Blanks (space, tab, CR, LF) around a text, which some readers allow.
inline std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A whole integer: an optional sign, then digits of `base`; base 16 also takes a "0x" or "0X" prefix.
// No blanks, no trailing characters. With `bit_pattern`, a hexadecimal text of a signed type gives the
// bits of the unsigned number of the same width ("0xFFFFFFFFFFFFFFFF" is -1 for int64_t).
template <std::integral T>
parsed<T> parse_integer(std::string_view text, int base = 10, bool bit_pattern = false) {
  parsed<T> out;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool negative = false;
  if (first != last && (*first == '-' || *first == '+')) negative = *first++ == '-';
  if (base == 16 && last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
  if (first == last || *first == '-' || *first == '+') return out;
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(first, last, magnitude, base);
  if (end != last) return out;
  if (ec == std::errc::result_out_of_range) {
    out.why = fault::out_of_range;
    return out;
  }
  if (ec != std::errc()) return out;
  using U = std::make_unsigned_t<T>;
  out.why = fault::out_of_range;
  if (negative) {
    if constexpr (std::is_signed_v<T>) {
      const auto limit = static_cast<unsigned long long>(std::numeric_limits<T>::max()) + 1;
      if (magnitude > limit) return out;
      out.value = static_cast<T>(U(0) - static_cast<U>(magnitude));
    } else {
      if (magnitude != 0) return out;
      out.value = 0;
    }
  } else if (bit_pattern && base == 16 && std::is_signed_v<T>) {
    if (magnitude > std::numeric_limits<U>::max()) return out;
    out.value = static_cast<T>(static_cast<U>(magnitude));
  } else {
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return out;
    out.value = static_cast<T>(magnitude);
  }
  out.why = fault::none;
  return out;
}

// Whether the text starts, after an optional sign, with "0x" or "0X".
inline bool hex_prefixed(std::string_view text) {
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.size() > sign + 1 && text[sign] == '0' && (text[sign + 1] == 'x' || text[sign + 1] == 'X');
}

// An integer shown in hexadecimal (GenApi's HexNumber, "0x1080001"), as typed back: "0x" text is
// hexadecimal, a decimal number means its decimal value ("10" is ten, so a value printed in decimal
// reads back as itself), and digits only hexadecimal has ("ff") are hexadecimal.
template <std::integral T>
parsed<T> parse_hex_shown(std::string_view text, bool bit_pattern = false) {
  if (!hex_prefixed(text))
    if (const auto v = parse_integer<T>(text, 10)) return v;
  return parse_integer<T>(text, 16, bit_pattern);
}

// How an integer shown in hexadecimal is written: "0x" and lower-case digits, its bits unsigned.
inline std::string hex_text(std::uint64_t v) {
  char buffer[2 + 16] = {'0', 'x'};
  const auto r = std::to_chars(buffer + 2, buffer + sizeof buffer, v, 16);
  return std::string(buffer, r.ptr);
}

struct real_rules {
  bool hexadecimal = false;  // "0x1.8p3" (C's hexadecimal floating form) as well
  bool non_finite = false;   // "inf", "infinity" and "nan" (any case) as well
  // A decimal number beyond the double's range reads as C's strtod reads it, as infinity (or 0
  // below the smallest): "1.797693134862316e+308", DBL_MAX written with 16 digits, is one.
  bool saturate = false;
};

namespace detail {
// Whether a decimal number from_chars found out of range is a large one rather than a tiny one:
// its significant digits before the point, less its zeros after it, plus its exponent.
inline bool above_one(std::string_view t) {
  long long power = 0;
  std::size_t i = 0;
  bool significant = false, point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.')
      point = true;
    else if (t[i] != '0')
      significant = true;
    if (t[i] == '.' || (!significant && !point)) continue;
    if (!point)
      ++power;
    else if (!significant)
      --power;
  }
  long long exponent = 0;
  if (i < t.size()) {
    std::string_view e = t.substr(i + 1);
    const bool negative = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    if (std::from_chars(e.data(), e.data() + e.size(), exponent).ec == std::errc::result_out_of_range) return !negative;
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}
}  // namespace detail

// A whole real number in the C form: an optional sign, digits with at most one '.', an optional
// exponent ("1.5e-3"). No blanks, no trailing characters; finite unless the rules allow otherwise.
inline parsed<double> parse_real(std::string_view text, real_rules rules = {}) {
  parsed<double> out;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool negative = false;
  if (first != last && (*first == '-' || *first == '+')) negative = *first++ == '-';
  if (first == last || *first == '-' || *first == '+') return out;
  auto format = std::chars_format::general;
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    if (!rules.hexadecimal) return out;
    format = std::chars_format::hex;
    first += 2;
    if (*first == '-' || *first == '+') return out;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, format);
  if (end != last) return out;
  if (ec == std::errc::result_out_of_range && rules.saturate && format == std::chars_format::general) {
    v = detail::above_one(std::string_view(first, last - first)) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec == std::errc::result_out_of_range) {
    out.why = fault::out_of_range;
    return out;
  } else if (ec != std::errc()) {
    return out;
  }
  if (!std::isfinite(v) && !rules.non_finite) {
    out.why = fault::not_finite;
    return out;
  }
  out.value = negative ? -v : v;
  out.why = fault::none;
  return out;
}

// The shortest C-form text that reads back as the same double, without an exponent between 1e-5
// and 1e16: 0.1 -> "0.1", 1500.5 -> "1500.5", 1000000 -> "1000000", 1e300 -> "1e+300".
inline std::string text_of(double v) {
  char buffer[64];
  const double magnitude = std::fabs(v);
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto r = plain ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed)
                       : std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// printf's "%.<decimals>f" in the C form: fixed(29.97, 2) is "29.97" in every locale.
inline std::string fixed(double v, int decimals) {
  char buffer[400];  // DBL_MAX has 309 digits before the point
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return text_of(v);
  return std::string(buffer, r.ptr);
}

}  // namespace numtext
