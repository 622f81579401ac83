// One acquisition buffer's frame record.
#pragma once

#include <zt_gentl_api.h>

#include <cstdint>
#include <string>

namespace zentrova {

struct ds_buf {
  BUFFER_HANDLE hdl = nullptr;  // null after the buffer was revoked
  std::string format;           // pixel format name at announce time
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t reserved = 0;
  uint64_t plsize = 0;   // announced size in bytes
  void* base = nullptr;  // buffer memory, asked at the first delivery after the announce
  uint64_t timestamp = 0;
  uint64_t seq = 0;  // the capture's frame counter at the last delivery
  // The image lines the last delivery holds: `height`, or fewer for a frame the camera ended early
  // (the producer's incomplete flag and delivered height); the lines below them are not this frame's.
  uint32_t lines = 0;
  bool incomplete = false;
};

}  // namespace zentrova
