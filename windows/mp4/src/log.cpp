#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace zt_mp4 {

namespace {
// Standard error through the C run time's stream, found again at every line: a program that points
// its standard error elsewhere for a while (the tools hold the library's lines back that way) is
// followed. A line that cannot be written is dropped; logging never throws into the library.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    // "\n" alone: on Windows standard error is a text stream, which adds the "\r".
    std::fwrite(line.data(), 1, n, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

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
    auto sink = std::make_shared<StderrSink>();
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
