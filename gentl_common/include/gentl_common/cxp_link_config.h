// The names of a CoaXPress link configuration word: the connection count in the high 16 bits,
// the bit-rate code in the low 16 (0 the default, 1 automatic discovery).
#pragma once

#include <cstdint>

constexpr const char* cxp_link_config_name(uint32_t code) {
  constexpr const char* names[5][4] = {
      {"CXP1_X1", "CXP1_X2", "CXP1_X3", "CXP1_X4"},     {"CXP3_X1", "CXP3_X2", "CXP3_X3", "CXP3_X4"},
      {"CXP6_X1", "CXP6_X2", "CXP6_X3", "CXP6_X4"},     {"CXP10_X1", "CXP10_X2", "CXP10_X3", "CXP10_X4"},
      {"CXP12_X1", "CXP12_X2", "CXP12_X3", "CXP12_X4"},
  };
  constexpr uint32_t rates[5] = {0x28, 0x38, 0x48, 0x50, 0x58};
  if (code == 0) return "Default";
  if (code == 1) return "Auto";
  const uint32_t connections = code >> 16, rate = code & 0xFFFFu;
  if (connections < 1 || connections > 4) return "Unknown configuration";
  for (int i = 0; i < 5; ++i)
    if (rates[i] == rate) return names[i][connections - 1];
  return "Unknown configuration";
}
