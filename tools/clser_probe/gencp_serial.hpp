// GenCP commands over a Camera Link serial line, as the probe and the serial
// library's tests send them: big-endian fields, ones'-complement checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gencp_serial {

inline uint16_t csum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t w = uint32_t(p[i]) << 8;
    if (i + 1 < n) w |= p[i + 1];
    s += w;
    s = (s & 0xFFFF) + (s >> 16);
  }
  return uint16_t(~s);
}

inline void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}

// A command with an acknowledge requested: id, request id, address, then `tail`.
inline std::vector<uint8_t> command(uint16_t id, uint16_t req, uint64_t address, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> c = {0x01, 0x00, 0, 0, 0, 0, 0, 0};
  put16(c, 0x4000);
  put16(c, id);
  put16(c, uint32_t(8 + tail.size()));
  put16(c, req);
  for (int s = 56; s >= 0; s -= 8) c.push_back(uint8_t(address >> s));
  c.insert(c.end(), tail.begin(), tail.end());
  const uint16_t c1 = csum(c.data() + 6, 10), c2 = csum(c.data() + 6, c.size() - 6);
  c[2] = uint8_t(c1 >> 8), c[3] = uint8_t(c1), c[4] = uint8_t(c2 >> 8), c[5] = uint8_t(c2);
  return c;
}

inline std::vector<uint8_t> read_mem(uint16_t req, uint64_t address, uint16_t length) {
  return command(0x0800, req, address, {0, 0, uint8_t(length >> 8), uint8_t(length)});
}

inline std::vector<uint8_t> write_mem(uint16_t req, uint64_t address, const std::vector<uint8_t>& data) {
  return command(0x0802, req, address, data);
}

}  // namespace gencp_serial
