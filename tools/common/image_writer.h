// The tools' one image writer: PNG (8- and 16-bit grey, 8-bit RGB) and binary PGM (8- and 16-bit
// grey), from lines at any stride, chosen by the file name's extension. Header-only so test programs can use it without
// the tools (they link the file output, fileout/).
#pragma once

#include <zlib.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileout/fileout.hpp"
#include "text/text.hpp"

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

// Names are UTF-8 in the tools (the Windows tools take their arguments in UTF-16 and convert them):
// a path is built from the UTF-8 bytes, never through the system's narrow code page.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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

inline const char* kind_of(const std::filesystem::file_status& st) {
  namespace fs = std::filesystem;
  if (fs::is_directory(st)) return "a folder";
  if (fs::is_fifo(st)) return "a FIFO";
  if (fs::is_character_file(st) || fs::is_block_file(st)) return "a device node";
  if (fs::is_socket(st)) return "a socket";
  if (fs::is_symlink(st)) return "a symbolic link";
  return "not a file";
}

// The longest file name the folder of `path` takes (255 bytes where it cannot be asked).
inline size_t name_max(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
  return 255;
#else
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
#endif
}

inline void split_path(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.find_last_of("/\\");
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why `path` cannot take a saved file, in words ("" when it can): what is at the name (a
// read-only file, a symbolic link, a folder, a FIFO, a device), a name longer than the folder
// takes, or a folder that does not exist or takes no new files. `target` is what is there now.
inline std::string target_refusal(const std::string& path, std::filesystem::file_status& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  target = fs::symlink_status(utf8_path(path), ec);
  if (!ec && fs::exists(target)) {
    if (!fs::is_regular_file(target)) return path + " is " + kind_of(target) + ", not a regular file: not replaced";
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((target.permissions() & writable) == fs::perms::none) return path + " is read-only: not replaced";
#ifndef _WIN32
    if (::access(path.c_str(), W_OK) != 0)
      return path + " is not writable (" + std::strerror(errno) + "): not replaced";
#endif
    return {};
  }
  std::string folder, base;
  split_path(path, folder, base);
  if (base.size() > name_max(folder))
    return "the name is " + std::to_string(base.size()) + " bytes long, longer than the " +
           std::to_string(name_max(folder)) + " bytes a file name may have there";
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return "cannot open " + path + " for writing: " + ec.message();
  // The folder as the user named it, without the separator that ends it.
  const fs::path where =
      folder.empty() ? fs::path(".") : utf8_path(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
  const fs::file_status place = fs::status(where, ec);
  if (ec || !fs::exists(place)) return "the folder " + path_text(where) + " does not exist";
  if (!fs::is_directory(place)) return path_text(where) + " is not a folder";
#ifndef _WIN32
  if (::access(where.c_str(), W_OK | X_OK) != 0)
    return "the folder " + path_text(where) + " takes no new files (" + std::strerror(errno) + ")";
#endif
  return {};
}

// Writes the bytes as the whole new image at `path` through the one file output (fileout/): a
// failed write (a full disk, a size limit) leaves neither a cut image nor a lost old one. What is
// at the name is looked at first, so a refusal names it in the tools' words.
inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::filesystem::file_status target;
  error = target_refusal(path, target);
  if (!error.empty()) return false;
  fileout::options o;
  o.noun = "image";
  fileout::failure why;
  if (fileout::replace(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why, o))
    return true;
  error = why.words;
  return false;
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
    extension = txt::ascii_lower(path.substr(dot + 1));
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

// Why a save to `path` would be refused, known before anything is grabbed (what write_image checks
// first): "" when the name can take the image. write_image looks again when it writes.
inline std::string save_target_refusal(const std::string& path) {
  std::filesystem::file_status target;
  return detail::target_refusal(path, target);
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
