// ztlog: asynchronous logging with named loggers, shared sinks and one backend
// thread.
//
// A log call tests the logger's level first (arguments are not evaluated when
// the level is off), formats the message with fmt on the calling thread and
// queues the record.  The backend thread formats the record line and hands
// it to the logger's sinks.  Records are written in the order they were
// queued; stop_backend() and remove_logger() lose nothing that was queued.
//
// Record line (the default pattern):
//   "%(time) [%(thread_id)] %(short_source_location:<28) LOG_%(log_level:<9) %(logger:<12) %(message)"
// with the time as "%H:%M:%S.%Qns", e.g.
//   "14:03:59.123456789 [4711] main.cpp:42                  LOG_INFO      root         started"
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ztlog {

enum class level : std::uint8_t {
  trace_l3,
  trace_l2,
  trace_l1,
  debug,
  info,
  notice,
  warning,
  error,
  critical
};

// "TRACE_L3", "TRACE_L2", "TRACE_L1", "DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(level l) noexcept;
// "T3", "T2", "T1", "D", "I", "N", "W", "E", "C".
std::string_view level_short_code(level l) noexcept;
// The level of a name as level_name() spells it (any letter case), e.g. from a settings file.
std::optional<level> level_from_name(std::string_view name) noexcept;

enum class time_zone : std::uint8_t {
  local,
  utc
};

// Thrown for refused settings (sink sizes, unwritable folders, bad patterns).
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct source_loc {
  const char* file = "";  // as the compiler spells it (__FILE__)
  std::uint32_t line = 0;
  const char* function = "";  // __func__
};

// One record as a sink sees it; views are valid during the sink call only.
struct record {
  std::uint64_t timestamp_ns = 0;  // since the Unix epoch
  std::uint64_t thread_id = 0;     // the operating system's thread id
  source_loc location;
  level lvl = level::info;
  std::string_view logger_name;
  std::string_view message;  // formatted message, without the pattern
};

// Base of all sinks.  write() and flush() are called by the backend thread only.
class sink {
 public:
  virtual ~sink() = default;
  // `line` is the record formatted with the logger's pattern, ending in a
  // newline (one line per message line when metadata is added to each).
  virtual void write(const record& r, std::string_view line) = 0;
  virtual void flush() {}

  // Time zone of the time stamps in the lines this sink receives.
  time_zone zone() const noexcept { return m_zone; }
  // Records below this level are not given to the sink (default: all).
  void set_level(level l) noexcept { m_level.store(l, std::memory_order_relaxed); }
  level get_level() const noexcept { return m_level.load(std::memory_order_relaxed); }

 protected:
  explicit sink(time_zone tz = time_zone::local) : m_zone(tz) {}

 private:
  time_zone m_zone;
  std::atomic<level> m_level{level::trace_l3};
};
using sink_ptr = std::shared_ptr<sink>;

// Keeps formatted lines (final newline removed) in memory for a terminal UI.
class memory_sink_t final : public sink {
 public:
  explicit memory_sink_t(std::size_t max_lines, time_zone tz = time_zone::local);
  void write(const record& r, std::string_view line) override;
  // Copy of the lines held, oldest first.
  std::vector<std::string> lines() const;
  // Moves every line held, oldest first, to the end of `out`; the sink is then empty.
  void fetch(std::list<std::string>& out);
  std::size_t max_lines() const noexcept { return m_max_lines; }

 private:
  mutable std::mutex m_mutex;
  std::list<std::string> m_lines;
  std::size_t m_count = 0;
  std::size_t m_max_lines;
};

using record_callback = std::function<void(const record&, std::string_view line)>;

class callback_sink_t final : public sink {
 public:
  callback_sink_t(record_callback cb, time_zone tz);
  void write(const record& r, std::string_view line) override;

 private:
  record_callback m_cb;
};

// Sinks are registered by name (file sinks by their path): asking again for
// the same name answers the existing sink and ignores the new settings.

// Size-rotated file, opened for appending.  `size_mib` may have fractions;
// below 512 bytes it is refused.  Backups are named "<stem>.1<ext>" (newest)
// ... "<stem>.<backup_count><ext>" (oldest); with 0 backups the file is
// emptied when full.  Throws ztlog::error when the size is refused or the
// folder does not exist or is not writable.
sink_ptr rotating_file_sink(const std::string& path, double size_mib, std::size_t backup_count,
                            time_zone tz = time_zone::local);

// Standard output ("stdout") or error ("stderr"), coloured by level when the
// stream is a terminal and `colours` is on.
sink_ptr console_sink(bool colours = true, const std::string& stream = "stdout", time_zone tz = time_zone::local);

// Memory sink; max_lines 0 keeps every line, otherwise the oldest are dropped.
std::shared_ptr<memory_sink_t> memory_sink(std::size_t max_lines, const std::string& name = "memory_sink",
                                           time_zone tz = time_zone::local);

// Calls `cb` on the backend thread for every record.  With an empty name the
// sink is not registered (a new one each call).
sink_ptr callback_sink(record_callback cb, const std::string& name = {}, time_zone tz = time_zone::local);

// Registers a sink of the caller's own type, or answers the one registered
// under `name` (ztlog::error when that one is of another type).
sink_ptr register_sink(const std::string& name, sink_ptr s);
sink_ptr find_sink(const std::string& name);
template <class T, class... A>
std::shared_ptr<T> create_or_get_sink(const std::string& name, A&&... args) {
  if (auto found = find_sink(name)) {
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed) throw error("sink '" + name + "' is registered with another type");
    return typed;
  }
  auto typed = std::dynamic_pointer_cast<T>(register_sink(name, std::make_shared<T>(std::forward<A>(args)...)));
  if (!typed) throw error("sink '" + name + "' is registered with another type");
  return typed;
}
// Forgets a registered sink (loggers using it keep it).
void remove_sink(const std::string& name);

