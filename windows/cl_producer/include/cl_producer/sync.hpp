// Scoped locks and events of the producer's modules. Portable: the event is a
// mutex with a condition variable, the Win32 slim lock and condition variable
// in the producer file and the standard ones in native builds, so the rings
// and listeners built on it also run under the sanitizers. In the producer
// file a named event is a Win32 event object, visible to other processes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "plat/sync.hpp"

namespace clwin {

// Waits with this time-out never end (Win32 INFINITE).
constexpr unsigned kInfinite = 0xFFFFFFFFu;

// The recursive lock of the locks the delivery thread and a consumer take for
// every frame: plat_sync's, a critical section in the producer file (the C
// runtime's mutex parks its waiters on kernel events, a server round trip each
// under wine), the standard one natively.
using recursive_lock = plat::sync::recursive_mutex;

class CGenTLAutoLock {
 public:
  explicit CGenTLAutoLock(std::recursive_mutex* mutex);
  CGenTLAutoLock(std::recursive_mutex* mutex, const char* label, bool no_lock);
  virtual ~CGenTLAutoLock();
  CGenTLAutoLock(const CGenTLAutoLock&) = delete;
  CGenTLAutoLock& operator=(const CGenTLAutoLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
  bool no_lock_ = false;
};

class CSyncBase {
 public:
  virtual ~CSyncBase() = default;
  virtual bool Wait(unsigned ms) = 0;
  virtual bool WaitOk(unsigned ms) = 0;
};

// An event that exists after Create: auto-reset (one waiter released per Set)
// or manual-reset (signalled until Reset). Nothing succeeds before Create.
// The producer's own events are private to the process: Set and Reset stay
// in user mode and only a wait that must sleep leaves it (a kernel event
// costs a system call per Set, a server round trip under wine).
class CGentlEvent : public CSyncBase {
 public:
  CGentlEvent() = default;
  ~CGentlEvent() override;
  CGentlEvent(const CGentlEvent&) = delete;
  CGentlEvent& operator=(const CGentlEvent&) = delete;
  // True only when signalled within `ms` (kInfinite: no limit).
  bool Wait(unsigned ms) override;
  // True when signalled or timed out; false without the event.
  bool WaitOk(unsigned ms) override;
  bool Create(bool manual_reset, bool signalled, const char* name);
  bool Set();
  bool Reset();
  bool created() const;
#ifdef _WIN32
  // The Win32 event object of a named event; null for a private one.
  HANDLE handle() const { return handle_; }
#endif

 private:
  enum class wait_result {
    signalled,
    timed_out,
    none
  };
  wait_result wait_for(unsigned ms);
#ifdef _WIN32
  HANDLE handle_ = nullptr;
  SRWLOCK m_ = SRWLOCK_INIT;
  CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
#else
  std::mutex m_;
  std::condition_variable cv_;
#endif
  bool created_ = false, manual_ = false, signalled_ = false;
};

}  // namespace clwin
