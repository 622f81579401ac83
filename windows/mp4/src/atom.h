// Box writing helpers shared by every box: a container writes a placeholder size, its content, then
// seeks back to put the real size.
#pragma once
#include <cstdint>

#include "BaseIO.h"

namespace zt_mp4 {

inline int64_t BeginBox(IBaseIO& io, const char* type) {
  const int64_t start = io.Tell();
  io.W32(8);
  io.WType(type);
  return start;
}

inline void EndBox(IBaseIO& io, int64_t start) {
  if (!io.Healthy()) return;
  const int64_t end = io.Tell();
  io.Seek(start, SEEK_SET);
  io.W32(static_cast<uint32_t>(end - start));
  io.Seek(end, SEEK_SET);
}

// Writes the identity matrix of mvhd, tkhd and text.
inline void WriteMatrix(IBaseIO& io) {
  static const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) io.W32(v);
}

}  // namespace zt_mp4
