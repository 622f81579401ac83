// SHA-256 (FIPS 180-4), for the checksum file that may lie beside an image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class sha256 {
 public:
  sha256();
  void update(const void* data, std::size_t length);
  std::array<std::uint8_t, 32> finish();
  // Lower-case hexadecimal digest of `length` bytes.
  static std::string hex(const void* data, std::size_t length);

 private:
  void block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};
