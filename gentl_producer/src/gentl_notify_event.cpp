// New-buffer notification: signal, buffer queues, listener and notifier.
#include "gentl_notify_event.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "zt_log.h"

// --- CGentlEvent --------------------------------------------------------------------

void CGentlEvent::Set() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_signalled = 1;
  }
  // Woken after the unlock, a waiter finds the mutex free instead of
  // sleeping on it once more: one hand-over per frame, not two.
  m_cond.notify_all();
}

void CGentlEvent::Post() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_signalled = 1;
  }
  m_cond.notify_one();
}

void CGentlEvent::Reset() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_signalled = 0;
  m_abort = 0;
}

void CGentlEvent::ClearWake() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_signalled = 0;
  m_cond.notify_all();
}

void CGentlEvent::Abort() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_signalled = 0;
  m_abort = 1;
  m_cond.notify_all();
}

bool CGentlEvent::Wait(uint64_t milliseconds) {
  std::unique_lock<std::mutex> l(m_mutex);
  const bool forever = milliseconds == GENTL_INFINITE;
  // Time-outs beyond a few centuries are as good as no deadline.
  const uint64_t capped = std::min<uint64_t>(milliseconds, 1ULL << 43);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capped);
  if (!m_abort) {
    while (!m_signalled) {
      if (forever) {
        m_cond.wait(l);
      } else if (m_cond.wait_until(l, deadline) == std::cv_status::timeout) {
        break;
      }
      if (m_abort) break;
      if (!forever && std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (m_abort) m_abort = 0;
  if (m_signalled) {
    m_signalled = 0;
    return true;
  }
  return false;
}

// --- buffer_queue -------------------------------------------------------------------

namespace {
bool holds(const std::vector<void*>& list, void* buffer) {
  return std::find(list.begin(), list.end(), buffer) != list.end();
}
}  // namespace

bool buffer_queue::queue(void* buffer) {
  std::lock_guard<std::mutex> l(m_mutex);
  if (holds(m_input, buffer) || holds(m_output, buffer)) return false;
  m_input.push_back(buffer);
  // complete() waits only while the list is empty, having cleared the signal
  // under this lock: the first buffer is the one it waits for.
  if (m_input.size() == 1) m_input_signal.Post();
  return true;
}

void buffer_queue::unqueue(void* buffer) {
  std::lock_guard<std::mutex> l(m_mutex);
  auto it = std::find(m_input.begin(), m_input.end(), buffer);
  if (it != m_input.end()) m_input.erase(it);
}

GC_ERROR buffer_queue::complete(void* buffer, uint64_t timeout) {
  if (!open) return GC_ERR_NOT_INITIALIZED;
  if (!buffer) return GC_ERR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> l(m_mutex);
  if (m_released) return GC_ERR_RESOURCE_IN_USE;
  if (m_input.empty()) {
    m_input_signal.ClearWake();
    l.unlock();
    if (!m_input_signal.Wait(timeout)) return GC_ERR_RESOURCE_IN_USE;
    l.lock();
    if (m_released || m_input.empty()) return GC_ERR_RESOURCE_IN_USE;
  }
  auto it = std::find(m_input.begin(), m_input.end(), buffer);
  if (it == m_input.end()) return GC_ERR_NO_DATA;
  m_input.erase(it);
  m_output.push_back(buffer);
  return GC_ERR_SUCCESS;
}

bool buffer_queue::take(void** buffer, void** user, user_pointer_reader reader, bool* more) {
  std::lock_guard<std::mutex> l(m_mutex);
  if (m_output.empty()) return false;
  *buffer = m_output.front();
  m_output.erase(m_output.begin());
  *user = reader ? reader(*buffer) : nullptr;
  if (more) *more = !m_output.empty();
  return true;
}

void buffer_queue::input_to_output(void (*each)(void* buffer)) {
  std::lock_guard<std::mutex> l(m_mutex);
  for (void* b : m_input) {
    each(b);
    m_output.push_back(b);
  }
  m_input.clear();
}

void buffer_queue::discard_output() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_output.clear();
}

void buffer_queue::flush() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_input_signal.Set();
  m_input.clear();
  m_output.clear();
}

void buffer_queue::wake() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_input_signal.Set();
}

void buffer_queue::release_waiters() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_released = true;
  m_input_signal.Set();
}

void buffer_queue::rearm() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_released = false;
}

bool buffer_queue::released() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_released;
}

bool buffer_queue::queued(void* buffer) const {
  std::lock_guard<std::mutex> l(m_mutex);
  return holds(m_input, buffer) || holds(m_output, buffer);
}

bool buffer_queue::in_input(void* buffer) const {
  std::lock_guard<std::mutex> l(m_mutex);
  return holds(m_input, buffer);
}

bool buffer_queue::has_output() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return !m_output.empty();
}

