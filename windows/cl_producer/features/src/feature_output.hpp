// The helpers' console and log lines (set_feature_output chooses where they go).
#pragma once

namespace clwin {

// What the producer's gentl_printf would print.
void feature_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A log line at a level (1 debug .. 4 error); dropped while no log is set.
void feature_log(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace clwin
