// The Win32 side of plat/sync.hpp (Windows build only).
#ifdef _WIN32
#include "plat/sync.hpp"

#include <windows.h>

namespace plat::sync {

// The header keeps each of these objects in a single `void*`; a different size would let the Win32
// calls write past the member.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
// Takes the pointer by reference because the lock lives in the member's own bytes; a copy would
// give every caller a separate lock.
PSRWLOCK srw(void*& p) { return reinterpret_cast<PSRWLOCK>(&p); }
}  // namespace

void mutex::lock() { AcquireSRWLockExclusive(srw(srw_)); }
bool mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(srw_)) != 0; }
void mutex::unlock() { ReleaseSRWLockExclusive(srw(srw_)); }

void shared_mutex::lock() { AcquireSRWLockExclusive(srw(srw_)); }
bool shared_mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(srw_)) != 0; }
void shared_mutex::unlock() { ReleaseSRWLockExclusive(srw(srw_)); }
void shared_mutex::lock_shared() { AcquireSRWLockShared(srw(srw_)); }
bool shared_mutex::try_lock_shared() { return TryAcquireSRWLockShared(srw(srw_)) != 0; }
void shared_mutex::unlock_shared() { ReleaseSRWLockShared(srw(srw_)); }

// `cs_` may be larger than the real structure but never smaller or less strictly aligned.
static_assert(sizeof(CRITICAL_SECTION) <= 40 && alignof(CRITICAL_SECTION) <= 8);
recursive_mutex::recursive_mutex() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(cs_)); }
recursive_mutex::~recursive_mutex() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(cs_)); }
void recursive_mutex::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(cs_)); }
bool recursive_mutex::try_lock() { return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(cs_)) != 0; }
void recursive_mutex::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(cs_)); }

void condition_variable::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }
void condition_variable::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }
// The caller must hold `m` exclusively, which is what the flags value 0 says. The call releases it
// while sleeping and takes it again before returning, also after a timeout. The result is not
// passed on: wait_until judges a timeout by the clock, and its predicate forms test again after
// each wake-up.
void condition_variable::sleep(mutex& m, unsigned long ms) {
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cv_), srw(m.srw_), ms, 0);
}

}  // namespace plat::sync
#endif
