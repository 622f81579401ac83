// Event listeners and the subjects that own them. A GenTL event handle is a
// listener's address: registration activates it, the producer's threads bind
// it to the ring that holds its data, EventGetData fetches one datum at a
// time between begin_wait and end_wait, and unregistration kills it (waking
// any waiter with GC_ERR_ABORT) and keeps it idle for reuse.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "cl_producer/frame_spin.hpp"
#include "cl_producer/rings.hpp"
#include "cl_producer/sync.hpp"

namespace clwin {

// The new-buffer event's datum: the buffer handle and its user pointer.
struct new_buffer_datum {
  std::uint64_t buffer;
  std::uint64_t user_pointer;
};
static_assert(sizeof(new_buffer_datum) == 16);

class CGentlListenner {
 public:
  virtual ~CGentlListenner() = default;
  virtual bool create(int kind) = 0;
  virtual void reset_data() = 0;
  virtual void bind(CRingBase* ring) = 0;
  // GC_ERR_NOT_INITIALIZED not created, GC_ERR_ABORT killed (also during the wait), GC_ERR_TIMEOUT time-out,
  // else the fetch's result.
  virtual int get_data(void* destination, unsigned timeout_ms) = 0;
  virtual int get_type() = 0;
  virtual bool is_killed() = 0;
  virtual void set_killed(bool killed) = 0;
  // False when killed. Fetches of several threads take turns in get_data: a second waiter
  // waits while the first fetches, within its own time-out.
  virtual bool begin_wait() = 0;
  virtual void end_wait() = 0;
  // True once no fetch is in progress (at once when none is).
  virtual bool wait_idle(unsigned timeout_ms) = 0;
  // EventKill: the fetch in progress, or else the next one, ends with GC_ERR_ABORT;
  // the listener stays registered and later fetches wait as before.
  virtual void abort_wait() = 0;
  // The data waiting in the bound ring's output queue for the next fetches.
  virtual std::size_t queued() = 0;
};

// What both listener kinds share; the fetch is each kind's own.
class CListennerBase : public CGentlListenner {
 public:
  explicit CListennerBase(int kind) : kind_(kind) {}
  void reset_data() override;
  void bind(CRingBase* ring) override;
  int get_data(void* destination, unsigned timeout_ms) override;
  int get_type() override;
  bool is_killed() override;
  void set_killed(bool killed) override;
  bool begin_wait() override;
  void end_wait() override;
  bool wait_idle(unsigned timeout_ms) override;
  void abort_wait() override;
  std::size_t queued() override;
  virtual void kill() { set_killed(true); }
  std::uint64_t delivered() const { return delivered_; }

 protected:
  bool make_events();
  // Under the listener lock: whether an EventKill waits to be answered, which this answers.
  bool take_abort();
  // Whether a bound ring holds data worth waking a waiter for.
  virtual bool ring_has_data(CRingBase* ring) = 0;
  virtual int fetch(CRingBase* ring, void* destination, unsigned wait_ms) = 0;

  int kind_;
  std::atomic<std::uint64_t> delivered_{0};
  bool killed_ = true;              // idle until registered
  std::atomic<bool> abort_{false};  // an EventKill not yet answered; written under lock_, read by a spin
  std::atomic<bool> created_{false};
  CRingBase* ring_ = nullptr;
  CGentlEvent data_event_, idle_event_;
  recursive_lock lock_, busy_lock_;
  int busy_ = 0;  // fetches between begin_wait and end_wait, the one whose turn it is included

 private:
  // Waits until no other thread fetches (true), or the listener is killed or the time is up.
  bool take_turn(unsigned timeout_ms);
  int fetch_in_turn(void* destination, unsigned timeout_ms);
  void give_turn();

  std::mutex turn_mu_;  // taken after lock_ never: a kill releases lock_ before it wakes the queue
  std::condition_variable turn_cv_;
  bool turn_taken_ = false;
  std::atomic<bool> killed_now_{true};  // killed_, for the threads waiting for their turn and a spin
  frame_spin spin_;                     // the fetch in turn's, before it sleeps for a new buffer
};

class CNewBufListenner : public CListennerBase {
 public:
  CNewBufListenner() : CListennerBase(1) {}
  bool create(int kind) override;

 protected:
  bool ring_has_data(CRingBase* ring) override;
  int fetch(CRingBase* ring, void* destination, unsigned wait_ms) override;

 private:
  buffer_entry* last_entry_ = nullptr;
  new_buffer_datum last_{};
};

class CDevListenner : public CListennerBase {
 public:
  CDevListenner() : CListennerBase(0) {}
  bool create(int kind) override;

 protected:
  bool ring_has_data(CRingBase* ring) override;
  int fetch(CRingBase* ring, void* destination, unsigned wait_ms) override;
};

class CNotifyEvent {
 public:
  virtual ~CNotifyEvent() = default;
  virtual int register_listener(int kind, CGentlListenner** listener) = 0;
  virtual int unregister_listener(int kind, CGentlListenner** listener) = 0;
  virtual int notify(int kind, CRingBase* ring, bool kill) = 0;
};

// The data stream's subject: one new-buffer listener. Registration and
// unregistration are serialised by the producer core's event lock.
class CBufNotifyEvent : public CNotifyEvent {
 public:
  CBufNotifyEvent() = default;
  ~CBufNotifyEvent() override;
  bool create();
  // GC_ERR_NOT_IMPLEMENTED kind other than 1, GC_ERR_NOT_INITIALIZED not created, GC_ERR_RESOURCE_IN_USE already
  // registered.
  int register_listener(int kind, CGentlListenner** listener) override;
  // Kills the listener, waits up to 5 s for a fetch to end; GC_ERR_ERROR when none is active.
  int unregister_listener(int kind, CGentlListenner** listener) override;
  int notify(int kind, CRingBase* ring, bool kill) override;

 private:
  std::unique_ptr<CNewBufListenner> listener_;
  // Guards the lists: notify comes from the delivery thread while a consumer registers.
  recursive_lock lock_;
  std::deque<CNewBufListenner*> active_, idle_;
  bool created_ = false;
};

// The device's subject: the link-event listeners 4001, 4003, 4004 and 4005.
class CDevLinkSubject : public CNotifyEvent {
 public:
  CDevLinkSubject() = default;
  ~CDevLinkSubject() override;
  // Once: false when called again.
  bool init();
  // GC_ERR_NOT_IMPLEMENTED kind outside 4001..4005, GC_ERR_RESOURCE_IN_USE already registered or 4002.
  int register_listener(int kind, CGentlListenner** listener) override;
  int unregister_listener(int kind, CGentlListenner** listener) override;
  int notify(int kind, CRingBase* ring, bool kill) override;

 private:
  CDevListenner members_[4];
  recursive_lock lock_;  // as in CBufNotifyEvent
  std::deque<CDevListenner*> active_, idle_;
  bool initialised_ = false, created_ = false;
};

}  // namespace clwin
