// Library-private helpers of the capture library.
#pragma once

#include <cstdio>
#include <string>

#include "gentl_cap.h"

namespace kcap {

// One message line on standard output.
template <typename... A>
void say(const char* format, A... args) {
  std::printf(format, args...);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A message without a line break.
template <typename... A>
void say_inline(const char* format, A... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

inline void say(const char* text) { say("%s", text); }
inline void say_inline(const char* text) { say_inline("%s", text); }

// The bound producer table.
using api = CStdLoadCti;

// Throws when the exception switch is on; otherwise returns false.
bool fail(int32_t code, const char* text);

// Resolves a target and level to a producer module handle; null when the
// target is not of that level (no memory is read for an unknown target).
void* resolve_module(void* target, int level);

// The producer's last error code, and its words when the text reads whole.
int32_t last_error(std::string* words = nullptr);

// Why no producer is loaded, in words: the producers the library could not load and why ("" before
// any load was tried, or after one succeeded).
std::string& load_failure();

}  // namespace kcap

// Registry of live capture objects (see CGentlCap::is_capture).
void register_capture(const CGentlCap* cap);
void unregister_capture(const CGentlCap* cap);

// Makes sure a program leaving without kcap_done stops the frame threads and
// closes the producer before the producer's own exit-time clean-up.
void arm_exit_release();

namespace kcap {}  // namespace kcap
