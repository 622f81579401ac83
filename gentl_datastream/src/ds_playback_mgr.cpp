/*
 * Lends out the frames of a loaded list by index or by time stamp, under one mutex. Each
 * successful retain raises one shared count and release lowers it; clear and load wait for zero
 * before they change the list. Searching by time relies on stamps that ascend through the list.
 */
#include "gentl_datastream/ds_playback_mgr.h"

#include <algorithm>

#include "dlist.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

playback_mgr::~playback_mgr() {
  if (m_nusing != 0) LOG_ERROR(app_logger(), "playback store destroyed with {} frames in use", m_nusing);
}

void playback_mgr::clear() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_nusing == 0; });
  m_data.clear();
}

void playback_mgr::load(std::vector<const ds_buf*>&& frames) {
  // Declared outside the locked block, so the old list's storage is freed after the mutex is let
  // go.
  std::vector<const ds_buf*> old;
  {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_nusing == 0; });
    old.swap(m_data);
    m_data = std::move(frames);
  }
}

const ds_buf* playback_mgr::retain(uint64_t seq) {
  std::lock_guard lock(m_mutex);
  if (seq >= m_data.size()) return nullptr;
  ++m_nusing;
  return m_data[seq];
}

const ds_buf* playback_mgr::retain(uint64_t time, uint64_t& seq) {
  std::lock_guard lock(m_mutex);
  const uint64_t n = m_data.size();
  // The first test also covers an empty list, so m_data[0] exists when read. A null return takes
  // no count and must not be released.
  if (seq >= n || time < m_data[0]->ts) return nullptr;
  auto ts = [&](uint64_t i) { return m_data[i]->ts; };
  // First position in [lo, hi) whose stamp is not before `time`.
  auto first_at_or_after = [&](uint64_t lo, uint64_t hi) {
    auto it = std::lower_bound(m_data.begin() + static_cast<std::ptrdiff_t>(lo),
                               m_data.begin() + static_cast<std::ptrdiff_t>(hi), time,
                               [](const ds_buf* b, uint64_t t) { return b->ts < t; });
    return static_cast<uint64_t>(it - m_data.begin());
  };
  uint64_t pos;
  if (ts(n - 1) < time) {
    pos = n - 1;
  } else if (time >= ts(seq)) {
    if (n - seq > 64 && ts(seq + 64) <= time) {
      pos = first_at_or_after(seq, n);
    } else {
      pos = seq;
      while (pos + 1 < n && ts(pos + 1) <= time) ++pos;
    }
  } else if (seq >= 64 && time < ts(seq - 64)) {
    pos = first_at_or_after(0, seq);
  } else {
    pos = seq;
    // Index 0 ends the walk at the latest, its stamp being no later than time. With stamps 0, 10,
    // 20, 30, seq 3 and time 15, it stops at index 1.
    do {
      --pos;
    } while (pos > 0 && ts(pos) > time);
  }
  seq = pos;
  ++m_nusing;
  return m_data[pos];
}

void playback_mgr::release(uint64_t) {
  std::lock_guard lock(m_mutex);
  ds_require(m_nusing > 0, "m_nusing > 0");
  --m_nusing;
  m_cv.notify_one();
}

playback_info playback_mgr::info() const {
  std::lock_guard lock(m_mutex);
  playback_info r;
  const uint64_t n = m_data.size();
  if (n == 0) return r;
  r.first_ts = m_data.front()->ts;
  r.last_ts = m_data.back()->ts;
  r.duration = r.last_ts - r.first_ts;
  r.first_seq = m_data.front()->seq;
  r.last_seq = m_data.back()->seq;
  // Five frames over 160,000,000 ns give 4 x 1,000,000,000 / 160,000,000 = 25 fps.
  r.count = n;
  // n frames span n - 1 intervals; equal stamps give no rate rather than a division by zero.
  if (n > 1 && r.duration > 0) r.fps = (n - 1) * 1'000'000'000ull / r.duration;
  return r;
}

uint64_t playback_mgr::using_count() const {
  std::lock_guard lock(m_mutex);
  return m_nusing;
}

}  // namespace zentrova
