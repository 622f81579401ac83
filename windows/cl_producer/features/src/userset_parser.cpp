// The user-set text: one entry at a time, and the chunked reading of a whole file.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_features/userset.hpp"

namespace clwin {

namespace {

// Longest name or text value accepted, in bytes. A terminating zero is stored after it, so the
// entry's name and text arrays need room for 256.
constexpr std::size_t kMaxText = 255;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Returns the bytes consumed through the closing comma or brace, 0 when the text ends before the
// entry does, or -1 when it is malformed. The entry is written after all tests have passed, so 0
// and -1 leave it untouched. For "Width": 640, the return is 13 and the value the integer 640.
std::ptrdiff_t userset_parse_entry(const char* text, std::size_t left, userset_entry* entry) {
  std::size_t at = 0;
  // The name: whatever stands before the first quote is skipped.
  while (at < left && text[at] != '"') ++at;
  if (at >= left) return 0;
  const std::size_t name_begin = ++at;
  while (at < left && text[at] != '"') {
    // The 256th character is refused here; 255 followed by the closing quote still pass.
    if (at - name_begin >= kMaxText) return -1;
    ++at;
  }
  if (at >= left) return 0;
  const std::size_t name_length = at - name_begin;
  ++at;
  while (at < left && is_blank(text[at])) ++at;
  if (at >= left) return 0;
  if (text[at] != ':') return -1;
  ++at;
  bool negative = false;
  // The sign is taken apart from the digits, with blanks allowed on either side, so - 5 is read as
  // -5. Before a quoted text it has no effect.
  while (at < left && (is_blank(text[at]) || text[at] == '-')) {
    if (text[at] == '-') negative = true;
    ++at;
  }
  if (at >= left) return 0;

  std::int32_t type = 0;
  std::size_t value_begin = 0;
  std::size_t value_length = 0;
  if (text[at] == '"') {
    value_begin = ++at;
    while (at < left && text[at] != '"') {
      if (at - value_begin >= kMaxText) return -1;
      ++at;
    }
    if (at >= left) return 0;
    value_length = at - value_begin;
    ++at;
    type = kEntryText;
  } else if (is_digit(text[at])) {
    value_begin = at;
    bool point = false;
    while (at < left && !is_blank(text[at]) && text[at] != ',' && text[at] != '}') {
      if (text[at] == '.' && !point) {
        point = true;
      } else if (!is_digit(text[at])) {
        return -1;
      }
      ++at;
    }
    // A number that reaches the end of the window may go on in the next read, as 64 of 640, so it
    // counts as incomplete.
    if (at >= left) return 0;
    value_length = at - value_begin;
    type = point ? kEntryFloat : kEntryInteger;
  } else {
    return -1;
  }
  while (at < left && is_space(text[at])) ++at;
  if (at >= left) return 0;
  if (text[at] != ',' && text[at] != '}') return -1;
  ++at;

  std::memcpy(entry->name, text + name_begin, name_length);
  entry->name[name_length] = '\0';
  entry->type = type;
  entry->result = 0;
  const char* value = text + value_begin;
  if (type == kEntryText) {
    std::memcpy(entry->value.text, value, value_length);
    entry->value.text[value_length] = '\0';
  } else if (type == kEntryFloat) {
    double d = 0;
    std::from_chars(value, value + value_length, d);  // digits with one point: always a number
    entry->value.f = negative ? -d : d;
  } else {
    // Digits only; a number past 64 bits saturates, as the C conversion does.
    const std::string digits(value, value_length);
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    entry->value.i = negative ? -v : v;
  }
  return static_cast<std::ptrdiff_t>(at);
}

// Keeps the unparsed text in a window and refills it when an entry is cut off. On failure count
// stays 0, though entries already parsed have been stored and passed to the sink. Reaching
// max_entries ends the parse with success.
gc_error userset_parse_stream(userset_source& source, userset_entry* entries, std::size_t max_entries,
                              userset_sink* sink, std::size_t* count) {
  *count = 0;
  char buffer[kUsersetReadSize];
  std::size_t have = source.read(buffer, sizeof buffer);
  // A short read is the sole sign of the end, so the source must fill the buffer whenever more
  // text is left.
  bool at_end = have < sizeof buffer;
  std::size_t pos = 0;

  userset_entry header{};
  const std::ptrdiff_t used = userset_parse_entry(buffer, have, &header);
  if (used <= 0 || std::strcmp(header.name, "saver") != 0 || header.type != kEntryText ||
      (std::strcmp(header.value.text, "vantix_1_0") != 0 && std::strcmp(header.value.text, "zentrova_1_0") != 0))
    return ZT_ERR_NOT_CARD_FILE;
  pos = static_cast<std::size_t>(used);

  std::size_t n = 0;
  while (n < max_entries) {
    const std::ptrdiff_t r = userset_parse_entry(buffer + pos, have - pos, &entries[n]);
    if (r < 0) return ZT_ERR_NOT_CARD_FILE;
    if (r > 0) {
      pos += static_cast<std::size_t>(r);
      if (sink) sink->on_entry(n, entries[n]);
      ++n;
      continue;
    }
    // An incomplete tail at the end of the text is dropped and the parse succeeds; this is also
    // the normal exit after the last entry.
    if (at_end) break;
    const std::size_t rest = have - pos;
    // A full window without one complete entry (a long run of blanks or
    // junk): no read could ever complete it.
    if (rest == sizeof buffer) return ZT_ERR_NOT_CARD_FILE;
    std::memmove(buffer, buffer + pos, rest);
    const std::size_t want = sizeof buffer - rest;
    const std::size_t got = source.read(buffer + rest, want);
    at_end = got < want;
    have = rest + got;
    pos = 0;
  }
  *count = n;
  return GC_ERR_SUCCESS;
}

}  // namespace clwin
