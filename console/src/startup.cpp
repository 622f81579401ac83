#include <console/startup.hpp>

#include <ftxui/component/screen_interactive.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include <fmt/format.h>
#include <sys/resource.h>

std::string fatal_words(const std::exception& e) {
  std::string words;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                      (system && (system->code() == std::errc::not_enough_memory ||
                                  system->code() == std::errc::resource_unavailable_try_again));
  if (dynamic_cast<const std::bad_alloc*>(&e))
    words = "not enough memory";
  else if (memory)
    words = fmt::format("not enough memory to start a thread ({})", e.what());
  else
    words = e.what();
  rlimit limit{};
  if (memory && ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    words += fmt::format("; the address space is limited to {} KiB (ulimit -v): allow more", limit.rlim_cur / 1024);
  return words;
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
  try {
    return run();
  } catch (const std::exception& e) {
    std::_Exit(report_fatal(e));
  }
}
