/*
 * Converts raw camera buffers on a worker thread into 8 bit grey or RGBA images with reduced
 * levels for display. post places the newest task in the single slot m_task, the worker converts
 * it, and the result waits in the single slot m_ready until take_ready fetches it. Whoever swaps
 * an older entry out of a slot gives its camera buffer back, so a slow stage drops frames instead
 * of queueing them. A buffer fetched with take_ready has to return through release before this
 * object is destroyed.
 */
#include "ds_render_pp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>

#include "vv_log/viewer_log.hpp"

namespace zentrova {

namespace {

// Each factor is 1 / 2^(depth - 8). The largest 12 bit value gives 4095 * 0.0625 = 255.94, which
// convertTo rounds and saturates to 255.
constexpr double k10 = 0.25, k12 = 0.0625, k14 = 0.015625, k16 = 0.00390625;

// Same formats and order as the acquisition's table. BGRa8 is swapped to RGBA here because the
// renderer takes every four-channel image as RGBA. PFNC names the Bayer cell from its top-left
// pixel, OpenCV from the second row's: PFNC RG pairs with OpenCV BG, GR with GB.
// A grey or Bayer format in its five depths: 8 bit as it stands, 10, 12, 14 and 16 bit scaled
// down to 8 bit; all converted with `code`.
struct depth_set {
  // The position in this array is the depth index that also selects the entry of scale in
  // make_table.
  std::array<uint32_t, 5> fmt;
  int code;
  const char* name;
};

// Four colour rows and five sets of five depths make 29. The table is built at compile time, so a
// write past its end would not compile.
constexpr std::array<DsRenderPP::ppinfo, 29> make_table() {
  constexpr std::array<DsRenderPP::ppinfo, 4> colour{{
      {0x02180015, CV_8UC3, -1, 1.0, 0.0, cv::COLOR_BGR2RGBA, "RGBa8"},
      {0x02180014, CV_8UC3, -1, 1.0, 0.0, cv::COLOR_RGB2RGBA, "RGBa8"},
      {0x02200016, CV_8UC4, -1, 1.0, 0.0, -1, "RGBa8"},
      {0x02200017, CV_8UC4, -1, 1.0, 0.0, cv::COLOR_BGRA2RGBA, "RGBa8"},
  }};
  constexpr std::array<depth_set, 5> sets{{
      {{0x01080001, 0x01100003, 0x01100005, 0x01100025, 0x01100007}, -1, "Mono8"},
      {{0x0108000B, 0x0110000F, 0x01100013, 0x0110010C, 0x01100031}, cv::COLOR_BayerRG2RGBA, "RGBa8"},
      {{0x0108000A, 0x0110000E, 0x01100012, 0x0110010B, 0x01100030}, cv::COLOR_BayerGR2RGBA, "RGBa8"},
      {{0x01080009, 0x0110000D, 0x01100011, 0x0110010A, 0x0110002F}, cv::COLOR_BayerBG2RGBA, "RGBa8"},
      {{0x01080008, 0x0110000C, 0x01100010, 0x01100109, 0x0110002E}, cv::COLOR_BayerGB2RGBA, "RGBa8"},
  }};
  constexpr std::array<double, 5> scale{1.0, k10, k12, k14, k16};
  std::array<DsRenderPP::ppinfo, 29> t{};
  size_t i = 0;
  for (const auto& c : colour) t[i++] = c;
  // Depth index 0 is read as 8 bit and not scaled; the others are read as 16 bit and converted to
  // CV_8U first, then run through the colour code.
  for (const auto& s : sets)
    for (size_t d = 0; d < s.fmt.size(); ++d)
      t[i++] = {s.fmt[d], d == 0 ? CV_8UC1 : CV_16UC1, d == 0 ? -1 : CV_8U, scale[d], 0.0, s.code, s.name};
  return t;
}

constexpr std::array<DsRenderPP::ppinfo, 29> k_table = make_table();

}  // namespace

DsRenderPP::DsRenderPP(QObject* parent, const std::string& name) : async_executor(parent, name) {
  // privatePpDone is emitted on the worker; the automatic connection queues ppdone to the thread
  // this object lives in.
  connect(this, &DsRenderPP::privatePpDone, this, &DsRenderPP::ppdone, Qt::AutoConnection);
}

DsRenderPP::~DsRenderPP() {
  // The worker must end while the members it uses still exist.
  stop();
  if (const size_t n = m_using.load(); n != 0)
    LOG_ERROR(app_logger(), "{}: destroyed while the display holds {} ebuf", m_name, n);
  // Buffers the display gave back after the last stop are in the idle list again.
  _clean();
}

std::span<const DsRenderPP::ppinfo> DsRenderPP::table() { return k_table; }

const DsRenderPP::ppinfo* DsRenderPP::find(uint32_t fmt, const ppinfo*& cache) {
  // Successive frames usually share a format, so the last row found is tried first. An unknown
  // format leaves the cache as it was.
  if (cache && cache->fmt == fmt) return cache;
  const auto it = std::find_if(k_table.begin(), k_table.end(), [fmt](const ppinfo& p) { return p.fmt == fmt; });
  if (it == k_table.end()) return nullptr;
  cache = &*it;
  return cache;
}

int DsRenderPP::level_count(int cols, int rows, int tex_limit) {
  const int limit = tex_limit > 0 ? tex_limit : default_tex_limit;
  int n = 1;
  // With a limit of 4096, 10000x6000 goes to 5000x3000 and then 2500x1500, so the answer is 3
  // levels.
  while (std::max(cols, rows) > limit) {
    if (cols > 1) cols /= 2;
    if (rows > 1) rows /= 2;
    ++n;
  }
  return n;
}

// False, or an exception from OpenCV, leaves the task with the caller, who must give it back. On
// success the task moves into buf.
bool DsRenderPP::pp_image(ds_pp_task& t, ds_pp_buffer* buf, const ppinfo*& cache, int tex_limit) {
  const ds_buf& f = *t.buf;
  const ppinfo* info = find(f.pixel_fmt, cache);
  if (!info) return false;

  // Wraps the camera's memory without a copy; the const_cast only satisfies the constructor.
  cv::Mat cur(static_cast<int>(f.height), static_cast<int>(f.width), info->src_type, const_cast<uint8_t*>(f.base),
              f.stride);
  if (info->cvt_type != -1) {
    cur.convertTo(buf->cvt_mat, info->cvt_type, info->alpha, info->beta);
    cur = buf->cvt_mat;
  }
  if (info->color_code != -1) {
    cv::cvtColor(cur, buf->color_mat, info->color_code);
    cur = buf->color_mat;
  }

  const int n = level_count(cur.cols, cur.rows, tex_limit);
  buf->mipmaps.resize(static_cast<size_t>(n));
  // For Mono8 and RGBa8 this level is still the camera's own memory, so the camera buffer must
  // stay held as long as the level is in use.
  buf->mipmaps[0] = cur;
  for (size_t k = 1; k < buf->mipmaps.size(); ++k) {
    const cv::Mat& prev = buf->mipmaps[k - 1];
    // Halves as level_count does: 5 gives 2, 3 gives 1, and 1 stays 1.
    const cv::Size sz(prev.cols > 3 ? prev.cols / 2 : 1, prev.rows > 3 ? prev.rows / 2 : 1);
    cv::resize(prev, buf->mipmaps[k], sz, 0, 0, cv::INTER_NEAREST);
  }
  buf->set_task(std::move(t));
  return true;
}

void DsRenderPP::post(const ds_buf* buf, ds_pp_task::release_fn release, void* ctx) {
  ds_pp_task* rec = nullptr;
  ds_pp_task* old = nullptr;
  {
    std::lock_guard lk(m_task_mtx);
    if (!m_task_pool.empty()) {
      rec = m_task_pool.back();
      m_task_pool.pop_back();
    } else {
      rec = new ds_pp_task;
      LOG_DEBUG(app_logger(), "{}: new task data", m_name);
    }
    *rec = ds_pp_task(buf, release, ctx);
    // Swapped under the mutex, so the worker cannot check the slot and fall asleep between the
    // swap and the notification.
    old = m_task.exchange(rec);
    m_task_cv.notify_all();
  }
  if (old) {
    // Called outside the mutex, so the owner's release function does not run under it.
    old->give_back();
    std::lock_guard lk(m_task_mtx);
    m_task_pool.push_back(old);
  }
}

ds_pp_buffer* DsRenderPP::take_ready() {
  // Null when no new result is waiting. m_using counts the buffers out until release.
  ds_pp_buffer* b = m_ready.exchange(nullptr);
  if (b) ++m_using;
  return b;
}

void DsRenderPP::release(const ds_pp_buffer* f) {
  auto* b = const_cast<ds_pp_buffer*>(f);
  // Level 0 may point into camera memory, so it is cleared before that memory goes back. The other
  // levels keep their storage for the next frame.
  b->mipmaps.front() = cv::Mat();
  b->task.give_back();
  std::lock_guard lk(m_idle_mtx);
  m_idles.push_back(b);
  --m_using;
}

void DsRenderPP::recycle(ds_pp_buffer* b) {
  // Takes buffers that were never shown. There may be no level yet when pp_image refused the
  // format, and m_using is not touched.
  if (!b->mipmaps.empty()) b->mipmaps.front() = cv::Mat();
  b->task.give_back();
  std::lock_guard lk(m_idle_mtx);
  m_idles.push_back(b);
}

bool DsRenderPP::_cancel() {
  std::lock_guard lk(m_task_mtx);
  m_task_cv.notify_all();
  return true;
}

void DsRenderPP::_run() {
  std::unique_lock lk(m_task_mtx);
  for (;;) {
    m_task_cv.wait(lk, [this] { return m_cancel.load() || m_task.load() != nullptr; });
    // Cancelling wins over a waiting task, which stays in the slot for _clean.
    if (m_cancel.load()) return;
    ds_pp_task* t = m_task.exchange(nullptr);
    // Converts without the lock, so post is not held up meanwhile.
    lk.unlock();
    process_task(t);
    lk.lock();
    m_task_pool.push_back(t);
  }
}

void DsRenderPP::warn_once(const std::string& cause) {
  if (m_warned.insert(cause).second) LOG_WARNING(app_logger(), "{}: frame not shown: {}", m_name, cause);
}

void DsRenderPP::process_task(ds_pp_task* t) {
  ds_pp_buffer* b = nullptr;
  {
    std::lock_guard lk(m_idle_mtx);
    if (!m_idles.empty()) {
      b = m_idles.back();
      m_idles.pop_back();
    }
  }
  if (!b) {
    b = new ds_pp_buffer;
    LOG_DEBUG(app_logger(), "{}: new ebuf", m_name);
  }
  // A frame that cannot be converted goes back at once; the worker stays up for the next one.
  bool ok = false;
  try {
    ok = pp_image(*t, b, m_cache, m_tex_limit.load());
    if (!ok) warn_once(fmt::format("no conversion for pixel format 0x{:08x}", t->buf->pixel_fmt));
  } catch (const cv::Exception& e) {
    warn_once(fmt::format("conversion failed: {}", e.what()));
  }
  if (!ok) {
    t->give_back();
    recycle(b);
    return;
  }
  // A result the display has not fetched yet is replaced and goes back unseen.
  if (ds_pp_buffer* old = m_ready.exchange(b)) recycle(old);
  // Signals can outnumber results, since two may arrive for one remaining buffer; a receiver must
  // accept null from take_ready.
  emit privatePpDone();
}

// The worker must not be running. Buffers still held by the display are in none of these places
// and are not deleted.
void DsRenderPP::_clean() {
  if (ds_pp_task* t = m_task.exchange(nullptr)) {
    t->give_back();
    LOG_DEBUG(app_logger(), "{}: delete task data", m_name);
    delete t;
  }
  {
    std::lock_guard lk(m_task_mtx);
    for (ds_pp_task* t : m_task_pool) {
      LOG_DEBUG(app_logger(), "{}: delete task data", m_name);
      delete t;
    }
    m_task_pool.clear();
  }
  {
    std::lock_guard lk(m_idle_mtx);
    for (ds_pp_buffer* b : m_idles) {
      LOG_DEBUG(app_logger(), "{}: delete ebuf", m_name);
      delete b;
    }
    m_idles.clear();
  }
  if (ds_pp_buffer* b = m_ready.exchange(nullptr)) {
    b->task.give_back();
    LOG_DEBUG(app_logger(), "{}: delete ebuf", m_name);
    delete b;
  }
  m_cache = nullptr;
}

}  // namespace zentrova
