// Pixel formats: the 29 unpacked formats whose line pitch the acquisition can compute, and the
// PFNC names of all 284 known values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zentrova {

struct pf_info {
  uint32_t fmt;
  uint32_t bytes_per_pixel;  // never 0
};

struct pf_name {
  uint32_t fmt;
  const char* name;
};

// The 29 rows, in table order.
std::span<const pf_info> pf_infos();
// Linear search; null when the format has no row.
const pf_info* find_pf_info(uint32_t fmt);
// Same, reusing `cached` when it already describes `fmt`.
const pf_info* find_pf_info(uint32_t fmt, const pf_info* cached);

std::span<const pf_name> pf_names();
// "InvalidPixelFormat" for 0, "UnknownPixelFormat" for a value without a name.
const char* pf_name_of(uint32_t fmt);
// 0 when the name is unknown.
uint32_t pf_value_of(std::string_view name);

}  // namespace zentrova
