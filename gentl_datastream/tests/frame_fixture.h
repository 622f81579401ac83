// Frames in memory for the saver and recorder tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "gentl_datastream/ds_buf.h"

// Provides ds_buf frames backed by their own memory and a callback context that counts how often
// they are given back. buf.base points into the frame's vector and the counts are keyed by the
// address of buf, so a posted frame must stay in place; a copy would still point at the original's
// pixels.
struct test_frame {
  std::vector<uint8_t> memory;
  zentrova::ds_buf buf;

  test_frame(uint32_t fmt, uint32_t width, uint32_t height, uint32_t bytes_per_pixel, uint32_t padding = 0) {
    buf.pixel_fmt = fmt;
    buf.width = width;
    buf.height = height;
    buf.stride = width * bytes_per_pixel + padding;
    // Widened before multiplying, so the product cannot wrap at 32 bits. Width 200 with padding 8
    // gives stride 208, and 100 rows take 20800 bytes.
    buf.plsize = static_cast<uint64_t>(buf.stride) * height;
    memory.assign(buf.plsize, 0);
    buf.base = memory.data();
  }
  uint8_t* row(uint32_t y) { return memory.data() + static_cast<size_t>(y) * buf.stride; }
  uint16_t* row16(uint32_t y) { return reinterpret_cast<uint16_t*>(row(y)); }
};

// Counts the releases of each frame posted with it (any thread).
struct release_counter {
  std::mutex mtx;
  std::map<const zentrova::ds_buf*, int> counts;
  static void cb(void* ctx, const zentrova::ds_buf* b) {
    auto* self = static_cast<release_counter*>(ctx);
    std::lock_guard lk(self->mtx);
    ++self->counts[b];
  }
  int of(const test_frame& f) {
    std::lock_guard lk(mtx);
    const auto it = counts.find(&f.buf);
    return it == counts.end() ? 0 : it->second;
  }
};
