// The viewer's logging: one application logger "vantix-viewer" and loggers
// for the producers it loads, all writing to one rotating file and one UI sink.
//
// log_init() runs once at start-up, before any producer is loaded, and
// log_shutdown() once at the end.  Every library of the viewer logs through
// app_logger(); a record made before log_init() or after log_shutdown() is
// dropped (the pointer is null then).
#pragma once

#include <ztlog/log.hpp>
#include <ztlog/log_folder.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zentrova {

// (time stamp in ns since the Unix epoch, logger name, level text, message);
// the views are valid during the call only.  Called on the logging backend thread.
using log_record_callback = std::function<void(std::uint64_t, std::string_view, std::string_view, std::string_view)>;

inline constexpr const char* app_logger_name = "vantix-viewer";
inline constexpr const char* user_sink_name = "vantixviewer_user_sink";
inline constexpr const char* default_log_folder = ztlog::system_log_folder;
inline constexpr const char* viewer_log_file = "vantixviewer.log";
inline constexpr double log_file_size_mib = 4.0;
inline constexpr std::size_t log_file_backups = 25;

// The UI sink: hands every record's four values to one callback.
class UserSink final : public ztlog::sink {
 public:
  explicit UserSink(log_record_callback callback);
  void write(const ztlog::record& r, std::string_view line) override;

 private:
  log_record_callback m_callback;
};

// Where a program of this system keeps its log file: `file` inside `log_folder`
// when that folder exists and is writable, else inside
// $XDG_STATE_HOME/<program> (~/.local/state/<program> when unset), which is
// created.  Empty when neither can be used.
std::string log_file_path(const std::string& program, const std::string& file,
                          const std::string& log_folder = default_log_folder);

// Record pattern of every viewer logger (UTC times).
ztlog::pattern_options viewer_pattern();

struct log_settings {
  // Empty: the rule of log_file_path("vantix_viewer", "vantixviewer.log").
  std::string file_path;
  // Rotation size of the file (tests make it small).
  double file_size_mib = log_file_size_mib;
};

// Starts the backend and creates the application logger; a second call does
// nothing.  The first record names the log file (or says why there is none).
void log_init(const log_record_callback& callback, const log_settings& settings = {});
// The logger `name` over the shared file and UI sinks (created when missing).
ztlog::logger* create_logger(const std::string& name, const log_record_callback& callback);
// A new logger "<base><n>" with n from a process-wide counter; never fails.
ztlog::logger* named_logger(const std::string& base);
// Removes a logger handed out by named_logger (a producer's release callback);
// records made through it afterwards are dropped.  Null is ignored.
void release_logger(ztlog::logger* logger);
// Removes the application logger and stops the backend after it wrote
// everything queued.
void log_shutdown();

// The application logger, or null outside log_init()..log_shutdown().
ztlog::logger* app_logger() noexcept;
// The log file in use (empty when there is none).
std::string log_file();

}  // namespace zentrova