inline constexpr const char* default_pattern =
    "%(time) [%(thread_id)] %(short_source_location:<28) LOG_%(log_level:<9) %(logger:<12) %(message)";
inline constexpr const char* default_time_format = "%H:%M:%S.%Qns";

// Fields: time, thread_id, short_source_location, source_location, file_name,
// line_number, caller_function, log_level, log_level_short_code, logger,
// message, process_id; each may carry a fmt format spec ("%(logger:<12)").
// The time format takes strftime conversions plus %Qms, %Qus and %Qns.
struct pattern_options {
  std::string pattern = default_pattern;
  std::string time_format = default_time_format;
  // When set, overrides the time zone of every sink of the logger.
  std::optional<time_zone> tz;
  // Each line of a multi-line message gets the full metadata.
  bool add_metadata_to_multi_line_logs = true;
};

namespace detail {
class line_formatter;
struct logging_state;
}  // namespace detail

class logger {
 public:
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  const std::string& name() const noexcept { return m_name; }
  void set_level(level l) noexcept { m_level.store(l, std::memory_order_relaxed); }
  level get_level() const noexcept { return m_level.load(std::memory_order_relaxed); }
  bool should_log(level l) const noexcept {
    return l >= m_level.load(std::memory_order_relaxed) && !m_removed.load(std::memory_order_relaxed);
  }

  // The format is checked here at compile time; the formatting itself is done
  // out of line, so this header needs only <fmt/core.h>.
  template <class... Args>
  void log(level l, const source_loc& loc, fmt::format_string<Args...> format, Args&&... args) {
    vlog(l, loc, format, fmt::make_format_args(args...));
  }
  // Formats and queues the message; a formatting failure queues
  // "[ztlog: message not formatted: <reason>]" in its place.
  void vlog(level l, const source_loc& loc, fmt::string_view format, fmt::format_args args);
  // A message already formatted.
  void log_text(level l, const source_loc& loc, std::string_view message) { enqueue(l, loc, message); }

