// A program that runs out of memory ends in words, whichever of its threads met the shortage (the
// logging backend's included), never with an abort and no word.
#pragma once

#include <cstddef>
#include <exception>

namespace ztlog {

// "not enough memory", with the address-space limit when one is set (as `ulimit -v` sets it) and
// what to do about it; written into `out` (cut to `size`, always ended), no allocation.
// Answers the length written.
std::size_t memory_failure_words(char* out, std::size_t size);

// Whether the error is a shortage of memory (std::bad_alloc, or a system error saying so).
bool is_memory_failure(const std::exception& e);

// For programs (a library loaded into someone else's program leaves this to that program): from
// now on an exception that escapes any thread because memory ran out gives the terminal back
// (`give_back`, when given: async-signal-safe, allocates nothing), prints
// "<program>: <memory_failure_words>" on the user's error output and ends the process with status
// 1. Other escaping exceptions end the process as before.
void end_in_words_on_memory_failure(const char* program, void (*give_back)() = nullptr);

// Where those words go: the user's terminal also while standard error is led into the log (the
// descriptor kept of the original standard error); -1 for standard error again.
void set_user_error_output(int fd);

}  // namespace ztlog
