// The display item's handle on one converted buffer: owns it until it is given back, and picks
// the level (and the visible crop of it) that the renderer uploads as a texture.
#pragma once

#include <QRectF>

#include <opencv2/core.hpp>

#include "ds_pp_buffer.h"

namespace zentrova {

class ds_ebuf {
 public:
  using release_fn = void (*)(void* ctx, const ds_pp_buffer* buf);

  ds_ebuf() = default;
  ds_ebuf(ds_ebuf&& o) noexcept { take(o); }
  ds_ebuf& operator=(ds_ebuf&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  ds_ebuf(const ds_ebuf&) = delete;
  ds_ebuf& operator=(const ds_ebuf&) = delete;
  // A handle dropped while full gives its buffer back rather than losing the frame.
  ~ds_ebuf() { release(); }

  bool empty() const { return frm == nullptr; }
  int width() const { return frm->width(); }
  int height() const { return frm->height(); }
  const ds_pp_buffer* buffer() const { return frm; }

  void release();
  void reset(const ds_pp_buffer* f, release_fn r, void* c);
  void take(ds_ebuf& o);

  // The matrix to upload (a header, no pixel copy). `vroi` is the visible part of the item in
  // normalised item coordinates; `roi` is the item's texture-coordinate window, rewritten into
  // the crop's coordinates when a crop is returned. Empty when no buffer is held.
  cv::Mat mat(const QRectF& vroi, QRectF& roi, double zoom, int tex_limit) const;

 private:
  const ds_pp_buffer* frm = nullptr;
  release_fn rel = nullptr;
  void* ctx = nullptr;
};

}  // namespace zentrova
