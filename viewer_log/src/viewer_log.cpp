/*
 * Builds loggers that share the same sinks: one rotating file, settled once per process, and one
 * UI sink that calls back into the viewer. log_init settles the file, starts the backend, makes
 * the application logger and publishes it through an atomic pointer that app_logger reads without
 * a lock. log_shutdown takes that pointer back before it removes the logger and stops the backend.
 * Producers get numbered loggers over the same sinks. log_init has to come first, since whoever
 * settles the file first fixes its path for the process.
 */
#include "vv_log/viewer_log.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <ztlog/log_folder.hpp>

namespace zentrova {
namespace {

std::atomic<ztlog::logger*> g_app_logger{nullptr};
std::atomic<std::uint64_t> g_logger_counter{0};

// The file sink is made once per process: its path, or the reason there is none.
struct file_choice {
  std::once_flag once;
  std::string path;
  std::string failure;
  ztlog::sink_ptr sink;
};
file_choice g_file;
std::mutex g_init_mutex;

// Only the first call has an effect; the arguments of later ones are ignored. An error from making
// the sink is caught inside the call_once, so the flag is set then too and the file is not tried
// again.
void choose_file(const std::string& requested, double size_mib = log_file_size_mib) {
  std::call_once(g_file.once, [&] {
    std::string path = requested.empty() ? log_file_path("vantix_viewer", viewer_log_file) : requested;
    if (path.empty()) {
      g_file.failure = "no writable log folder (" + std::string(default_log_folder) + ", $XDG_STATE_HOME or $HOME)";
      return;
    }
    try {
      g_file.sink = ztlog::rotating_file_sink(path, size_mib, log_file_backups, ztlog::time_zone::utc);
      g_file.path = path;
    } catch (const std::exception& e) {
      // Said by log_init's first record; the viewer goes on with the UI sink alone.
      g_file.failure = e.what();
    }
  });
}

std::vector<ztlog::sink_ptr> shared_sinks(const log_record_callback& callback) {
  choose_file({});
  std::vector<ztlog::sink_ptr> sinks;
  if (g_file.sink) sinks.push_back(g_file.sink);
  sinks.push_back(ztlog::create_or_get_sink<UserSink>(user_sink_name, callback));
  return sinks;
}

}  // namespace

UserSink::UserSink(log_record_callback callback)
    : ztlog::sink(ztlog::time_zone::utc), m_callback(std::move(callback)) {}

void UserSink::write(const ztlog::record& r, std::string_view) {
  if (m_callback) m_callback(r.timestamp_ns, r.logger_name, ztlog::level_name(r.lvl), r.message);
}

std::string log_file_path(const std::string& program, const std::string& file, const std::string& log_folder) {
  const std::filesystem::path folder = ztlog::log_folder(program, {.system_folder = log_folder});
  return folder.empty() ? std::string() : (folder / file).string();
}

ztlog::pattern_options viewer_pattern() {
  ztlog::pattern_options options;
  options.pattern = ztlog::default_pattern;
  options.time_format = ztlog::default_time_format;
  options.tz = ztlog::time_zone::utc;
  options.add_metadata_to_multi_line_logs = true;
  return options;
}

void log_init(const log_record_callback& callback, const log_settings& settings) {
  std::lock_guard lock(g_init_mutex);
  if (g_app_logger.load()) return;
  // Must come before create_logger: shared_sinks calls choose_file({}), which would otherwise
  // settle the default path and leave settings.file_path without effect.
  choose_file(settings.file_path, settings.file_size_mib);
  ztlog::start_backend();
  ztlog::logger* logger = create_logger(app_logger_name, callback);
  g_app_logger.store(logger);
  if (!g_file.path.empty())
    LOG_INFO(logger, "log file: {}", g_file.path);
  else
    LOG_WARNING(logger, "no log file: {}", g_file.failure);
}

ztlog::logger* create_logger(const std::string& name, const log_record_callback& callback) {
  if (ztlog::logger* existing = ztlog::get_logger(name)) return existing;
  return ztlog::create_or_get_logger(name, shared_sinks(callback), viewer_pattern());
}

ztlog::logger* named_logger(const std::string& base) {
  // One counter serves every base, so "a" and then "b" give a0 and b1; a number is used up even
  // when the creation fails.
  const std::uint64_t n = g_logger_counter.fetch_add(1);
  try {
    return create_logger(base + std::to_string(n), {});
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "logger {}{} not created: {}", base, n, e.what());
    return nullptr;
  }
}

void release_logger(ztlog::logger* logger) { ztlog::remove_logger(logger); }

void log_shutdown() {
  std::lock_guard lock(g_init_mutex);
  ztlog::logger* logger = g_app_logger.exchange(nullptr);
  if (!logger) return;
  ztlog::remove_logger(logger);
  ztlog::stop_backend();
}

ztlog::logger* app_logger() noexcept { return g_app_logger.load(std::memory_order_acquire); }

std::string log_file() {
  // A call before log_init settles the default path for the whole process.
  choose_file({});
  return g_file.path;
}

}  // namespace zentrova
