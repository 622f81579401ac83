// New-buffer notification: the waitable signal, a data stream's two buffer
// queues, the listener behind a NEW_BUFFER event handle and the stream's
// notifier; plus the listener table of the event entry points.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "zt_gentl_api.h"

// A signal with an abort. A successful wait consumes the signal; an abort is
// consumed by the first wait that sees it.
class CGentlEvent {
 public:
  CGentlEvent() = default;
  virtual ~CGentlEvent() = default;
  CGentlEvent(const CGentlEvent&) = delete;
  CGentlEvent& operator=(const CGentlEvent&) = delete;

  void Set();
  // Sets the signal and wakes one waiter: for a signal that the first waiter
  // consumes anyway, without waking the others only to sleep again.
  void Post();
  void Reset();
  void ClearWake();
  void Abort();
  // Milliseconds; GENTL_INFINITE waits without a deadline.
  bool Wait(uint64_t milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  uint8_t m_signalled = 0;
  uint8_t m_abort = 0;
};

// Reads the user pointer of a buffer handle (the stream's buffer record).
using user_pointer_reader = void* (*)(void* buffer);

// A data stream's input list (queued, waiting for the engine) and output queue
// (filled, waiting for EventGetData). Holds buffer handles only; a buffer sits
// in at most one of them. Its lock is taken last (after a listener's) and is
// never held while calling out, so it is a plain mutex. Waiters for filled
// buffers wait on their listener's signal, not here.
class buffer_queue {
 public:
  buffer_queue() = default;
  buffer_queue(const buffer_queue&) = delete;
  buffer_queue& operator=(const buffer_queue&) = delete;

  // Appends a buffer to the input list; false when it sits in either queue.
  bool queue(void* buffer);
  // Takes a buffer out of the input list again (the engine refused it).
  void unqueue(void* buffer);
  // Moves a filled buffer from the input list to the output queue; waits up
  // to `timeout` ms for the input list when it is empty.
  GC_ERROR complete(void* buffer, uint64_t timeout);
  // Takes the oldest filled buffer and reads its user pointer before a revoke
  // can reach the buffer; false when the output queue is empty.
  // `more`, when given, tells whether other filled buffers still wait.
  bool take(void** buffer, void** user, user_pointer_reader reader, bool* more = nullptr);
  // Moves every queued buffer to the output queue as it is; `each` sees each one.
  void input_to_output(void (*each)(void* buffer));
  void discard_output();
  // Wakes every waiter and empties both queues.
  void flush();
  // Wakes every waiter, keeping the queues.
  void wake();
  // Ends every present and future wait of complete() until rearmed: a stop
  // must never leave the delivery thread blocked there.
  void release_waiters();
  void rearm();
  bool released() const;

  bool queued(void* buffer) const;  // in either queue
  bool in_input(void* buffer) const;
  bool has_output() const;
  size_t input_count() const;
  size_t output_count() const;
  // The input list in queue order.
  std::vector<void*> input() const;

  std::atomic<bool> open{false};

 private:
  mutable std::mutex m_mutex;
  std::vector<void*> m_input;
  std::vector<void*> m_output;
  // Only the delivery thread waits on it, and only for an empty input list.
  CGentlEvent m_input_signal;
  bool m_released = false;
};

// Result of one handed-out buffer: the GenTL NEW_BUFFER event data.
struct new_buffer_data {
  void* buffer;
  void* user_pointer;
};
static_assert(sizeof(new_buffer_data) == 16);

class CGentlListenner {
 public:
  virtual ~CGentlListenner() = default;
  virtual bool enable() = 0;
  virtual void reset() = 0;
  virtual void bind(const std::shared_ptr<buffer_queue>& vector) = 0;
  virtual GC_ERROR get_new_buf(new_buffer_data* out, uint64_t timeout) = 0;
  virtual uint32_t get_type() = 0;
  virtual bool is_killed() = 0;
  virtual void set_killed(bool killed) = 0;
  virtual void kill() = 0;
};

class CNewBufListenner : public CGentlListenner {
 public:
  explicit CNewBufListenner(user_pointer_reader reader);
  ~CNewBufListenner() override;

