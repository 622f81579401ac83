/*
 * Formats and filters log lines, keeps the words of the last error, and reads the thread id, the
 * clock and the memory size from the platform. log_print checks language and level against the
 * shared g_state, then sends the text to the console if enabled and on to logkit.
 * func_trace_printf and gentl_printf format through vprint_line; the first continues into
 * log_print, the second goes straight to stdout. For error words, a caller takes error_words_mark
 * before the work and passes it to error_words_since afterwards.
 */
#include "cl_producer/log_line.hpp"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "cl_producer/sync.hpp"
#include "logkit/logkit.h"
#include "text/text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace clwin {

namespace {

log_state g_state;

// vsnprintf into a string sized by a measuring pass; false when it cannot be formatted.
bool format_into(std::string& out, const char* format, va_list args) {
  if (!format) return false;
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and the real pass keeps the
  // original.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return false;
  // One extra byte for the terminator, cut off again below: "%d" with 250 measures 3, formats into
  // 4 and ends as a string of 3.
  out.resize(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return true;
}

// The printf wrappers' one body: when `on`, formats into one 4 KiB line
// (longer text is cut) and hands it to `out`; a failing format writes nothing.
void vprint_line(bool on, void (*out)(const char* line), const char* format, va_list args) {
  if (!on || !format) return;
  char buffer[4096];
  if (std::vsnprintf(buffer, sizeof buffer, format, args) >= 0) out(buffer);
}

}  // namespace

log_state& g_log() { return g_state; }

namespace {
// The last recorded words: one record for the process, as the last error is one.
struct error_words_record {
  recursive_lock lock;
  std::uint64_t serial = 0;
  std::uint32_t thread = 0;
  std::int32_t code = 0;
  std::string words;
};
// Built on first use, so it is ready even if an error is recorded during static initialisation.
error_words_record& words_record() {
  static error_words_record record;
  return record;
}
}  // namespace

void record_error_words(std::int32_t code, const std::string& words) {
  error_words_record& r = words_record();
  std::lock_guard lock(r.lock);
  try {
    r.words = words;
  } catch (...) {
    // If the copy fails, the words are emptied but code, thread and serial still move on, so older
    // words are not handed out for the new error.
    r.words.clear();
  }
  r.code = code;
  r.thread = get_current_thread_id();
  ++r.serial;
}

std::uint64_t error_words_mark() {
  error_words_record& r = words_record();
  std::lock_guard lock(r.lock);
  return r.serial;
}

// Gives words only if something was recorded since the mark, with this code, by this thread.
// Example: mark 7, then a record makes the serial 8 and its words are returned; if another thread
// records next, serial 9 has replaced them and the answer is empty.
std::string error_words_since(std::uint64_t mark, std::int32_t code) {
  error_words_record& r = words_record();
  std::lock_guard lock(r.lock);
  if (r.serial == mark || r.code != code || r.thread != get_current_thread_id()) return {};
  try {
    return r.words;
  } catch (...) {
    return {};
  }
}

void reset_log_state() { g_state = log_state{}; }

std::uint32_t get_current_thread_id() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(GetCurrentThreadId());
#else
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
#endif
}

// Exceptions are swallowed, so a failing log line does not disturb the caller.
void log_print(unsigned level, int language, const char* file, int line, const char* format, ...) {
  try {
    const log_state& s = g_state;
    if (language != kLangAll && language != s.language) return;
    // Threshold 99 lets every level through, 0 included. Otherwise level 0 is dropped, as is
    // anything below the threshold: with 3, level 2 is dropped and 3 passes.
    if (s.threshold != 99 && (level == 0 || level < static_cast<unsigned>(s.threshold))) return;
    const char* prefix = "[INFO]  ";
    switch (level) {
      case kDebug: prefix = "[DEBUG] "; break;
      case kWarn: prefix = "[WARN]  "; break;
      case kError: prefix = "[ERROR] "; break;
      default: break;
    }
    std::string message;
    va_list args;
    va_start(args, format);
    const bool ok = format_into(message, format, args);
    va_end(args);
    if (!ok) return;
    std::string text = std::string(prefix) + "[" + std::to_string(get_current_thread_id()) + "] " + message;
#ifdef _WIN32
    // The Chinese texts are code page 936: a pipe, a file or a UTF-8 console takes them in UTF-8.
    if (s.console) std::fputs((language == kLangChinese ? txt::for_standard_output(text, 936) : text).c_str(), stdout);
#else
    if (s.console) std::fputs(text.c_str(), stdout);
#endif
    // Added after the console output, so the caller's place appears only in the text given to
    // logkit.
    if (file && line != 0) text += "\t : " + std::string(file) + "(" + std::to_string(line) + ")\n";
    switch (level) {
      case kDebug: logDebug(text.c_str(), __FILE__, __LINE__); break;
      case kWarn: logWarn(text.c_str(), __FILE__, __LINE__); break;
      case kError: logError(text.c_str(), __FILE__, __LINE__); break;
      default: logInfo(text.c_str(), __FILE__, __LINE__); break;
    }
  } catch (...) {
  }
}

// The finished line goes on as an argument of "%s", so a percent sign in it is not read as a
// format again. It is sent at kDebug, so the threshold still applies.
void func_trace_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint_line(
      g_state.func_trace == 1, [](const char* line) { log_print(kDebug, kLangAll, nullptr, 0, "%s", line); }, format,
      args);
  va_end(args);
}

void gentl_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint_line(
      g_state.console, [](const char* line) { std::printf("%s", line); }, format, args);
  va_end(args);
}

std::uint64_t now_ns() {
#ifdef _WIN32
  LARGE_INTEGER count, frequency;
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) return 0;
  // Multiplied as double because a 64-bit integer would overflow: at 10 MHz, count * 1e9 passes
  // the signed limit after about 922 seconds.
  return static_cast<std::uint64_t>(static_cast<double>(count.QuadPart) * 1e9 /
                                    static_cast<double>(frequency.QuadPart));
#else
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
#endif
}

std::uint64_t total_phys_memory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the size is set before the call.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
#endif
}

std::string str_to_lower(const std::string& source, std::size_t start, std::size_t count) {
  // substr throws when start is beyond the end, so that case is answered here; a count that is too
  // long is simply cut. "GenTL" from 3 with count 10 gives "tl".
  if (start >= source.size()) return {};
  return txt::ascii_lower(std::string_view(source).substr(start, count));
}

}  // namespace clwin
