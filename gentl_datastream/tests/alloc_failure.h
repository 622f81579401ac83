// An allocation that fails on purpose, as it does when memory runs out: the program's operator
// new throws std::bad_alloc for allocations of one size made on one named thread, after a number
// of them have passed. Include from exactly one source file of a test program (it replaces the
// global operator new and delete of that program).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace alloc_failure {

// The thread sanitizer's runtime defines the program's operator new itself (a second one does not
// link): there nothing can be made to fail, and tests that need it say so and skip.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool available = false;
#else
inline constexpr bool available = true;
#endif

inline std::atomic<std::size_t> g_size{0};  // 0: nothing fails
inline std::atomic<int> g_skip{0};
inline std::atomic<int> g_failed{0};
inline char g_thread[16] = {};

// The allocations of `size` bytes on the thread named `thread` fail after `skip` of them passed.
inline void arm(std::size_t size, int skip, const char* thread) {
  std::strncpy(g_thread, thread, sizeof g_thread - 1);
  g_failed = 0;
  g_skip = skip;
  g_size = size;
}
inline void disarm() { g_size = 0; }
inline int failed() { return g_failed.load(); }

inline bool should_fail(std::size_t size) {
  if (size == 0 || size != g_size.load(std::memory_order_relaxed)) return false;
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || std::strcmp(name, g_thread) != 0) return false;
  if (g_skip.fetch_sub(1) > 0) return false;
  ++g_failed;
  return true;
}

}  // namespace alloc_failure

#if !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
  if (alloc_failure::should_fail(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
