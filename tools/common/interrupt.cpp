#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "library_output.h"

namespace tools {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// A second signal of the same kind ends the tool at once.
extern "C" void on_interrupt(int sig) {
  g_signal.store(sig);
  std::signal(sig, SIG_DFL);
}

}  // namespace

void catch_interrupts() {
  // A signal the tool was started ignoring (SIGINT in a background job of a script) stays ignored.
  // A hang-up (the terminal closed) stops the tool as cleanly: its files are still wanted.
#ifdef SIGHUP
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
#else
  for (const int sig : {SIGINT, SIGTERM})
#endif
    if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
}

int interrupted() { return g_signal.load(); }

void end_if_interrupted() {
  const int sig = g_signal.load();
  if (sig == 0) return;
  end_library_output();  // the default action ends the process without flushing or exit handlers
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace tools
