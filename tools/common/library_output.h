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
// dropped. Call it once, before anything is loaded.
void quiet_libraries(const char* program);

// The log file quiet_libraries() chose ("" when none).
const std::string& library_log_path();

// " (the libraries' messages are in FILE)" for a failure whose details a library logged; "" without a log.
std::string see_log();

}  // namespace tools
