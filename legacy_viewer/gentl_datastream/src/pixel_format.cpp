/*
 * Accepts a pixel format as a name or a number: text that parses whole as a number is looked up in
 * one constant table, and other text passes through untouched. The same table is handed out as a
 * view of static storage.
 */
#include "pixel_format.h"

#include <array>
#include <charconv>

namespace zentrova {

namespace {

// The count must equal the rows: a spare entry would hold a null name and value 0, and the text
// "0" would then build a string from null.
constexpr std::array<pixel_format, 34> k_formats{{
    {"Mono8", 0x01080001},     {"Mono10", 0x01100003},    {"Mono12", 0x01100005},    {"Mono14", 0x01100025},
    {"Mono16", 0x01100007},    {"BayerGR8", 0x01080008},  {"BayerRG8", 0x01080009},  {"BayerGB8", 0x0108000A},
    {"BayerBG8", 0x0108000B},  {"BayerGR10", 0x0110000C}, {"BayerRG10", 0x0110000D}, {"BayerGB10", 0x0110000E},
    {"BayerBG10", 0x0110000F}, {"BayerGR12", 0x01100010}, {"BayerRG12", 0x01100011}, {"BayerGB12", 0x01100012},
    {"BayerBG12", 0x01100013}, {"BayerGR14", 0x01100109}, {"BayerRG14", 0x0110010A}, {"BayerGB14", 0x0110010B},
    {"BayerBG14", 0x0110010C}, {"BayerGR16", 0x0110002E}, {"BayerRG16", 0x0110002F}, {"BayerGB16", 0x01100030},
    {"BayerBG16", 0x01100031}, {"RGB8", 0x02180014},      {"BGR8", 0x02180015},      {"RGBa8", 0x02200016},
    {"BGRa8", 0x02200017},     {"YUV422_8", 0x02100032},  {"BGR10", 0x02300019},     {"BGR12", 0x0230001B},
    {"BGR14", 0x0230004A},     {"BGR16", 0x0230004B},
}};

// A whole text as an unsigned number, decimal or with a 0x prefix.
bool parse_number(const std::string& text, uint32_t* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  int base = 10;
  // from_chars takes no 0x prefix, so it is skipped here; a bare "0x" stays decimal and fails at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  if (first == last) return false;
  const auto [end, ec] = std::from_chars(first, last, *value, base);
  // Trailing text or a value over 32 bits fails, so "12abc" is treated as a name.
  return ec == std::errc() && end == last;
}

}  // namespace

std::span<const pixel_format> pixel_formats() { return k_formats; }

std::string pixel_format_name(const std::string& text) {
  uint32_t value = 0;
  if (!parse_number(text, &value)) return text;
  for (const pixel_format& f : k_formats)
    if (f.value == value) return f.name;
  return text;
}

}  // namespace zentrova
