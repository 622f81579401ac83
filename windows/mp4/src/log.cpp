#include "log.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace zt_mp4 {

namespace {
spdlog::level::level_enum LevelFromEnv() {
  // ZT_MP4_LOG_LEVEL: trace, debug, info (default), warning, error, critical, off.
  const char* v = std::getenv("ZT_MP4_LOG_LEVEL");
  if (!v || !*v) return spdlog::level::info;
  return spdlog::level::from_str(v);
}
}  // namespace

spdlog::logger& Log() {
  // Not registered in spdlog's registry: a host that uses spdlog keeps its own loggers untouched.
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto l = std::make_shared<spdlog::logger>("msvc_logger", std::move(sink));
    l->set_level(LevelFromEnv());
    l->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [zt_mp4] [%l] %v");
    return l;
  }();
  return *logger;
}

void AnnounceOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Log().info("zentrova mp4 library {}", "1.0.1.23322"); });
}

}  // namespace zt_mp4
