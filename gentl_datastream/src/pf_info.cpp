/*
 * Finds the row for a pixel format code in a constant table. Rows have static storage, so returned
 * pointers stay valid and can be kept.
 */
#include "gentl_datastream/pf_info.h"

#include <iterator>

namespace zentrova {

namespace {

constexpr pf_info k_pf_infos[] = {
    {0x02180015, 3}, {0x02180014, 3}, {0x02200016, 4}, {0x02200017, 4},                   // BGR8 RGB8 RGBa8 BGRa8
    {0x01080001, 1}, {0x01100003, 2}, {0x01100005, 2}, {0x01100025, 2}, {0x01100007, 2},  // Mono8..16
    {0x0108000B, 1}, {0x0110000F, 2}, {0x01100013, 2}, {0x0110010C, 2}, {0x01100031, 2},  // BayerBG
    {0x0108000A, 1}, {0x0110000E, 2}, {0x01100012, 2}, {0x0110010B, 2}, {0x01100030, 2},  // BayerGB
    {0x01080009, 1}, {0x0110000D, 2}, {0x01100011, 2}, {0x0110010A, 2}, {0x0110002F, 2},  // BayerRG
    {0x01080008, 1}, {0x0110000C, 2}, {0x01100010, 2}, {0x01100109, 2}, {0x0110002E, 2},  // BayerGR
};
// Adding or dropping a row stops the build until this count is changed too.
static_assert(std::size(k_pf_infos) == 29);

}  // namespace

std::span<const pf_info> pf_infos() { return k_pf_infos; }

// Scans from the top and gives null for a code without a row.
const pf_info* find_pf_info(uint32_t fmt) {
  for (const auto& row : k_pf_infos)
    if (row.fmt == fmt) return &row;
  return nullptr;
}

// Passing the previous result back skips the scan while the format stays the same.
const pf_info* find_pf_info(uint32_t fmt, const pf_info* cached) {
  return cached && cached->fmt == fmt ? cached : find_pf_info(fmt);
}

}  // namespace zentrova
