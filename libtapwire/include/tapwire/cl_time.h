// Small time functions of the Camera Link library.
#pragma once

#include <cstdint>

extern "C" {
// Sleeps `ms` milliseconds, resuming after signals; 0, or -1 when the sleep fails.
int msleep(long ms);
// Milliseconds of the raw monotonic clock.
std::uint64_t ts_ms(void);
}
