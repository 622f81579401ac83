// The card's colour conversion (ISP): what it delivers from a Bayer camera.
#pragma once

#include <cstdint>

// The colour order the ISP writes (the device's IspOutputFormat); `none` for an order it does not
// know, where the camera's format stays.
enum class isp_colour_order {
  bgr,
  rgb,
  none
};

// The pixel format (PFNC) the ISP delivers when it converts a camera of `bits` bits per pixel:
// BGR8 or RGB8 for 8 bits, BGR16 or RGB16 for 9 to 16 bits; any other depth or order keeps
// `pixel_format`. Each line then takes three times the camera's bytes.
constexpr std::uint64_t isp_output_format(std::uint64_t pixel_format, std::uint32_t bits, isp_colour_order order) {
  const bool wide = bits > 8 && bits <= 16;
  if (order == isp_colour_order::bgr) {
    if (bits == 8) return 0x02180015;  // BGR8
    if (wide) return 0x0230004B;       // BGR16
  } else if (order == isp_colour_order::rgb) {
    if (bits == 8) return 0x02180014;  // RGB8
    if (wide) return 0x02300033;       // RGB16
  }
  return pixel_format;
}
