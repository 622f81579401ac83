#include "cl_producer/sync.hpp"

#include <chrono>

namespace clwin {

CGenTLAutoLock::CGenTLAutoLock(std::recursive_mutex* mutex) : mutex_(mutex), label_{} {
  if (mutex_) mutex_->lock();
}

CGenTLAutoLock::CGenTLAutoLock(std::recursive_mutex* mutex, const char*, bool no_lock)
    : mutex_(mutex), label_{}, no_lock_(no_lock) {
  if (!no_lock_ && mutex_) mutex_->lock();
}

CGenTLAutoLock::~CGenTLAutoLock() {
  if (!no_lock_ && mutex_) mutex_->unlock();
}

#ifdef _WIN32

CGentlEvent::~CGentlEvent() {
  if (handle_) CloseHandle(handle_);
}

bool CGentlEvent::Create(bool manual_reset, bool signalled, const char* name) {
  if (!handle_) handle_ = CreateEventA(nullptr, manual_reset, signalled, name);
  return handle_ != nullptr;
}

bool CGentlEvent::created() const { return handle_ != nullptr; }

bool CGentlEvent::Wait(unsigned ms) { return handle_ && WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

bool CGentlEvent::WaitOk(unsigned ms) {
  if (!handle_) return false;
  const DWORD r = WaitForSingleObject(handle_, ms);
  return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT;
}

bool CGentlEvent::Set() { return handle_ && SetEvent(handle_); }
bool CGentlEvent::Reset() { return handle_ && ResetEvent(handle_); }

#else

CGentlEvent::~CGentlEvent() = default;

// Names are a Win32 matter: a native event is always private to its owner.
bool CGentlEvent::Create(bool manual_reset, bool signalled, const char*) {
  std::lock_guard lock(m_);
  if (!created_) {
    created_ = true;
    manual_ = manual_reset;
    signalled_ = signalled;
  }
  return true;
}

bool CGentlEvent::created() const { return created_; }

CGentlEvent::wait_result CGentlEvent::wait_for(unsigned ms) {
  std::unique_lock lock(m_);
  if (!created_) return wait_result::none;
  auto ready = [this] { return signalled_; };
  bool got = true;
  if (ms == kInfinite) cv_.wait(lock, ready);
  else got = cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
  if (!got) return wait_result::timed_out;
  if (!manual_) signalled_ = false;  // an auto-reset event releases one waiter
  return wait_result::signalled;
}

bool CGentlEvent::Wait(unsigned ms) { return wait_for(ms) == wait_result::signalled; }

bool CGentlEvent::WaitOk(unsigned ms) { return wait_for(ms) != wait_result::none; }

bool CGentlEvent::Set() {
  std::lock_guard lock(m_);
  if (!created_) return false;
  signalled_ = true;
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
  return true;
}

bool CGentlEvent::Reset() {
  std::lock_guard lock(m_);
  if (!created_) return false;
  signalled_ = false;
  return true;
}

#endif

}  // namespace clwin
