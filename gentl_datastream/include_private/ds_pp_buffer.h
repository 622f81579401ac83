// A frame on its way to the display: the source acquisition frame it still holds, and the
// converted 8-bit image with its chain of half-size levels.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "gentl_datastream/ds_buf.h"

namespace zentrova {

// One request to the post-processing worker. `release` gives the source frame back to whoever
// retained it and is called exactly once per request. Moved, never copied.
struct ds_pp_task {
  using release_fn = void (*)(void* ctx, const ds_buf* buf);

  const ds_buf* buf = nullptr;
  release_fn release = nullptr;
  void* ctx = nullptr;

  ds_pp_task() = default;
  ds_pp_task(const ds_buf* b, release_fn r, void* c) : buf(b), release(r), ctx(c) {}
  ds_pp_task(ds_pp_task&& o) noexcept;
  ds_pp_task& operator=(ds_pp_task&& o) noexcept;
  ds_pp_task(const ds_pp_task&) = delete;
  ds_pp_task& operator=(const ds_pp_task&) = delete;
  // A task going out of scope while it holds a frame gives it back.
  ~ds_pp_task() { give_back(); }

  bool empty() const { return buf == nullptr; }
  // Calls `release` if a frame is held, then empties the task.
  void give_back();
  void clear() { buf = nullptr, release = nullptr, ctx = nullptr; }
};

struct ds_pp_buffer {
  cv::Mat cvt_mat;               // depth conversion output
  cv::Mat color_mat;             // colour conversion output
  std::vector<cv::Mat> mipmaps;  // level 0 full size, each further level half the one before
  ds_pp_task task;               // the source frame level 0 may point into

  int width() const { return mipmaps.front().cols; }
  int height() const { return mipmaps.front().rows; }
  // The buffer's own task must be empty; `t` is empty afterwards.
  void set_task(ds_pp_task&& t);
};

}  // namespace zentrova
