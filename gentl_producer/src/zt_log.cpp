#include "zt_log.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "gentl_base.h"
#include "tl_config.h"

namespace tlbase::logger {

namespace {

constexpr const char* log_path = "/var/log/nonbrand/gentl_cti.log";
constexpr const char* logger_name = "ztgentl";
constexpr double fallback_size_mib = 30.0;
constexpr int fallback_count = 30;

std::atomic<ztlog::logger*> producer_logger{nullptr};
std::atomic<ztlog::logger*> link_logger{nullptr};
std::mutex start_stop_mutex;
double started_size = 0;
size_t started_count = 0;

}  // namespace

ztlog::logger* handle() { return producer_logger.load(std::memory_order_acquire); }
ztlog::logger* link_handle() { return link_logger.load(std::memory_order_acquire); }
bool running() { return handle() != nullptr; }
double file_size_mib() {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  return started_size;
}
size_t file_count() {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  return started_count;
}

void start() {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  if (producer_logger.load()) return;
  // The log folder belongs to the installation: without it the producer
  // runs without a file log (and without a backend thread) rather than
  // creating system folders itself.
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(log_path).parent_path(), ec)) return;
  ztlog::start_backend();

  double size_mib = fallback_size_mib;
  int count = fallback_count;
  {
    auto cfg = tlbase::config::lock();
    // Read without creating members: a missing key must not grow the
    // document that a later user-set save writes back.
    size_mib = cfg->get_const("/log/file_size").get_double(fallback_size_mib);
    int n = 0;
    if (cfg->get_const("/log/file_num").get_int_to(n)) count = n;
  }
  if (count < 0) count = fallback_count;

  ztlog::sink_ptr sink;
  try {
    sink = ztlog::rotating_file_sink(log_path, size_mib, static_cast<size_t>(count));
  } catch (const ztlog::error&) {
    // A size the rotating sink refuses (below 512 bytes, negative, not a
    // number) falls back to the default size instead of ending the process.
    try {
      size_mib = fallback_size_mib;
      sink = ztlog::rotating_file_sink(log_path, size_mib, static_cast<size_t>(count));
    } catch (const std::exception&) {
      sink = nullptr;  // log folder missing or not writable: run without a file log
    }
  } catch (const std::exception&) {
    sink = nullptr;
  }
  if (!sink) {
    ztlog::stop_backend();
    return;
  }
  ztlog::logger* l = nullptr;
  try {
    l = ztlog::create_or_get_logger(logger_name, {sink});
  } catch (const std::exception&) {
    l = nullptr;
  }
  if (!l) {
    ztlog::stop_backend();
    return;
  }
  started_size = size_mib;
  started_count = static_cast<size_t>(count);
  producer_logger.store(l, std::memory_order_release);
  link_logger.store(l, std::memory_order_release);
}

void stop() {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  ztlog::logger* l = producer_logger.exchange(nullptr);
  link_logger.store(nullptr);
  if (!l) return;
  ztlog::remove_logger(l);
  ztlog::stop_backend();
  started_size = 0;
  started_count = 0;
}

}  // namespace tlbase::logger

extern "C" ZT_EXPORT int32_t LinkLogger(void*, void*) { return 0; }
extern "C" ZT_EXPORT int32_t UnlinkLogger(void*, void*) { return 0; }
