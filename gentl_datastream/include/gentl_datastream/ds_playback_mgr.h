// The frames a stopped stream kept for replay, oldest first. The store owns neither the records
// nor their memory (the capture keeps both); it hands frames out with a use count, and replacing
// or clearing the set waits until every frame handed out is back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gentl_datastream/ds_buf.h"

namespace zentrova {

struct playback_info {
  uint64_t first_ts = 0;
  uint64_t last_ts = 0;
  uint64_t duration = 0;
  uint64_t first_seq = 0;
  uint64_t last_seq = 0;
  uint64_t fps = 0;
  uint64_t count = 0;
};

class playback_mgr {
 public:
  playback_mgr() = default;
  ~playback_mgr();
  playback_mgr(const playback_mgr&) = delete;
  playback_mgr& operator=(const playback_mgr&) = delete;

  void clear();
  void load(std::vector<const ds_buf*>&& frames);
  // The frame at position `seq`, or null.
  const ds_buf* retain(uint64_t seq);
  // The frame for time stamp `time`, searched from the hint `seq`, which receives its position.
  const ds_buf* retain(uint64_t time, uint64_t& seq);
  void release(uint64_t seq);
  playback_info info() const;
  uint64_t using_count() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<const ds_buf*> m_data;
  std::condition_variable m_cv;
  uint64_t m_nusing = 0;
};

}  // namespace zentrova
