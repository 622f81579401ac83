// What the soaks share: their size from the environment and a watchdog that
// ends the process when a run has not ended in time, so a hang fails the test
// instead of stalling the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace acqtest {

inline unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

struct watchdog {
  std::atomic<bool> done{false};
  std::thread t;
  explicit watchdog(std::chrono::seconds limit)
      : t([this, limit] {
          const auto end = std::chrono::steady_clock::now() + limit;
          while (!done) {
            if (std::chrono::steady_clock::now() > end) {
              std::fprintf(stderr, "soak watchdog: no end after %lld s\n", static_cast<long long>(limit.count()));
              std::fflush(stderr);
              std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~watchdog() {
    done = true;
    t.join();
  }
};

}  // namespace acqtest
