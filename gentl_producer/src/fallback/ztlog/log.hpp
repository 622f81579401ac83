// Minimal stand-in for the project's logging facade, used only while the
// facade's target is not part of the build. Same surface as the facade.
#pragma once

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ztlog {

using logger = spdlog::logger;
using sink_ptr = std::shared_ptr<spdlog::sinks::sink>;

// Carries the reason a sink could not be made; rotating_file_sink turns spdlog's own exceptions
// into it, so callers catch one type.
struct error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Empty on purpose: loggers made here are plain spdlog loggers that write in the calling thread,
// so no worker has to be started or stopped.
inline void start_backend() {}
inline void stop_backend() {}

inline sink_ptr rotating_file_sink(const std::string& path, double size_mib, size_t backups) {
  const double bytes = size_mib * 1048576.0;
  // Written as a negated comparison so that NaN is refused too. 0.0004 MiB is about 419 bytes and
  // throws; 0.0005 MiB gives 524 bytes and passes.
  if (!(bytes >= 512.0)) throw error("rotating file size below 512 bytes");
  try {
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, static_cast<size_t>(bytes),
                                                                  backups == 0 ? 1 : backups);
  } catch (const std::exception& e) {
    throw error(e.what());
  }
}

// An existing logger of that name wins, and the sinks passed in are then ignored. The returned
// pointer is not owned by the caller: spdlog's registry keeps the logger alive.
inline logger* create_or_get_logger(const std::string& name, std::vector<sink_ptr> sinks) {
  if (auto existing = spdlog::get(name)) return existing.get();
  auto l = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  l->set_level(spdlog::level::info);
  spdlog::register_logger(l);
  return l.get();
}

// Flushes before dropping the registry's reference; the pointer must not be used afterwards.
inline void remove_logger(logger* l) {
  if (!l) return;
  l->flush();
  spdlog::drop(l->name());
}

}  // namespace ztlog

#define ZTLOG_EMIT_(lg, lvl, ...)                                                    \
  do {                                                                               \
    ::ztlog::logger* zt_l_ = (lg);                                                   \
    if (zt_l_ && zt_l_->should_log(lvl))                                             \
      zt_l_->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, lvl, __VA_ARGS__); \
  } while (0)
#define LOG_DEBUG(lg, ...) ZTLOG_EMIT_(lg, spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(lg, ...) ZTLOG_EMIT_(lg, spdlog::level::info, __VA_ARGS__)
#define LOG_WARNING(lg, ...) ZTLOG_EMIT_(lg, spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(lg, ...) ZTLOG_EMIT_(lg, spdlog::level::err, __VA_ARGS__)
