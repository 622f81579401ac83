// Scoped locks and events of the producer's modules. Portable: the event is a
// Win32 event in the producer file and a mutex with a condition variable in
// native builds, so the rings and listeners built on it also run under the
// sanitizers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace clwin {

// Waits with this time-out never end (Win32 INFINITE).
constexpr unsigned kInfinite = 0xFFFFFFFFu;

class CGenTLAutoLock {
 public:
  explicit CGenTLAutoLock(std::recursive_mutex* mutex);
  CGenTLAutoLock(std::recursive_mutex* mutex, const char* label, bool no_lock);
  virtual ~CGenTLAutoLock();
  CGenTLAutoLock(const CGenTLAutoLock&) = delete;
  CGenTLAutoLock& operator=(const CGenTLAutoLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
  char label_[128];
  int result_ = 0;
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
  HANDLE handle() const { return handle_; }
#endif

 private:
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  enum class wait_result { signalled, timed_out, none };
  wait_result wait_for(unsigned ms);
  std::mutex m_;
  std::condition_variable cv_;
  bool created_ = false, manual_ = false, signalled_ = false;
#endif
};

}  // namespace clwin
