/*
 * Replaces msleep and ts_ms, under their C names, with one atomic millisecond count starting at
 * 1000, so waits finish instantly and measure exactly.
 */
#include "virtual_time.hpp"

#include <atomic>

#include "tapwire/cl_time.h"

namespace {
std::atomic<std::uint64_t> g_now{1000};
}

namespace vclock {
std::uint64_t now() { return g_now.load(); }
void advance(std::uint64_t ms) { g_now.fetch_add(ms); }
void reset() { g_now.store(1000); }
}  // namespace vclock

extern "C" int msleep(long ms) {
  if (ms > 0) vclock::advance(static_cast<std::uint64_t>(ms));
  return 0;
}

extern "C" std::uint64_t ts_ms(void) { return vclock::now(); }
