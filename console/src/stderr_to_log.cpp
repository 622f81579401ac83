/*
 * Sends what the process writes to standard error through a pipe to a reader thread, which logs it
 * line by line as warnings. saved_ holds the former standard error, and -1 there means nothing is
 * redirected. The destructor puts it back and waits for the reader. g_logger must be set before
 * text arrives.
 */
#include <console/stderr_to_log.hpp>
#include <console/user_sink.hpp>
#include <ztlog/memory_failure.hpp>

#include <cerrno>
#include <cstdio>
#include <string>

#include <unistd.h>

stderr_to_log::stderr_to_log() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  saved_ = ::dup(STDERR_FILENO);
  if (saved_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    return;
  }
  ::close(fds[1]);
  ztlog::set_user_error_output(saved_);
  try {
    start_reader(fds[0]);
  } catch (...) {
    // Standard error as it was: what stops the program must reach the terminal.
    ztlog::set_user_error_output(-1);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds[0]);
    saved_ = -1;
    throw;
  }
}

void stderr_to_log::start_reader(int fd) {
  reader_ = std::thread([fd] {
    std::string pending;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      pending.append(buf, std::size_t(n));
      // A read may stop inside a line: "ab\ncd" logs "ab" and keeps "cd" until more bytes or the
      // pipe's end.
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        LOG_WARNING(g_logger, "card library: {}", pending.substr(0, nl));
    }
    if (!pending.empty()) LOG_WARNING(g_logger, "card library: {}", pending);
    ::close(fd);
  });
}

stderr_to_log::~stderr_to_log() {
  if (saved_ < 0) return;
  // Text still buffered must enter the pipe before the descriptor is switched back.
  std::fflush(stderr);
  ztlog::set_user_error_output(-1);
  ::dup2(saved_, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
  ::close(saved_);
  if (reader_.joinable()) reader_.join();
}
