// Still images of 8-bit frames for gentl_grab's callers: the tools' one image writer
// (tools/common/image_writer.h).
#pragma once

#include <cstdint>
#include <string>

#include "../common/image_writer.h"

namespace image_file {

// Writes 8-bit grey (1 byte per pixel) or RGB (3) lines as PNG, or PGM for a ".pgm" path.
inline bool save_image(const std::string& path, const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride,
                       int channels) {
  std::string error;
  return tools::write_image(path, tools::image_view{data, width, height, stride, channels, 8}, error);
}

}  // namespace image_file
