// While it lives, what is written on standard error (the card library reports failures there)
// goes to the log as "card library: ..." lines: on a full screen those lines would be drawn over
// the UI, and a screen that writes only the cells that change would keep them there.
#pragma once

#include <thread>

class stderr_to_log {
 public:
  // Throws, with standard error as it was, when the thread that logs the lines cannot start.
  stderr_to_log();
  // Gives standard error back and waits until every line written so far is logged.
  ~stderr_to_log();
  stderr_to_log(const stderr_to_log&) = delete;
  stderr_to_log& operator=(const stderr_to_log&) = delete;

 private:
  void start_reader(int fd);
  int saved_ = -1;
  std::thread reader_;
};
