// Out-of-line anchors of the plug-in interfaces, and the default burst split.
#include <cstring>

#include "emu/bus_device.hpp"
#include "emu/card.hpp"
#include "emu/frame_source.hpp"

namespace emu {

bus_device::~bus_device() = default;
frame_source::~frame_source() = default;
camera_model::~camera_model() = default;
bool camera_model::set_link_dropped(std::uint32_t, bool) { return false; }
card::~card() = default;

// One read() per element, in order; the address steps by one whatever the width, or stays fixed.
// Each value is stored lowest byte first: 0x11223344 at width 2 gives 44 33, the upper half
// dropped. Width must not exceed 4, the bytes of the value, and `data` must hold count * width
// bytes.
void bus_device::burst_read(std::uint32_t word_addr, bool incrementing, unsigned width, void* data,
                            std::uint32_t count) {
  auto* out = static_cast<unsigned char*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t v = read(incrementing ? word_addr + i : word_addr);
    for (unsigned b = 0; b < width; ++b) out[i * width + b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

void bus_device::burst_write(std::uint32_t word_addr, bool incrementing, unsigned width, const void* data,
                             std::uint32_t count) {
  const auto* in = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Bytes beyond the width stay zero: 44 33 at width 2 writes 0x3344.
    std::uint32_t v = 0;
    for (unsigned b = 0; b < width; ++b) v |= std::uint32_t(in[i * width + b]) << (8 * b);
    write(incrementing ? word_addr + i : word_addr, v);
  }
}

}  // namespace emu
