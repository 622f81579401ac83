#include "async_executor.h"

#include "legacy_log/viewer_logger.h"

namespace zentrova {

async_executor::async_executor(QObject* parent) : QObject(parent) {
  connect(this, &async_executor::stopped, this, &async_executor::wait_stopped);
}

async_executor::~async_executor() {
  if (running()) stop();
}

bool async_executor::start() {
  if (running()) stop();
  const std::uint64_t run = ++m_run;
  m_worker = std::thread([this, run] {
    try {
      _run();
    } catch (const std::exception& e) {
      LOG_ERROR(vlog(), "executor run failed: {}", e.what());
    } catch (...) {
      LOG_ERROR(vlog(), "executor run failed");
    }
    emit stopped(run);
  });
  emit runningChnaged();
  return true;
}

void async_executor::cancel() {
  if (!running() || m_cancel.load(std::memory_order_acquire)) return;
  // Raised before the body is woken, so a body that re-checks after the wake-up sees it;
  // dropped again when the request could not be made, so the next cancel() tries again.
  m_cancel.store(true, std::memory_order_release);
  if (!_cancel()) m_cancel.store(false, std::memory_order_release);
}

void async_executor::stop() {
  if (!running()) return;
  cancel();
  join();
}

void async_executor::wait_stopped(qulonglong run) {
  if (run != m_run || !running()) return;
  join();
}

void async_executor::join() {
  m_worker.join();
  _clean();
  m_cancel.store(false, std::memory_order_release);
  emit runningChnaged();
}

bool async_executor::_cancel() { return true; }
void async_executor::_run() {}
void async_executor::_clean() {}

}  // namespace zentrova
