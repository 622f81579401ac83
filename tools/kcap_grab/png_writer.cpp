#include "png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kcap_grab {

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
  put_u32(out, static_cast<uint32_t>(body.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool write_png(const std::string& path, const image_view& image, std::string& error) {
  if (!image.data || image.width == 0 || image.height == 0) {
    error = "empty image";
    return false;
  }
  if (!((image.channels == 1 && (image.bit_depth == 8 || image.bit_depth == 16)) ||
        (image.channels == 3 && image.bit_depth == 8))) {
    error = "unsupported sample layout";
    return false;
  }
  const size_t sample_bytes = static_cast<size_t>(image.bit_depth / 8);
  const size_t row_bytes = static_cast<size_t>(image.width) * image.channels * sample_bytes;
  // Each row: filter type 0, then the samples (16-bit samples big-endian).
  std::vector<uint8_t> raw;
  raw.reserve((row_bytes + 1) * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const uint8_t* row = image.data + y * row_bytes;
    if (sample_bytes == 2) {
      for (size_t k = 0; k < row_bytes; k += 2) {
        raw.push_back(row[k + 1]);
        raw.push_back(row[k]);
      }
    } else {
      raw.insert(raw.end(), row, row + row_bytes);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
    error = "compression failed";
    return false;
  }
  packed.resize(packed_size);

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.push_back(static_cast<uint8_t>(image.bit_depth));
  header.push_back(image.channels == 3 ? 2 : 0);  // colour type: RGB or grey
  header.push_back(0);                             // deflate
  header.push_back(0);                             // adaptive filtering
  header.push_back(0);                             // no interlace
  put_chunk(file, "IHDR", header);
  put_chunk(file, "IDAT", packed);
  put_chunk(file, "IEND", {});

  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) {
    error = "cannot open " + path + " for writing";
    return false;
  }
  if (std::fwrite(file.data(), 1, file.size(), out.get()) != file.size() || std::fflush(out.get()) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kcap_grab
