// A job that must not stop half-way (a flash burn, a file being written) and the signals that
// would otherwise cut it.
//
// Threading: install() once from the main thread before any job. job objects may be made and
// destroyed on any thread; noted() and exit_status() may be read from any thread.
#pragma once

#include <span>

namespace jobguard {

// Every signal whose default action ends the process without a core dump and that a program can
// catch, and SIGQUIT (the terminal's quit key), which a job must outlive as well. SIGPIPE is left
// out: a program ignores it and meets it as a failed write.
std::span<const int> terminating_signals();

enum class mode {
  // Between jobs a terminating signal (a console event on Windows) ends the program as it would
  // without the guard; during a job it is noted and the job goes on.
  end_between_jobs,
  // Always noted, never acted on: the program looks at noted() itself (a full-screen console whose
  // loop ends on its own signals).
  note_only,
};

// Installs the handlers (once; a second call only changes the mode). Also ignores SIGPIPE.
void install(mode m);

// What the program gives back (a console's code page) before the guard ends it on a signal or a
// console event: one function, a second call replaces it, nullptr removes it. It runs on the
// handler's thread on Windows, natively inside the signal handler (async-signal-safe calls only).
// One handler for all, so no other handler's order decides how the program ends.
void at_end(void (*give_back)());

// While one exists, a terminating signal is noted, and the first one of the job is told on
// standard error as "waiting for the job to finish...".
class job {
 public:
  job();
  ~job();
  job(const job&) = delete;
  job& operator=(const job&) = delete;
};

// The first terminating signal noted (Windows: SIGINT for Ctrl-C and Ctrl-Break, SIGTERM for
// closing the console, logging off or shutting down); 0 when none came. On Windows a program the
// guard ends (between jobs, or when its console closes after the job) ends with 128 + this, as
// natively: the system's default would end it with another code (wine's with 0).
int noted();

// What the program ends with: `status` when no signal was noted, else 128 + the signal, as a shell
// reports a program a signal ended.
int exit_status(int status);

}  // namespace jobguard
