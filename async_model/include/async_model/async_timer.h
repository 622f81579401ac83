// A worker that calls a function at a fixed period (steady clock), or once.
// Periods missed during a long call are skipped, never made up in a burst.
// The function runs with the timer's mutex held, so a stop during a call
// takes effect right after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "async_model/async_executor.h"

namespace zentrova {

class async_timer : public async_executor {
  Q_OBJECT

 public:
  async_timer(const std::string& name, std::chrono::milliseconds interval, bool singleShot, std::function<void()> func);
  ~async_timer() override;

 protected:
  bool _cancel() override;
  void _run() override;

 private:
  std::chrono::milliseconds m_interval;
  std::function<void()> m_func;
  bool m_singleShot;
  std::condition_variable m_cv;
  std::mutex m_mutex;
};

}  // namespace zentrova
