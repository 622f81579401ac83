// What the display takes of a capture: an executor whose `running` says frames may come, the
// newest delivered frame retained, and the release of a retained frame. The capture object
// (zentrova::ds_capture) is one; tests feed the display through a fake of their own.
//
// retainLatest and release may be called from any thread (the display calls them on the scene
// graph's render thread); the frame manager's lock guards the retain counts.
#pragma once

#include <cstdint>

#include "async_executor.h"
#include "ds_buf.h"

namespace zentrova {

class ds_frame_source : public async_executor {
  Q_OBJECT

 public:
  using async_executor::async_executor;
  ~ds_frame_source() override;

  // With bound 0 the newest ready frame, retained, or null when none is ready.
  virtual ds_buf* retainLatest(uint64_t bound) = 0;
  // Gives back a frame of retainLatest.
  virtual void release(ds_buf* frame) = 0;
};

}  // namespace zentrova
