// Time functions on POSIX systems.
#include <cerrno>
#include <ctime>

#include "tapwire/cl_time.h"

// Returns 0 once the whole time has passed, at once for zero or a negative ms.
extern "C" int msleep(long ms) {
  if (ms <= 0) return 0;
  timespec req{ms / 1000, (ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) return -1;
    // After a signal, rem holds the time not yet slept, so the loop sleeps on for just that part.
    req = rem;
  }
  return 0;
}

extern "C" std::uint64_t ts_ms(void) {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_RAW
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}
