// A virtual clock standing in for the library's time functions: msleep advances
// it at once, ts_ms reads it.
#pragma once

#include <cstdint>

namespace vclock {
std::uint64_t now();
void advance(std::uint64_t ms);
void reset();
}  // namespace vclock
