// The emulated driver's test interface, reached from a file that includes no
// windows.h (the driver layer's own Win32-shaped types clash with it).
#pragma once

#include <cstdint>
#include <vector>

namespace clw_test {

struct request {
  std::uint32_t code;
  std::uint32_t input_length, output_length;
  std::int32_t status;
};

void emu_reset();
void emu_clear_logs();
std::vector<request> emu_requests();
// Drops or restores Camera Link link `link` of the n-th card.
bool emu_drop_link(std::uint32_t instance, std::uint32_t link, bool dropped);

}  // namespace clw_test
