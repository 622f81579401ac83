/*
 * Turns tap geometry names into packed codes, and codes into the order in which pixels and lines
 * travel over the taps. geometry_code runs parse_axis on each axis of a name and packs the
 * results; x_layout_of unpacks the X fields for x_order, while y_order reads the Y fields straight
 * from the code. No state is shared, so the only order is that of passing a code or layout on.
 */
#include "cl_geometry.hpp"

#include <cctype>

namespace emu::cl {

namespace {

// Splits text such as "2XE" into regions 2, taps 1 (none written) and extraction 1. M and R are
// accepted on the X axis alone.
bool parse_axis(const std::string& s, char axis, std::uint32_t& regions, std::uint32_t& taps, std::uint32_t& ext) {
  const std::size_t pos = s.find(axis);
  if (pos == 0 || pos == std::string::npos) return false;
  for (std::size_t i = 0; i < pos; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  regions = std::uint32_t(std::stoul(s.substr(0, pos)));
  std::string rest = s.substr(pos + 1);
  ext = 0;
  if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest.back()))) {
    const char e = rest.back();
    if (e == 'E')
      ext = 1;
    else if (e == 'M' && axis == 'X')
      ext = 2;
    else if (e == 'R' && axis == 'X')
      ext = 3;
    else
      return false;
    rest.pop_back();
  }
  for (char c : rest)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  taps = rest.empty() ? 1 : std::uint32_t(std::stoul(rest));
  return regions >= 1 && regions <= 15 && taps >= 1 && taps <= 15 && rest.size() <= 2;
}

const char* const kOffered[] = {"1X_1Y", "1X2_1Y", "2X_1Y",  "2XE_1Y",  "2XM_1Y",  "1X3_1Y",
                                "3X_1Y", "1X4_1Y", "4X_1Y",  "2X2_1Y",  "2X2E_1Y", "1X8_1Y",
                                "8X_1Y", "1X_1Y2", "1X_2YE", "1X2_1Y2", "2X_1Y2"};

}  // namespace

std::uint32_t geometry_code(const std::string& name) {
  const std::size_t us = name.find('_');
  if (name.size() > 12) return 0;
  std::uint32_t xr = 0, xt = 0, xe = 0, yr = 0, yt = 0, ye = 0;
  if (!parse_axis(name.substr(0, us), 'X', xr, xt, xe)) return 0;
  if (us != std::string::npos && !parse_axis(name.substr(us + 1), 'Y', yr, yt, ye)) return 0;
  // A name without a Y part counts X taps alone and leaves the Y fields 0. "2XE_1Y" has 2 taps in
  // total and packs to 0x02211110.
  const std::uint32_t total = xr * xt * (us == std::string::npos ? 1 : yr * yt);
  if (total > 255) return 0;
  return total << 24 | xr << 20 | xt << 16 | xe << 12 | yr << 8 | yt << 4 | ye;
}

bool geometry_known(std::uint32_t code) {
  for (const char* n : kOffered)
    if (geometry_code(n) == code) return true;
  return false;
}

x_layout x_layout_of(std::uint32_t code) {
  x_layout l;
  l.regions = (code >> 20) & 0xF;
  l.taps = (code >> 16) & 0xF;
  // Zero fields become 1 because x_order divides by both.
  if (l.regions == 0) l.regions = 1;
  if (l.taps == 0) l.taps = 1;
  const std::uint32_t ext = (code >> 12) & 0xF;
  for (std::uint32_t r = 0; r < l.regions; ++r)
    l.reversed.push_back(ext == 3 || (ext == 1 && (r & 1)) || (ext == 2 && !(r & 1)));
  return l;
}

std::vector<std::uint32_t> x_order(const x_layout& l, std::uint32_t width) {
  std::vector<std::uint32_t> out;
  out.reserve(width);
  // With 2XE and width 8, L is 4 and the second region runs backwards: 0, 7, 1, 6, 2, 5, 3, 4.
  const std::uint32_t L = width / l.regions;
  const std::uint32_t clocks = (L + l.taps - 1) / l.taps;
  for (std::uint32_t k = 0; k < clocks; ++k)
    for (std::uint32_t r = 0; r < l.regions; ++r)
      for (std::uint32_t t = 0; t < l.taps; ++t) {
        const std::uint32_t o = k * l.taps + t;
        if (o >= L) continue;
        const bool rev = r < l.reversed.size() && l.reversed[r];
        out.push_back(rev ? (r + 1) * L - 1 - o : r * L + o);
      }
  // Columns left over when the width is no multiple of the regions follow in plain order, so each
  // position appears once.
  for (std::uint32_t p = l.regions * L; p < width; ++p) out.push_back(p);
  return out;
}

std::vector<std::uint32_t> y_order(std::uint32_t code, std::uint32_t height) {
  std::vector<std::uint32_t> out;
  out.reserve(height);
  const std::uint32_t yr = (code >> 8) & 0xF, ye = code & 0xF;
  // Two Y regions with end extraction alternate from both edges inwards: height 5 gives 0, 4, 1,
  // 3, 2. Other codes run top to bottom.
  if (yr == 2 && ye == 1) {
    for (std::uint32_t k = 0; k < height / 2; ++k) {
      out.push_back(k);
      out.push_back(height - 1 - k);
    }
    if (height & 1) out.push_back(height / 2);
  } else {
    for (std::uint32_t y = 0; y < height; ++y) out.push_back(y);
  }
  return out;
}

}  // namespace emu::cl
