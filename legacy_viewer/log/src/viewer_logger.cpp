/*
 * Builds the logger over one shared console sink and publishes its pointer through an atomic, so a
 * caller on another thread sees either null or a finished logger.
 */
#include "legacy_log/viewer_logger.h"

#include <atomic>
#include <mutex>

namespace zentrova {

namespace {
std::atomic<ztlog::logger*> g_logger{nullptr};
std::mutex g_start_mutex;
}  // namespace

void start_logger() {
  std::lock_guard lock(g_start_mutex);
  ztlog::start_backend();
  ztlog::sink_ptr sink = ztlog::find_sink(viewer_sink_name);
  // A second call reuses the registered sink instead of registering the same name again.
  if (!sink)
    sink = ztlog::register_sink(viewer_sink_name, ztlog::console_sink(true, "stdout", ztlog::time_zone::local));
  ztlog::pattern_options options;
  options.pattern = ztlog::default_pattern;
  options.time_format = ztlog::default_time_format;
  options.tz = ztlog::time_zone::local;
  g_logger.store(ztlog::create_or_get_logger(viewer_logger_name, {sink}, options), std::memory_order_release);
}

ztlog::logger* vlog() noexcept { return g_logger.load(std::memory_order_acquire); }

}  // namespace zentrova
