// The producer's one log routine with its language and level gates, the
// trace printers, and the small clock, memory and text probes the modules
// share. Portable: natively the logkit hand-over is whatever the program
// links (the tests record it).
#pragma once

#include <cstdint>
#include <string>

namespace clwin {

// Message tags (the language argument of log_print).
enum : int {
  kLangEnglish = 0,
  kLangChinese = 1,
  kLangAll = 0x1000
};
// Log levels.
enum : unsigned {
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4
};

// Process-wide logging state: written at library start and by the language
// switch, read by every log call.
struct log_state {
  int language = 1;
  int threshold = 2;
  bool console = true;
  int func_trace = 0;
  int buf_trace = 0;
  int port_trace = 0;
  int open_log = 0;
  char settings_folder[1024] = {};
  bool folder_found = false;
};
log_state& g_log();
// Back to the initial values (tests, library reload).
void reset_log_state();

// A line passes when its tag is kLangAll or the language, and its level is
// not 0 and not below the threshold (99: every level). It reads
// "<prefix>[<thread id>] <message>", echoed to standard output when the
// console is on, then "\t : file(line)\n" is added when a location is given
// and the line goes to logkit at its level (info for an unknown level).
void log_print(unsigned level, int language, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The function trace: at most 4095 characters, debug level, only while
// function traces are on.
void func_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The producer's printf: standard output while the console echo is on.
void gentl_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::uint32_t get_current_thread_id();

#define CLW_LOG(level, lang, ...) ::clwin::log_print((level), (lang), __FILE__, __LINE__, __VA_ARGS__)

// The high-resolution counter in nanoseconds.
std::uint64_t now_ns();
// The machine's physical memory in bytes (0 when unknown).
std::uint64_t total_phys_memory();
// Characters [start, start + count) of `text` (cut at its end), lower-cased.
std::string str_to_lower(const std::string& text, std::size_t start, std::size_t count);

// The words of a failure, kept with its code for GCGetLastError. A module that knows why it fails
// records them; the entry point that answers that code keeps them as the last error's text.
void record_error_words(std::int32_t code, const std::string& words);
// A point in the record: words recorded after it by the calling thread belong to its call.
std::uint64_t error_words_mark();
// The words the calling thread recorded for `code` after `mark`; empty when none.
std::string error_words_since(std::uint64_t mark, std::int32_t code);

// Marks a slow step by its label; it measures and prints nothing.
class CAutoPrintTime {
 public:
  explicit CAutoPrintTime(const char*) {}
  virtual ~CAutoPrintTime() = default;
};

}  // namespace clwin
