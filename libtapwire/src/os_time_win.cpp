// Time functions on Windows.
#include <windows.h>

#include "tapwire/cl_time.h"

extern "C" int msleep(long ms) {
  // A negative ms would turn into a huge DWORD without this test.
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
  return 0;
}

extern "C" std::uint64_t ts_ms(void) { return GetTickCount64(); }
