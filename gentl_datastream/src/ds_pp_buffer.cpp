/*
 * Carries a borrowed frame together with its release callback: a move empties the source, so the
 * callback runs once, and assignment first gives back the frame the target held.
 */
#include "ds_pp_buffer.h"

#include <stdexcept>

namespace zentrova {

ds_pp_task::ds_pp_task(ds_pp_task&& o) noexcept : buf(o.buf), release(o.release), ctx(o.ctx) { o.clear(); }

ds_pp_task& ds_pp_task::operator=(ds_pp_task&& o) noexcept {
  if (this != &o) {
    give_back();
    buf = o.buf, release = o.release, ctx = o.ctx;
    o.clear();
  }
  return *this;
}

void ds_pp_task::give_back() {
  if (buf && release) release(ctx, buf);
  clear();
}

void ds_pp_buffer::set_task(ds_pp_task&& t) {
  if (!task.empty()) throw std::logic_error("ds_pp_buffer::set_task: buffer still holds a frame");
  task = std::move(t);
}

}  // namespace zentrova