size_t buffer_queue::input_count() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_input.size();
}

size_t buffer_queue::output_count() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_output.size();
}

std::vector<void*> buffer_queue::input() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_input;
}

// --- CNewBufListenner ---------------------------------------------------------------

CNewBufListenner::CNewBufListenner(user_pointer_reader reader) : m_reader(reader) {}

CNewBufListenner::~CNewBufListenner() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_killed = 1;
  m_signal.Set();
  m_delivered = 0;
}

bool CNewBufListenner::enable() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_enabled = 1;
  return true;
}

void CNewBufListenner::reset() {
  std::lock_guard<std::mutex> l(m_mutex);
  if (m_enabled) m_signal.Reset();
}

void CNewBufListenner::bind(const std::shared_ptr<buffer_queue>& vector) {
  if (attach(vector)) wake();
}

bool CNewBufListenner::attach(const std::shared_ptr<buffer_queue>& vector) {
  std::lock_guard<std::mutex> l(m_mutex);
  if (!m_enabled || m_killed) return false;
  // The delivery thread binds the same vector once per frame: no reference
  // count traffic when nothing changes.
  if (m_vector != vector) m_vector = vector;
  return !vector || vector->has_output();
}

// Outside the listener's mutex: a consumer woken here takes that mutex next.
// A kill between the attach and this Post still ends the wait with -1012,
// since the killed flag is read after every wait.
void CNewBufListenner::wake() { m_signal.Post(); }

bool CNewBufListenner::is_killed() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_killed != 0;
}

void CNewBufListenner::set_killed(bool killed) {
  std::lock_guard<std::mutex> l(m_mutex);
  m_killed = killed ? 1 : 0;
  if (killed)
    m_signal.Abort();
  else
    m_signal.Reset();
}

void CNewBufListenner::kill() {
  std::lock_guard<std::mutex> l(m_mutex);
  m_killed = 1;
  m_signal.Set();
}

uint64_t CNewBufListenner::delivered() const {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_delivered;
}

// Takes the oldest filled buffer of the bound vector, without waiting; -1012
// once the listener is killed. The queue's lock comes after the listener's.
GC_ERROR CNewBufListenner::take_locked(new_buffer_data* out, bool waiting) {
  if (m_killed) return GC_ERR_ABORT;
  buffer_queue* vector = m_vector.get();  // kept by m_vector while m_mutex is held
  if (!vector || !out || !vector->open) return GC_ERR_NOT_INITIALIZED;
  void* buffer = nullptr;
  void* user = nullptr;
  bool more = false;
  if (!vector->take(&buffer, &user, m_reader, &more)) return GC_ERR_NO_DATA;
  // Two frames that came while two threads waited set the signal once, and it woke one of them:
  // a buffer still waiting wakes the next waiter, which would otherwise sleep beside it.
  if (more && m_waiting > (waiting ? 1u : 0u)) m_signal.Post();
  ++m_delivered;
  m_current = buffer;
  m_last = buffer;
  m_last_user = user;
  out->buffer = buffer;
  out->user_pointer = user;
  return GC_ERR_SUCCESS;
}

// Waits on the listener's own signal, never holding a lock while blocked, so
// the delivery thread's notification is never held up by a waiting consumer.
GC_ERROR CNewBufListenner::get_new_buf(new_buffer_data* out, uint64_t timeout) {
  // Counted as waiting from its first look until it leaves, both under the listener's mutex, so a
  // taker that leaves a buffer behind always knows of this caller, or this caller takes it itself.
  struct waiting_caller {
    CNewBufListenner& self;
    bool counted = false;
    void leave_locked() {
      --self.m_waiting;
      counted = false;
    }
    ~waiting_caller() {
      if (!counted) return;
      std::lock_guard<std::mutex> l(self.m_mutex);
      leave_locked();
    }
  } caller{*this};
  // After a wait; the call ends with a buffer, a kill or, when `last`, with nothing.
  auto take = [&](bool last) {
    std::lock_guard<std::mutex> l(m_mutex);
    const GC_ERROR r = take_locked(out, true);
    if (last || r == GC_ERR_SUCCESS || r == GC_ERR_ABORT) caller.leave_locked();
    return r;
  };
  try {
    GC_ERROR rc = GC_ERR_SUCCESS;
    {
      std::lock_guard<std::mutex> l(m_mutex);
      if (!m_enabled) return GC_ERR_NOT_INITIALIZED;
      // A buffer already waiting is handed out without reading the clock.
      rc = take_locked(out, false);
      if (rc == GC_ERR_SUCCESS || rc == GC_ERR_ABORT) return rc;
      ++m_waiting;
      caller.counted = true;
    }
    const bool forever = timeout == GENTL_INFINITE;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<uint64_t>(timeout, 1ULL << 43));
    for (;;) {
      uint64_t wait_ms = timeout;
      if (!forever) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait_ms = left.count() > 0 ? static_cast<uint64_t>(left.count()) : 0;
      }
      const bool signalled = m_signal.Wait(wait_ms);
      // take() reads the killed flag first: a kill that raced with the wait
      // ends the call with -1012.
      rc = take(!signalled);
      if (rc == GC_ERR_SUCCESS || rc == GC_ERR_ABORT) return rc;
      if (!signalled) return GC_ERR_TIMEOUT;
    }
  } catch (const std::exception&) {
    ZT_LOG_ERROR("get buf exception");
    return GC_ERR_ERROR;
  }
}

