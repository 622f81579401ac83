// The system clock in nanoseconds since 1970-01-01 UTC, as frame time stamps count.
#pragma once

#include <chrono>
#include <cstdint>

namespace zentrova {

inline uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace zentrova
