/*
 * Replaces the terminate handler so that an uncaught out-of-memory exception ends the process with
 * one line of text and exit status 1. The handler inspects the current exception, runs the
 * registered give-back function, builds the line in a stack buffer and writes it straight to a
 * descriptor. Other causes go to the handler that was installed before.
 */
#include "ztlog/memory_failure.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ztlog {
namespace {

// Negative means unset, and the line then goes to descriptor 2.
std::atomic<int> g_user_error_fd{-1};
std::atomic<void (*)()> g_give_back{nullptr};
const char* g_program = "program";
std::terminate_handler g_previous = nullptr;

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    const int n = ::_write(fd, text, static_cast<unsigned>(size));
#else
    const auto n = ::write(fd, text, size);
#endif
    if (n <= 0) {
      // A signal can interrupt the write before any byte is taken, so the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void on_terminate() {
  bool memory = false;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      memory = is_memory_failure(e);
    } catch (...) {
    }
  }
  if (!memory) {
    if (g_previous != nullptr) g_previous();
    std::abort();
  }
  if (const auto give_back = g_give_back.load()) give_back();
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s: ", g_program);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it stored: a 600-character name gives 602, cut
  // to 511, which leaves no room for the words but still a place for the newline.
  std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  length += memory_failure_words(line + length, sizeof line - length - 1);
  line[length++] = '\n';
  const int fd = g_user_error_fd.load();
  write_all(fd >= 0 ? fd : 2, line, length);
  std::_Exit(1);
}

}  // namespace

std::size_t memory_failure_words(char* out, std::size_t size) {
  if (size == 0) return 0;
  int n = std::snprintf(out, size, "not enough memory");
#ifndef _WIN32
  rlimit limit{};
  if (n >= 0 && static_cast<std::size_t>(n) < size && ::getrlimit(RLIMIT_AS, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    const int more = std::snprintf(out + n, size - static_cast<std::size_t>(n),
                                   "; the address space is limited to %llu KiB (ulimit -v): allow more",
                                   static_cast<unsigned long long>(limit.rlim_cur / 1024));
    if (more > 0) n += more;
  }
#endif
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

bool is_memory_failure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return true;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  return system != nullptr && system->code() == std::errc::not_enough_memory;
}

void end_in_words_on_memory_failure(const char* program, void (*give_back)()) {
  g_program = program != nullptr ? program : "program";
  g_give_back = give_back;
  const std::terminate_handler previous = std::set_terminate(on_terminate);
  // A second call finds on_terminate already installed; storing it would make the handler call
  // itself without end.
  if (previous != on_terminate) g_previous = previous;
}

void set_user_error_output(int fd) { g_user_error_fd = fd; }

}  // namespace ztlog
