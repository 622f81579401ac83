/*
 * Runs one job at a time on a thread that start() launches. Every join goes through reap(),
 * whether the run was cancelled or ended by itself, and reap() also tidies up and readies the
 * object for the next run.
 */
#include "async_model/async_executor.h"

#include "sdk_helper/thread_utils.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

async_executor::async_executor(QObject* parent, const std::string& name) : QObject(parent), m_name(name) {
  // The worker thread emits this signal, so the automatic connection queues the slot to the
  // owner's thread; called directly, it would make the thread join itself.
  connect(this, &async_executor::stopped, this, &async_executor::wait_stopped);
}

async_executor::~async_executor() {
  if (!m_thread.joinable()) return;
  // Only reached when a derived executor did not stop itself; its _cancel is gone.
  LOG_WARNING(app_logger(), "{} destroyed while running", m_name);
  cancel();
  reap();
}

void async_executor::setName(const QString& name) {
  const std::string utf8 = name.toStdString();
  if (utf8 == m_name) return;
  m_name = utf8;
  emit nameChanged();
}

bool async_executor::start() {
  if (m_thread.joinable()) {
    cancel();
    reap();
  }
  m_thread = std::thread([this, name = m_name, seq = m_seq] {
    set_thread_name(name, false);
    try {
      _run();
    } catch (const std::exception& e) {
      LOG_ERROR(app_logger(), "{} run failed: {}", name, e.what());
    } catch (...) {
      LOG_ERROR(app_logger(), "{} run failed: unknown exception", name);
    }
    emit stopped(seq);
  });
  emit runningChnaged();
  return true;
}

void async_executor::stop() {
  if (!m_thread.joinable()) return;
  cancel();
  reap();
}

void async_executor::cancel() {
  if (!m_thread.joinable() || m_cancel.load()) return;
  m_cancel.store(true);
  if (!_cancel()) LOG_WARNING(app_logger(), "{} request cancel failed", m_name);
}

void async_executor::wait_stopped(qulonglong seq) {
  if (seq != m_seq || !m_thread.joinable()) return;
  reap();
}

void async_executor::reap() {
  m_thread.join();
  _clean();
  // Raised after the join: a notice of run 0 still in the queue then meets m_seq 1 and cannot join
  // a later run.
  ++m_seq;
  m_cancel.store(false);
  emit runningChnaged();
}

bool async_executor::_cancel() { return true; }
void async_executor::_run() {}
void async_executor::_clean() {}

}  // namespace zentrova