  bool enable() override;
  void reset() override;
  void bind(const std::shared_ptr<buffer_queue>& vector) override;
  GC_ERROR get_new_buf(new_buffer_data* out, uint64_t timeout) override;
  uint32_t get_type() override { return m_type; }
  bool is_killed() override;
  void set_killed(bool killed) override;
  void kill() override;

  uint64_t delivered() const;
  // bind in two steps, for a notifier that wakes after its own unlock: attach
  // answers whether the listener is to be woken, wake sets its signal.
  bool attach(const std::shared_ptr<buffer_queue>& vector);
  void wake();

 private:
  // With m_mutex held.
  // `waiting`: the caller is one of the waiting callers counted in m_waiting.
  GC_ERROR take_locked(new_buffer_data* out, bool waiting);

  uint32_t m_type = 1;
  uint8_t m_killed = 0;
  uint8_t m_enabled = 1;
  // Shared so that a waiter keeps the queues alive while the stream closes.
  std::shared_ptr<buffer_queue> m_vector;
  CGentlEvent m_signal;
  void* m_current = nullptr;
  uint64_t m_delivered = 0;
  uint32_t m_waiting = 0;  // callers of get_new_buf past their first look
  void* m_last = nullptr;
  void* m_last_user = nullptr;
  user_pointer_reader m_reader;
  // Never held while calling out or waiting: a plain mutex.
  mutable std::mutex m_mutex;
};

class CNotifyEvent {
 public:
  virtual ~CNotifyEvent() = default;
  virtual GC_ERROR register_listener(uint32_t type, CNewBufListenner** out) = 0;
  virtual GC_ERROR unregister_listener(uint32_t type, CNewBufListenner** out) = 0;
  virtual void notify(const std::shared_ptr<buffer_queue>& vector, bool kill) = 0;
};

// A stream's notifier. Listeners are shared: an EventGetData that is waiting
// when the stream closes keeps its listener alive and returns -1012.
class CBufNotifyEvent : public CNotifyEvent {
 public:
  CBufNotifyEvent() = default;
  ~CBufNotifyEvent() override;

  // Creates the stream's one listener (idle) and activates the notifier.
  bool activate(user_pointer_reader reader);
  // Kills every listener, unregisters and destroys them all.
  void shutdown();

  GC_ERROR register_listener(uint32_t type, CNewBufListenner** out) override;
  GC_ERROR unregister_listener(uint32_t type, CNewBufListenner** out) override;
  void notify(const std::shared_ptr<buffer_queue>& vector, bool kill) override;

  // The listener behind an event handle, kept alive for the caller.
  std::shared_ptr<CNewBufListenner> find(void* handle);
  bool active();

 private:
  // The work of notify and unregister_listener with m_mutex held.
  void notify_locked(const std::shared_ptr<buffer_queue>& vector, bool kill);
  GC_ERROR unregister_locked(uint32_t type, CNewBufListenner** out);

  std::mutex m_mutex;  // the listener calls made under it never come back here
  std::list<std::shared_ptr<CNewBufListenner>> m_registered;
  std::list<std::shared_ptr<CNewBufListenner>> m_idle;
  uint8_t m_active = 0;
};

namespace gentl {

// A registered event: its data stream and its listener. The listener is held
// here, so that an event call finds it without the stream notifier's lock,
// which the delivery thread takes for every frame.
struct listener_entry {
  void* stream = nullptr;
  std::shared_ptr<CNewBufListenner> listener;
};

// By event handle; guarded by the event lock.
std::map<void*, listener_entry>& listener_table();

// Removes every listener registered on the given data stream.
void purge_listeners_of(void* data_stream);

}  // namespace gentl
