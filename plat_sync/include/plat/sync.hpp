// Locks and condition variables of the emulated driver and card. In the
// Windows build they are the Win32 slim lock, critical section and condition
// variable, whose waits stay in the process: under wine the C runtime's
// mutexes and condition variables (winpthreads) park a contended waiter on a
// kernel object, a wineserver round trip per wait and per wake-up, and two
// threads sharing a card paid that for nearly every request. Natively they
// are the standard types. The header needs no <windows.h> (the layer's kernel
// names would meet it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace plat::sync {

#ifdef _WIN32

class condition_variable;

class mutex {
 public:
  constexpr mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class condition_variable;
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, zero when new
};

class shared_mutex {
 public:
  constexpr shared_mutex() = default;
  shared_mutex(const shared_mutex&) = delete;
  shared_mutex& operator=(const shared_mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;
};

// A critical section: the owner may take it again.
class recursive_mutex {
 public:
  recursive_mutex();
  ~recursive_mutex();
  recursive_mutex(const recursive_mutex&) = delete;
  recursive_mutex& operator=(const recursive_mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  alignas(8) unsigned char cs_[40];  // a CRITICAL_SECTION (checked in sync.cpp)
};

class condition_variable {
 public:
  constexpr condition_variable() = default;
  condition_variable(const condition_variable&) = delete;
  condition_variable& operator=(const condition_variable&) = delete;
  void notify_one();
  void notify_all();

  void wait(std::unique_lock<mutex>& lk) { sleep(*lk.mutex(), kForever); }
  template <class Predicate>
  void wait(std::unique_lock<mutex>& lk, Predicate ready) {
    while (!ready()) wait(lk);
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(std::unique_lock<mutex>& lk, const std::chrono::time_point<Clock, Duration>& t) {
    const auto left = t - Clock::now();
    if (left > decltype(left)::zero()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      sleep(*lk.mutex(), ms >= kForever ? kForever - 1 : static_cast<unsigned long>(ms));
    }
    return Clock::now() < t ? std::cv_status::no_timeout : std::cv_status::timeout;
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::unique_lock<mutex>& lk, const std::chrono::time_point<Clock, Duration>& t, Predicate ready) {
    while (!ready())
      if (wait_until(lk, t) == std::cv_status::timeout) return ready();
    return true;
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<mutex>& lk, const std::chrono::duration<Rep, Period>& d) {
    return wait_until(lk, std::chrono::steady_clock::now() + d);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<mutex>& lk, const std::chrono::duration<Rep, Period>& d, Predicate ready) {
    return wait_until(lk, std::chrono::steady_clock::now() + d, std::move(ready));
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFFul;  // INFINITE
  void sleep(mutex& m, unsigned long ms);
  void* cv_ = nullptr;  // a CONDITION_VARIABLE: one pointer, zero when new
};

#else

using mutex = std::mutex;
using shared_mutex = std::shared_mutex;
using recursive_mutex = std::recursive_mutex;
using condition_variable = std::condition_variable;

#endif

}  // namespace plat::sync
