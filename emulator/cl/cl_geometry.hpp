// Camera Link tap geometries as the emulated camera sends its pixels and the
// emulated card places them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu::cl {

// Code of an SFNC geometry name without "Geometry_" (e.g. "2XE_1Y"): total taps,
// X regions, taps per region and extraction, Y regions, taps and extraction in
// 8/4/4/4/4/4/4 bits. 0 for a name that is not well formed.
std::uint32_t geometry_code(const std::string& name);
// The geometries the emulated camera offers (its DeviceTapGeometry entries).
bool geometry_known(std::uint32_t code);

struct x_layout {
  std::uint32_t regions = 1, taps = 1;
  std::vector<bool> reversed;  // per region
};
x_layout x_layout_of(std::uint32_t code);

// Pixel positions of a line in the order the taps carry them.
std::vector<std::uint32_t> x_order(const x_layout& l, std::uint32_t width);
// Line numbers of a frame in the order the Y taps carry them.
std::vector<std::uint32_t> y_order(std::uint32_t code, std::uint32_t height);

}  // namespace emu::cl
