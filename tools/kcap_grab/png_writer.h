// Minimal PNG writer (zlib): 8- and 16-bit grey, 8-bit RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kcap_grab {

struct image_view {
  const uint8_t* data = nullptr;  // rows without padding
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 1;   // 1 grey, 3 RGB
  int bit_depth = 8;  // 8, or 16 for grey (samples little-endian in memory)
};

// Writes the image; false with a reason in `error` when it cannot.
bool write_png(const std::string& path, const image_view& image, std::string& error);

}  // namespace kcap_grab
