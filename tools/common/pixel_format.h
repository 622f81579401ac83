// Names of the PFNC pixel formats the tools print and save.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

inline std::string pixel_format_name(uint64_t code) {
  switch (code) {
    case 0x01080001: return "Mono8";
    case 0x01100003: return "Mono10";
    case 0x01100005: return "Mono12";
    case 0x01100025: return "Mono14";
    case 0x01100007: return "Mono16";
    case 0x01080008: return "BayerGR8";
    case 0x01080009: return "BayerRG8";
    case 0x0108000A: return "BayerGB8";
    case 0x0108000B: return "BayerBG8";
    case 0x02180014: return "RGB8";
    case 0x02180015: return "BGR8";
    case 0x02200016: return "RGBa8";
    case 0x02200017: return "BGRa8";
    default: return "PixelFormat";
  }
}

// Bits per pixel of a PFNC code (bits 16..23).
inline unsigned pixel_bits(uint64_t code) { return static_cast<unsigned>(code >> 16 & 0xFF); }

}  // namespace tools
