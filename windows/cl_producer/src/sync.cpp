#include "cl_producer/sync.hpp"

#include <chrono>

namespace clwin {

CGenTLAutoLock::CGenTLAutoLock(std::recursive_mutex* mutex) : mutex_(mutex) {
  if (mutex_) mutex_->lock();
}

CGenTLAutoLock::CGenTLAutoLock(std::recursive_mutex* mutex, const char*, bool no_lock)
    : mutex_(mutex), no_lock_(no_lock) {
  if (!no_lock_ && mutex_) mutex_->lock();
}

CGenTLAutoLock::~CGenTLAutoLock() {
  if (!no_lock_ && mutex_) mutex_->unlock();
}

namespace {

using steady = std::chrono::steady_clock;

#ifdef _WIN32
// The slim lock held for one event operation, and the sleep on its condition variable.
class held {
 public:
  explicit held(SRWLOCK& m) : m_(m) { AcquireSRWLockExclusive(&m_); }
  ~held() { ReleaseSRWLockExclusive(&m_); }
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  void sleep(CONDITION_VARIABLE& cv, unsigned ms) { SleepConditionVariableSRW(&cv, &m_, ms, 0); }

 private:
  SRWLOCK& m_;
};
void wake(CONDITION_VARIABLE& cv, bool all) { all ? WakeAllConditionVariable(&cv) : WakeConditionVariable(&cv); }
#else
class held {
 public:
  explicit held(std::mutex& m) : lock_(m) {}
  void sleep(std::condition_variable& cv, unsigned ms) {
    if (ms == kInfinite)
      cv.wait(lock_);
    else
      cv.wait_for(lock_, std::chrono::milliseconds(ms));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};
void wake(std::condition_variable& cv, bool all) { all ? cv.notify_all() : cv.notify_one(); }
#endif

}  // namespace

CGentlEvent::~CGentlEvent() {
#ifdef _WIN32
  if (handle_) CloseHandle(handle_);
#endif
}

bool CGentlEvent::Create(bool manual_reset, bool signalled, const char* name) {
  held lock(m_);
  if (created_) return true;
#ifdef _WIN32
  if (name && *name) {
    handle_ = CreateEventA(nullptr, manual_reset, signalled, name);
    if (!handle_) return false;
  }
#else
  (void)name;  // names are a Win32 matter: a native event is always private to its owner
#endif
  created_ = true;
  manual_ = manual_reset;
  signalled_ = signalled;
  return true;
}

bool CGentlEvent::created() const { return created_; }

CGentlEvent::wait_result CGentlEvent::wait_for(unsigned ms) {
#ifdef _WIN32
  if (handle_) {
    const DWORD r = WaitForSingleObject(handle_, ms);
    return r == WAIT_OBJECT_0 ? wait_result::signalled : r == WAIT_TIMEOUT ? wait_result::timed_out : wait_result::none;
  }
#endif
  held lock(m_);
  if (!created_) return wait_result::none;
  const auto deadline = steady::now() + std::chrono::milliseconds(ms);
  while (!signalled_) {
    unsigned left = kInfinite;
    if (ms != kInfinite) {
      const auto now = steady::now();
      if (now >= deadline) return wait_result::timed_out;
      // Rounded up, so a wake-up just before the deadline does not spin.
      left = static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    lock.sleep(cv_, left);
  }
  if (!manual_) signalled_ = false;  // an auto-reset event releases one waiter
  return wait_result::signalled;
}

bool CGentlEvent::Wait(unsigned ms) { return wait_for(ms) == wait_result::signalled; }

bool CGentlEvent::WaitOk(unsigned ms) { return wait_for(ms) != wait_result::none; }

bool CGentlEvent::Set() {
#ifdef _WIN32
  if (handle_) return SetEvent(handle_);
#endif
  held lock(m_);
  if (!created_) return false;
  signalled_ = true;
  // Woken under the lock: a waiter cannot return, and its owner free the event, before this call is done.
  wake(cv_, manual_);
  return true;
}

bool CGentlEvent::Reset() {
#ifdef _WIN32
  if (handle_) return ResetEvent(handle_);
#endif
  held lock(m_);
  if (!created_) return false;
  signalled_ = false;
  return true;
}

}  // namespace clwin
