// The producer's own threads (acquisition delivery and status, link watches).
// In the producer file each one holds a reference on the file while it runs
// and drops it as it ends: a consumer that unloads the file without closing
// it leaves the file loaded until they end, instead of leaving them running
// in unmapped code. Natively a plain std::thread.
#pragma once

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace clwin {

class module_thread {
 public:
  module_thread() = default;
  ~module_thread() { join(); }
  module_thread(module_thread&& other) noexcept { swap(other); }
  module_thread& operator=(module_thread&& other) noexcept {
    if (this != &other) {
      join();
      swap(other);
    }
    return *this;
  }
  module_thread(const module_thread&) = delete;
  module_thread& operator=(const module_thread&) = delete;

  // Runs `body` on a new thread; false when this one already has a thread or
  // the system refused one.
  bool start(std::function<void()> body);
  bool joinable() const;
  // Waits for the thread to end; never call it from the thread itself, nor
  // under the loader's lock (the thread's end takes it).
  void join();

 private:
  void swap(module_thread& other) noexcept;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  std::thread thread_;
#endif
};

}  // namespace clwin