// --- CBufNotifyEvent ----------------------------------------------------------------

CBufNotifyEvent::~CBufNotifyEvent() { shutdown(); }

bool CBufNotifyEvent::activate(user_pointer_reader reader) {
  std::lock_guard<std::mutex> l(m_mutex);
  try {
    m_idle.push_back(std::make_shared<CNewBufListenner>(reader));
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_active = 1;
  return true;
}

void CBufNotifyEvent::shutdown() {
  std::lock_guard<std::mutex> l(m_mutex);
  if (m_active) {
    notify_locked(nullptr, true);
    CNewBufListenner* ignored = nullptr;
    unregister_locked(1, &ignored);
  }
  for (auto& listener : m_registered) listener->kill();
  for (auto& listener : m_idle) listener->kill();
  m_registered.clear();
  m_idle.clear();
  m_active = 0;
}

bool CBufNotifyEvent::active() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_active != 0;
}

GC_ERROR CBufNotifyEvent::register_listener(uint32_t type, CNewBufListenner** out) {
  if (type != 1) return GC_ERR_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> l(m_mutex);
  if (!m_active) return GC_ERR_NOT_INITIALIZED;
  if (m_idle.empty()) return GC_ERR_RESOURCE_IN_USE;
  std::shared_ptr<CNewBufListenner> listener = m_idle.front();
  try {
    m_registered.push_back(listener);
  } catch (const std::bad_alloc&) {
    listener->set_killed(true);
    return GC_ERR_OUT_OF_MEMORY;
  }
  m_idle.pop_front();
  listener->set_killed(false);
  if (out) *out = listener.get();
  return GC_ERR_SUCCESS;
}

GC_ERROR CBufNotifyEvent::unregister_listener(uint32_t type, CNewBufListenner** out) {
  std::lock_guard<std::mutex> l(m_mutex);
  return unregister_locked(type, out);
}

GC_ERROR CBufNotifyEvent::unregister_locked(uint32_t type, CNewBufListenner** out) {
  const bool had = !m_registered.empty();
  notify_locked(nullptr, true);
  try {
    for (auto it = m_registered.begin(); it != m_registered.end();) {
      if (!*it) {
        it = m_registered.erase(it);
        continue;
      }
      if ((*it)->get_type() == type) {
        if (out) *out = it->get();
        (*it)->set_killed(true);
        m_idle.push_back(*it);
        it = m_registered.erase(it);
      } else {
        ++it;
      }
    }
  } catch (const std::bad_alloc&) {
    m_active = 0;
    return GC_ERR_OUT_OF_MEMORY;
  }
  // A source with nothing registered says so (not an unspecified error).
  return had ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
}

void CBufNotifyEvent::notify(const std::shared_ptr<buffer_queue>& vector, bool kill) {
  if (kill) {
    std::lock_guard<std::mutex> l(m_mutex);
    notify_locked(vector, kill);
    return;
  }
  // The delivery thread's call once per frame. The wake comes after the
  // unlock, so that the woken consumer never waits for a lock this thread still
  // holds. A stream has one listener; any other is woken under the lock. A plain
  // pointer, with no reference count shared with the consumer's: a listener
  // lives until shutdown(), which comes only after the delivery thread ended.
  CNewBufListenner* to_wake = nullptr;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    for (auto& listener : m_registered) {
      if (!listener || listener->get_type() != 1 || !listener->attach(vector)) continue;
      if (to_wake)
        listener->wake();
      else
        to_wake = listener.get();
    }
  }
  if (to_wake) to_wake->wake();
}

void CBufNotifyEvent::notify_locked(const std::shared_ptr<buffer_queue>& vector, bool kill) {
  for (auto& listener : m_registered) {
    if (!listener || listener->get_type() != 1) continue;
    if (kill)
      listener->kill();
    else
      listener->bind(vector);
  }
}

std::shared_ptr<CNewBufListenner> CBufNotifyEvent::find(void* handle) {
  std::lock_guard<std::mutex> l(m_mutex);
  for (auto& listener : m_registered)
    if (listener.get() == handle) return listener;
  for (auto& listener : m_idle)
    if (listener.get() == handle) return listener;
  return nullptr;
}
