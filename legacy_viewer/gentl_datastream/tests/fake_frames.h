// A frame source for the display without a producer: a running executor whose body only waits
// for its cancel, a frame manager of eight records, and frames the test fills and delivers. Counts
// the frames retained by consumers so a test sees every one given back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ds_buf_mgr.h"
#include "ds_frame_source.h"

namespace legacy_testing {

class fake_frames : public zentrova::ds_frame_source {
 public:
  static constexpr size_t k_records = 8;

  fake_frames() {
    m_mgr.prepare(k_records);
    m_memory.resize(k_records);
  }
  ~fake_frames() override { stop(); }

  // Delivers a frame of the given geometry whose payload is `bytes` (plsize = its size unless
  // `plsize` says otherwise); answers the record.
  zentrova::ds_buf* deliver(const std::string& format, uint32_t width, uint32_t height,
                            const std::vector<uint8_t>& bytes, uint64_t plsize = 0) {
    const size_t i = m_next++ % k_records;
    zentrova::ds_buf& b = m_mgr.at(i);
    m_memory[i] = bytes;
    b.format = format;
    b.width = width;
    b.height = height;
    b.reserved = 0;
    b.plsize = plsize ? plsize : bytes.size();
    b.base = m_memory[i].data();
    b.timestamp = ++m_timestamp;
    b.seq = m_timestamp;
    m_mgr.deliver(&b);
    m_mgr.recycle([](zentrova::ds_buf&, fake_frames*) {}, this);
    return &b;
  }

  zentrova::ds_buf* retainLatest(uint64_t) override {
    zentrova::ds_buf* b = m_mgr.retainLatest();
    if (b) m_last_retained.store(b->timestamp);
    return b;
  }
  // Time stamp of the newest frame handed out, and of the last delivered one.
  uint64_t lastRetained() const { return m_last_retained.load(); }
  uint64_t lastDelivered() const { return m_timestamp; }
  void release(zentrova::ds_buf* frame) override { m_mgr.release(frame); }
  // Frames retained and not given back yet.
  uint32_t held() { return m_mgr.nusing(); }
  zentrova::buf_mgr<zentrova::ds_buf>& manager() { return m_mgr; }

 protected:
  void _run() override {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_quit; });
    m_quit = false;
  }
  bool _cancel() override {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_cv.notify_all();
    return true;
  }
  void _clean() override { m_mgr.stop(); }

 public:
  // Starts the manager before the body, as the capture does.
  bool begin() {
    m_mgr.start();
    return start();
  }

 private:
  zentrova::buf_mgr<zentrova::ds_buf> m_mgr;
  std::vector<std::vector<uint8_t>> m_memory;
  std::atomic<uint64_t> m_last_retained{0};
  size_t m_next = 0;
  uint64_t m_timestamp = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_quit = false;
};

}  // namespace legacy_testing
