// One gate a worker thread waits at while a test holds it closed, so a test
// steps another thread to a known point before it acts.
#pragma once

#include <condition_variable>
#include <mutex>

namespace legacy_testing {

class latch {
 public:
  // Closes the gate and forgets earlier arrivals.
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_arrived = 0;
  }
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  // Worker side: marks itself arrived and waits while closed.
  void pass() {
    std::unique_lock lock(m_mutex);
    ++m_arrived;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_open; });
  }
  int arrived() {
    std::lock_guard lock(m_mutex);
    return m_arrived;
  }
  // Test side, when the waiting thread needs no event loop: blocks until `n` arrived.
  void wait_arrived(int n) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_arrived >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = true;
  int m_arrived = 0;
};

}  // namespace legacy_testing
