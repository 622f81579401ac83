// The library's own logger: a private spdlog logger (never the host's default one) whose sink is the
// debugger output, which is standard error here.
#pragma once
#include <spdlog/logger.h>

namespace zt_mp4 {

spdlog::logger& Log();
// Logs the library version once per process, the first time a recording is created.
void AnnounceOnce();

}  // namespace zt_mp4

#define MP4_LOG_INFO(...) ::zt_mp4::Log().info(__VA_ARGS__)
#define MP4_LOG_WARN(...) ::zt_mp4::Log().warn(__VA_ARGS__)
#define MP4_LOG_ERROR(...) ::zt_mp4::Log().error(__VA_ARGS__)
