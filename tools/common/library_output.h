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
// on the terminal) at `<program>.log` in the log folder: /var/log/nonbrand when writable, else
// $XDG_STATE_HOME/<program> or ~/.local/state/<program>. Without a usable folder the lines are
// dropped, and the tool says so once on standard error, with why. A file-size limit (ulimit -f) then fails writes
// instead of ending the tool. Call it once, before anything is loaded.
void quiet_libraries(const char* program);

// The log file quiet_libraries() chose ("" when none).
const std::string& library_log_path();

// " (the libraries' messages are in FILE)" for a failure whose details a library logged; "" without a log.
std::string see_log();

// The lines in which the libraries told of a problem since quiet_libraries() ("emulator: ..." of
// the card emulator, such as a scenario it refuses, and the producers' "GenTL producer: module
// description ..." and "GenTL producer: configuration file ..."), each printed once on err() as
// "<program>: <line>". Tools call it when they end and before a failure line, so the cause the
// libraries wrote to the log reaches the terminal too.
void report_library_problems(const char* program);

// A failure line: the libraries' problems first, then "<program>: <text>" and where the log is.
void say_failure(const char* program, const std::string& text);

// "<program>: <text>" alone, for what the user caused (a save target that is refused, an
// interruption), where the libraries' log holds nothing of the cause.
void say(const char* program, const std::string& text);

}  // namespace tools
