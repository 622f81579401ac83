// The tools' one image writer: PNG (8- and 16-bit grey, 8-bit RGB) and binary PGM (8- and 16-bit
// grey), from lines at any stride, chosen by the file name's extension. Header-only so test programs can use it without
// the tools.
#pragma once

#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tools {

struct image_view {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;  // bytes from one line to the next; 0: lines packed
  int channels = 1;   // 1 grey, 3 RGB
  int bit_depth = 8;  // 8, or 16 for grey (samples little-endian in memory)
};

namespace detail {

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
  put_be32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Writes the bytes to `path`. A file (or no file yet) is written beside it and renamed into place,
// so a failed write (a full disk, a size limit) leaves neither a cut image nor a lost old one;
// anything else at the path (a FIFO, a terminal) is written directly.
inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status target = fs::status(fs::path(path), ec);
  const bool in_place = fs::exists(target) && !fs::is_regular_file(target);
  const std::string written = in_place ? path : path + ".part";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(written.c_str(), "wb"), &std::fclose);
    if (!out) {
      error = "cannot open " + written + " for writing: " + std::strerror(errno);
      return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size() && std::fflush(out.get()) == 0;
    int e = ok ? 0 : errno;
    if (std::fclose(out.release()) != 0 && ok) {
      ok = false;
      e = errno;
    }
    if (!ok) {
      if (!in_place) fs::remove(fs::path(written), ec);
      error = "cannot write " + path + ": " + std::strerror(e);
      return false;
    }
  }
  if (in_place) return true;
  fs::rename(fs::path(written), fs::path(path), ec);
  if (ec) {  // a system whose rename does not replace a file
    std::error_code removed;
    fs::remove(fs::path(path), removed);
    fs::rename(fs::path(written), fs::path(path), ec);
  }
  if (ec) {
    fs::remove(fs::path(written), ec);
    error = "cannot write " + path + ": it cannot be replaced";
    return false;
  }
  return true;
}

}  // namespace detail

enum class image_format {
  png,
  pgm
};

// The format a file name asks for: ".png" or no extension PNG, ".pgm" PGM (either case). False
// with the reason for another extension: a ".jpg" must not receive PNG bytes.
inline bool image_format_of(const std::string& path, std::string& error, image_format* format = nullptr) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  std::string extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size())
    for (char c : path.substr(dot + 1)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension.empty() || extension == "png") {
    if (format) *format = image_format::png;
    return true;
  }
  if (extension == "pgm") {
    if (format) *format = image_format::pgm;
    return true;
  }
  error = "." + extension + " files are not written (PNG and PGM are: name the file .png or .pgm)";
  return false;
}

// Writes the image to `path` in the format its extension asks for (image_format_of). False with
// the reason in `error`.
inline bool write_image(const std::string& path, const image_view& image, std::string& error) {
  image_format format = image_format::png;
  if (!image_format_of(path, error, &format)) return false;
  if (!image.data || image.width == 0 || image.height == 0) {
    error = "empty image";
    return false;
  }
  if (!((image.channels == 1 && (image.bit_depth == 8 || image.bit_depth == 16)) ||
        (image.channels == 3 && image.bit_depth == 8))) {
    error = "unsupported sample layout (8- or 16-bit grey, 8-bit RGB are written)";
    return false;
  }
  const bool pgm = format == image_format::pgm;
  if (pgm && image.channels != 1) {
    error = "PGM holds grey images only; save colour as PNG";
    return false;
  }
  const size_t sample_bytes = static_cast<size_t>(image.bit_depth / 8);
  const size_t row_bytes = static_cast<size_t>(image.width) * image.channels * sample_bytes;
  const size_t stride = image.stride >= row_bytes ? image.stride : row_bytes;
  // Samples of 16 bits are big-endian in both formats.
  auto put_row = [&](std::vector<uint8_t>& out, uint32_t y) {
    const uint8_t* row = image.data + static_cast<size_t>(y) * stride;
    if (sample_bytes == 1) {
      out.insert(out.end(), row, row + row_bytes);
      return;
    }
    for (size_t k = 0; k < row_bytes; k += 2) {
      out.push_back(row[k + 1]);
      out.push_back(row[k]);
    }
  };
  std::vector<uint8_t> file;
  if (pgm) {
    const std::string head = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n" +
                             (sample_bytes == 2 ? "65535" : "255") + "\n";
    file.assign(head.begin(), head.end());
    for (uint32_t y = 0; y < image.height; ++y) put_row(file, y);
  } else {
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
      raw.push_back(0);  // filter type 0
      put_row(raw, y);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
      error = "compression failed";
      return false;
    }
    packed.resize(packed_size);
    file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    detail::put_be32(header, image.width);
    detail::put_be32(header, image.height);
    header.push_back(static_cast<uint8_t>(image.bit_depth));
    header.push_back(image.channels == 3 ? 2 : 0);  // colour type: RGB or grey
    header.push_back(0);                            // deflate
    header.push_back(0);                            // adaptive filtering
    header.push_back(0);                            // no interlace
    detail::put_chunk(file, "IHDR", header);
    detail::put_chunk(file, "IDAT", packed);
    detail::put_chunk(file, "IEND", {});
  }
  return detail::write_file(path, file, error);
}

}  // namespace tools
