#include "ds_ebuf.h"

#include <algorithm>
#include <cmath>

#include "ds_render_pp.h"

namespace zentrova {

void ds_ebuf::release() {
  if (!frm) return;
  const ds_pp_buffer* f = frm;
  const release_fn r = rel;
  void* c = ctx;
  frm = nullptr, rel = nullptr, ctx = nullptr;
  if (r) r(c, f);
}

void ds_ebuf::reset(const ds_pp_buffer* f, release_fn r, void* c) {
  release();
  frm = f, rel = r, ctx = c;
}

void ds_ebuf::take(ds_ebuf& o) {
  release();
  frm = o.frm, rel = o.rel, ctx = o.ctx;
  o.frm = nullptr, o.rel = nullptr, o.ctx = nullptr;
}

namespace {

// The pixel rectangle of `v` on a level, kept inside the level and at least one pixel.
cv::Rect crop_rect(const QRectF& v, int cols, int rows) {
  const auto rnd = [](double x) { return static_cast<int>(std::round(x)); };
  cv::Rect r(rnd(cols * v.x()), rnd(rows * v.y()), rnd(cols * v.width()), rnd(rows * v.height()));
  r.x = std::clamp(r.x, 0, cols - 1);
  r.y = std::clamp(r.y, 0, rows - 1);
  r.width = std::clamp(r.width, 1, cols - r.x);
  r.height = std::clamp(r.height, 1, rows - r.y);
  return r;
}

}  // namespace

cv::Mat ds_ebuf::mat(const QRectF& vroi_in, QRectF& roi, double zoom, int tex_limit) const {
  if (!frm || frm->mipmaps.empty() || frm->mipmaps.front().empty()) return {};
  const int limit = tex_limit > 0 ? tex_limit : DsRenderPP::default_tex_limit;
  const auto& levels = frm->mipmaps;

  // The item clamps the visible region; clamp again so a bad one can never read outside.
  const double vx = std::clamp(vroi_in.x(), 0.0, 1.0), vy = std::clamp(vroi_in.y(), 0.0, 1.0);
  const QRectF vroi(vx, vy, std::clamp(vroi_in.width(), 0.0, 1.0 - vx), std::clamp(vroi_in.height(), 0.0, 1.0 - vy));

  size_t lvl = 0;
  double d = 1.0;
  for (; lvl < levels.size(); ++lvl, d *= 2.0) {
    const cv::Mat& m = levels[lvl];
    if (m.cols <= limit && m.rows <= limit) return m;
    if (2.0 * d * zoom > 1.0) break;
  }
  lvl = std::min(lvl, levels.size() - 1);

  // A crop larger than the texture limit goes to the next coarser level; a level that fits
  // whole is shown whole.
  for (;; ++lvl) {
    const cv::Mat& src = levels[lvl];
    if (src.cols <= limit && src.rows <= limit) return src;
    cv::Rect r = crop_rect(vroi, src.cols, src.rows);
    if ((r.width > limit || r.height > limit) && lvl + 1 < levels.size()) continue;
    r.width = std::min(r.width, limit);
    r.height = std::min(r.height, limit);
    // Texture coordinates follow the crop actually taken, after rounding and clamping.
    const double cx = double(r.x) / src.cols, cy = double(r.y) / src.rows;
    const double cw = double(r.width) / src.cols, ch = double(r.height) / src.rows;
    roi = QRectF((roi.x() - cx) / cw, (roi.y() - cy) / ch, roi.width() / cw, roi.height() / ch);
    return src(r);
  }
}

}  // namespace zentrova
