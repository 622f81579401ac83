// A disk that stops taking a store's writes part-way (as a full disk, or one turned read-only):
// the process's file-size limit makes every write at or past `limit` bytes of a file fail with
// EFBIG while it holds (SIGXFSZ ignored meanwhile). Files the test keeps stay below it.
#pragma once

#include <sys/resource.h>

#include <csignal>

class store_write_limit {
 public:
  explicit store_write_limit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit now = old_;
    now.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~store_write_limit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  store_write_limit(const store_write_limit&) = delete;
  store_write_limit& operator=(const store_write_limit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};
