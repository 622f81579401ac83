// One acquisition buffer as its consumers see it. The acquisition thread fills it before it is
// published; consumers read it through a pointer to const while they hold it.
#pragma once

#include <cstdint>

namespace zentrova {

struct ds_buf {
  void* hdl = nullptr;     // GenTL BUFFER_HANDLE; null while not announced
  uint32_t pixel_fmt = 0;  // PFNC value (low 32 bits)
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per line: bytes per pixel x width + x-padding
  uint64_t plsize = 0;  // size the buffer was announced with
  const uint8_t* base = nullptr;
  uint64_t ts = 0;       // the producer's stamp, ns (the device's clock: may start at 0)
  uint64_t host_ts = 0;  // the system clock when the capture received it, ns since 1970 UTC
  uint64_t seq = 0;      // capture frame counter when the frame arrived
  // The image lines the frame holds: `height`, or fewer for a frame the camera ended early (the
  // producer's incomplete flag and delivered height); the lines below them are not this frame's.
  uint32_t lines = 0;
  bool incomplete = false;
};

}  // namespace zentrova
