// The emulated driver's register log and reset, reached from a file that
// includes no windows.h (the driver layer's own Win32-shaped types clash with it).
#pragma once

#include <cstdint>
#include <vector>

namespace clw_test {

struct register_write {
  std::uint32_t word, value;
};
void log_register_writes(bool on);
std::vector<register_write> register_writes();
void clear_register_writes();

}  // namespace clw_test