  // Waits until everything queued so far is written and the sinks flushed
  // (returns at once when the backend is not running).
  void flush();

  const std::vector<sink_ptr>& sinks() const noexcept { return m_sinks; }

 private:
  friend struct registry_access;
  logger(std::string name, std::vector<sink_ptr> sinks, const pattern_options& options);
  void enqueue(level l, const source_loc& loc, std::string_view message);

  std::string m_name;
  std::vector<sink_ptr> m_sinks;
  std::unique_ptr<detail::line_formatter> m_formatter;
  std::atomic<level> m_level{level::info};
  std::atomic<bool> m_removed{false};
  detail::logging_state* m_state;
};

struct backend_options {
  std::string thread_name = "QuillBackend";
};

// Starts the one backend thread; does nothing when it runs.  Records queued
// while it was stopped are written once it runs.
void start_backend(const backend_options& options = {});
// Writes everything queued, flushes the sinks and ends the thread; does
// nothing when it does not run.  Also done at process exit.
void stop_backend();
bool backend_running() noexcept;
// For a Windows DLL detached at process exit, when the backend thread is
// already gone: writes what is still queued from the calling thread and leaves
// the state to the exit (no thread joined, nothing freed).
void leave_to_exit();
// Waits until everything queued so far is written (no-op when stopped).
void flush();

// The logger of that name, created over `sinks` with `options` when missing
// (an existing logger keeps its sinks and pattern).  Throws ztlog::error for
// a pattern it cannot use.
logger* create_or_get_logger(const std::string& name, std::vector<sink_ptr> sinks, const pattern_options& options = {});
// Null when no logger has that name.
logger* get_logger(const std::string& name);
// Unregisters the logger; records it queued are still written, later calls
// through it drop their records.  The object stays valid, so a thread still
// holding the pointer is safe.  Null is ignored.
void remove_logger(logger* l);
std::vector<std::string> logger_names();

}  // namespace ztlog

// <syslog.h> defines LOG_INFO, LOG_WARNING, LOG_NOTICE and LOG_DEBUG as numbers.
#if defined(LOG_INFO) || defined(LOG_WARNING) || defined(LOG_NOTICE) || defined(LOG_DEBUG) || defined(LOG_ERROR)
#error "ztlog/log.hpp: a LOG_* macro is already defined (by <syslog.h>?); keep syslog.h out of files that log"
#endif

// Level-tested logging; a null logger drops the record, and the arguments are
// evaluated only when the level is on.  Formats are checked at compile time.
#define ZTLOG_LOG_AT(zt_logger_, zt_level_, ...)                                                            \
  do {                                                                                                      \
    ::ztlog::logger* const zt_lg_ = (zt_logger_);                                                           \
    if (zt_lg_ && zt_lg_->should_log(zt_level_))                                                            \
      zt_lg_->log(zt_level_, ::ztlog::source_loc{__FILE__, static_cast<std::uint32_t>(__LINE__), __func__}, \
                  __VA_ARGS__);                                                                             \
  } while (0)

#define LOG_TRACE_L3(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::trace_l3, __VA_ARGS__)
#define LOG_TRACE_L2(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::trace_l2, __VA_ARGS__)
#define LOG_TRACE_L1(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::trace_l1, __VA_ARGS__)
#define LOG_DEBUG(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::debug, __VA_ARGS__)
#define LOG_INFO(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::info, __VA_ARGS__)
#define LOG_NOTICE(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::notice, __VA_ARGS__)
#define LOG_WARNING(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::warning, __VA_ARGS__)
#define LOG_ERROR(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::error, __VA_ARGS__)
#define LOG_CRITICAL(logger, ...) ZTLOG_LOG_AT(logger, ::ztlog::level::critical, __VA_ARGS__)
// Level chosen at run time.
#define LOG_DYNAMIC(logger, lvl, ...) ZTLOG_LOG_AT(logger, lvl, __VA_ARGS__)
