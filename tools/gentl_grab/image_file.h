// Still images of 8-bit frames: PNG (zlib) or binary PGM.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace image_file {

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline void put_chunk(std::ofstream& f, const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> head;
  put_be32(head, static_cast<uint32_t>(data.size()));
  f.write(reinterpret_cast<const char*>(head.data()), 4);
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  f.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  std::vector<uint8_t> crc;
  put_be32(crc, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  f.write(reinterpret_cast<const char*>(crc.data()), 4);
}

// Writes 8-bit grey (1 byte per pixel) or RGB (3) lines.
inline bool save_image(const std::string& path, const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride,
                int channels) {
  const bool pgm = path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0;
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  if (pgm) {
    if (channels != 1) return false;
    f << "P5\n" << width << " " << height << "\n255\n";
    for (uint32_t y = 0; y < height; ++y)
      f.write(reinterpret_cast<const char*>(data + static_cast<size_t>(y) * stride), width);
    return static_cast<bool>(f);
  }
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  f.write(reinterpret_cast<const char*>(sig), 8);
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.push_back(8);
  ihdr.push_back(channels == 1 ? 0 : 2);
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  put_chunk(f, "IHDR", ihdr);
  const size_t line = static_cast<size_t>(width) * static_cast<size_t>(channels);
  std::vector<uint8_t> raw;
  raw.reserve((line + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    raw.insert(raw.end(), row, row + line);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packed_size);
  put_chunk(f, "IDAT", packed);
  put_chunk(f, "IEND", {});
  return static_cast<bool>(f);
}

}  // namespace image_file
