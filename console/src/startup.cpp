/*
 * Turns a failure that would end a console program into one line on standard error and exit status
 * 1. console_main asks first whether the screen can run, then installs the memory failure handler,
 * and only then calls run. A std::exception that leaves run is worded by fatal_words.
 */
#include <console/startup.hpp>

#include <ftxui/component/screen_interactive.hpp>
#include <ztlog/memory_failure.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include <fmt/format.h>

std::string fatal_words(const std::exception& e) {
  char words[256];
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return std::string(words, ztlog::memory_failure_words(words, sizeof words));
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  // std::thread reports a thread it cannot start as a system_error, typically EAGAIN, so that code
  // counts as a shortage too.
  const bool thread_memory = system && (system->code() == std::errc::not_enough_memory ||
                                        system->code() == std::errc::resource_unavailable_try_again);
  if (!thread_memory) return e.what();
  std::string all(words, ztlog::memory_failure_words(words, sizeof words));
  return all.insert(std::string_view("not enough memory").size(), fmt::format(" to start a thread ({})", e.what()));
}

int report_fatal(const std::exception& e) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, fatal_words(e).c_str());
  return 1;
}

int console_main(const std::function<int()>& run) {
  if (const std::string why = ftxui::ScreenInteractive::Refusal(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    return 1;
  }
  // A shortage met on any thread (the logging's, the refresh's, a job's) ends the program in words
  // on the terminal, given back first.
  ztlog::end_in_words_on_memory_failure(program_invocation_short_name, ftxui::ScreenInteractive::GiveBackTerminal);
  try {
    return run();
  } catch (const std::exception& e) {
    // run's stack is already unwound here; _Exit skips static destructors and atexit handlers,
    // which could otherwise run under threads still working.
    std::_Exit(report_fatal(e));
  }
}
