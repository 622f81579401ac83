// The tools print what the user asked for and what went wrong; the libraries they load (the
// capture library, libbusmaster, the producers) write their own status lines on the standard
// streams. quiet_libraries() moves those streams to the tool's log file and keeps the terminal
// for the tool, which writes through out() and err().
#pragma once

#include <cstdio>
#include <string>

namespace tools {

// The tool's own streams: stdout and stderr until quiet_libraries() ran.
std::FILE* out();
std::FILE* err();

// Points standard output (and standard error, except in sanitizer builds, whose reports must stay
// on the terminal) at a pipe that a thread of the tool reads: it writes the lines to
// `<program>.log` in the log folder (/var/log/nonbrand when writable, else
// $XDG_STATE_HOME/<program> or ~/.local/state/<program>) and keeps those that tell of a problem,
// so their cause reaches the user even when the log cannot be written. Without a usable folder
// the lines are dropped, and the tool says so once on standard error, with why. A file-size limit
// (ulimit -f) then fails writes instead of ending the tool, and so does a closed pipe on standard
// output (SIGPIPE). Call it once, before anything is loaded; at exit the standard streams go to
// the log directly and the thread ends.
void quiet_libraries(const char* program);

// For a tool that loads no library: a closed pipe on standard output fails the write (and
// finish_output says so) instead of ending the tool without a word.
void keep_writing_on_closed_output();

// The libraries' lines still in the pipe go to the log and the standard streams point at the log
// from now on (as at exit); for a tool about to end by a signal.
void end_library_output();

// At the end of a tool: `status`, or kExitFailed (when `status` is 0) after saying on err() why
// standard output could not be written ("<program>: cannot write the output: No space left on
// device"). A tool's exit status never claims output that was lost.
int finish_output(const char* program, int status);

// The log file quiet_libraries() chose ("" when none).
const std::string& library_log_path();

// " (the libraries' messages are in FILE)" for a failure whose details a library logged, or
// " (the libraries' messages could not be written to FILE: REASON)"; "" without a log.
std::string see_log();

// The lines in which the libraries told of a problem since quiet_libraries() ("emulator: ..." of
// the card emulator, such as a scenario it refuses, and the producers' "GenTL producer: module
// description ..." and "GenTL producer: configuration file ..."), each printed once on err() as
// "<program>: <line>". Tools call it when they end and before a failure line, so the cause the
// libraries wrote reaches the terminal too, whether or not the log could take it.
void report_library_problems(const char* program);

// A failure line: the libraries' problems first, then "<program>: <text>" and where the log is.
void say_failure(const char* program, const std::string& text);

// "<program>: <text>" alone, for what the user caused (a save target that is refused, an
// interruption), where the libraries' log holds nothing of the cause.
void say(const char* program, const std::string& text);

}  // namespace tools
