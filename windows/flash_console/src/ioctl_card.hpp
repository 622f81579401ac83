// A card behind the drivers' control requests (the Camera Link driver's codes; the CoaXPress
// driver serves the same ones). Subclasses supply the request call of their handle.
#pragma once

#include <cstring>
#include <vector>

#include "flash_console/flash_core.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace flash_console {

// Packs each flash operation into a byte buffer and passes it to request(), the one call a
// subclass must supply. Write, read and ID-write requests share an 8-byte head, the offset and
// then the length; bytes to be written follow it. Read results land directly in the caller's
// buffer, and the outcome of request() is returned unchanged, with no retry or splitting here.
class IoctlCard : public Card {
 public:
  bool channel_info(std::array<uint8_t, kChannelInfoSize>& info) override {
    info.fill(0);
    return request(IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, info.data(), static_cast<uint32_t>(info.size()));
  }
  bool firmware_write(uint32_t offset, std::span<const uint8_t> data) override {
    std::vector<uint8_t> in(8 + data.size());
    put(in, offset, static_cast<uint32_t>(data.size()));
    std::memcpy(in.data() + 8, data.data(), data.size());
    return request(IOCTL_PCIE_FIRMWARE_WRITE, in.data(), static_cast<uint32_t>(in.size()), nullptr, 0);
  }
  bool firmware_read(uint32_t offset, std::span<uint8_t> data) override {
    std::vector<uint8_t> in(8);
    put(in, offset, static_cast<uint32_t>(data.size()));
    return request(IOCTL_PCIE_FIRMWARE_READ, in.data(), 8, data.data(), static_cast<uint32_t>(data.size()));
  }
  bool id_write(uint32_t offset, uint32_t word) override {
    std::vector<uint8_t> in(12);
    put(in, offset, 4);
    for (int i = 0; i < 4; ++i) in[8 + i] = static_cast<uint8_t>(word >> (8 * i));
    return request(IOCTL_PCIE_FLASH_ID_WRITE, in.data(), 12, nullptr, 0);
  }

 protected:
  virtual bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) = 0;

 private:
  // Both numbers go lowest byte first, whatever the host's byte order: offset 0x1234 becomes 34 12
  // 00 00. The buffer must already hold 8 bytes.
  static void put(std::vector<uint8_t>& in, uint32_t offset, uint32_t length) {
    for (int i = 0; i < 4; ++i) {
      in[i] = static_cast<uint8_t>(offset >> (8 * i));
      in[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
  }
};

}  // namespace flash_console
