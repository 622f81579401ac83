/*
 * Calls a function periodically, or once if single-shot. _run sleeps until each deadline, and
 * _cancel wakes it early so that it can check m_cancel and return.
 */
#include "async_model/async_timer.h"

namespace zentrova {

async_timer::async_timer(const std::string& name, std::chrono::milliseconds interval, bool singleShot,
                         std::function<void()> func)
    : async_executor(nullptr, name), m_interval(interval), m_func(std::move(func)), m_singleShot(singleShot) {}

async_timer::~async_timer() { stop(); }

bool async_timer::_cancel() {
  std::lock_guard l(m_mutex);
  m_cv.notify_all();
  return true;
}

void async_timer::_run() {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now();
  std::unique_lock l(m_mutex);
  for (;;) {
    // Periods that already passed (a long call) are skipped.
    const auto now = clock::now();
    // Deadlines stay on the original grid: with a 100 ms interval, a call lasting from 100 to 350
    // moves the deadline past 200 and 300 to 400.
    do deadline += m_interval;
    while (deadline <= now && m_interval.count() > 0);
    if (m_interval.count() <= 0) deadline = now;
    if (m_cancel.load()) return;
    // The wait can wake spuriously, so the clock decides.
    while (clock::now() < deadline) {
      m_cv.wait_until(l, deadline);
      if (m_cancel.load()) return;
    }
    if (m_cancel.load()) return;
    if (m_func) m_func();
    if (m_singleShot) return;
  }
}

}  // namespace zentrova
