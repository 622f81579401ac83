#include "zt_log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include <ztlog/log_folder.hpp>

#include "gentl_base.h"
#include "tl_config.h"

namespace tlbase::logger {

namespace {

constexpr const char* log_name = "gentl_cti.log";
constexpr const char* logger_name = "ztgentl";
constexpr double fallback_size_mib = 30.0;
constexpr int fallback_count = 30;

std::atomic<ztlog::logger*> producer_logger{nullptr};
std::atomic<ztlog::logger*> link_logger{nullptr};
std::mutex start_stop_mutex;
double started_size = 0;
size_t started_count = 0;
std::filesystem::path started_file;
std::filesystem::path system_folder_used = ztlog::system_log_folder;
bool told_where = false;

// The user's own log folder: $XDG_STATE_HOME/nonbrand (an absolute
// XDG_STATE_HOME only), else ~/.local/state/nonbrand with the home folder from
// HOME or the account entry; created when missing. Empty when neither works.
std::filesystem::path user_log_folder() {
  return ztlog::log_folder("nonbrand", {.system_folder = {}, .absolute_state_home = true, .home_from_account = true});
}

// Says once on stderr where the log goes when it is not the installation's
// folder, so a producer is never without a log and without a word.
void tell_where(const std::filesystem::path& file) {
  if (told_where) return;
  told_where = true;
  if (file.empty())
    std::fprintf(stderr,
                 "GenTL producer: %s is missing or not writable and no user log folder could be made: no log file\n",
                 system_folder_used.c_str());
  else
    std::fprintf(stderr, "GenTL producer: %s is missing or not writable; logging to %s\n", system_folder_used.c_str(),
                 file.c_str());
}

// The rotating file; a size the sink refuses (below 512 bytes, negative, not
// a number) falls back to the default size instead of ending the process.
// Null when the file cannot be opened.
ztlog::sink_ptr open_sink(const std::string& path, double& size_mib, size_t count) {
  try {
    return ztlog::rotating_file_sink(path, size_mib, count);
  } catch (const ztlog::error&) {
    try {
      size_mib = fallback_size_mib;
      return ztlog::rotating_file_sink(path, size_mib, count);
    } catch (const std::exception&) {
      return nullptr;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::filesystem::path file() {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  return started_file;
}

void set_system_folder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> g(start_stop_mutex);
  system_folder_used = folder.empty() ? std::filesystem::path(ztlog::system_log_folder) : folder;
  told_where = false;
}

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
  ztlog::start_backend();

  double size_mib = fallback_size_mib;
  int count = fallback_count;
  {
    auto cfg = tlbase::config::lock();
    // Read without creating members: a missing key must not grow the
    // document that a later user-set save writes back.
    tlbase::read_setting(cfg, "/log/file_size", size_mib);
    tlbase::read_setting(cfg, "/log/file_num", count);
  }
  if (count < 0) count = fallback_count;

  // The installation's folder is never created here (that is the install
  // rule's work). A user outside its group, or one who cannot write the file
  // another member made there, logs to a folder of their own.
  std::string log_path;
  ztlog::sink_ptr sink;
  if (ztlog::writable_folder(system_folder_used)) {
    log_path = (system_folder_used / log_name).string();
    sink = open_sink(log_path, size_mib, static_cast<size_t>(count));
  }
  if (!sink) {
    std::filesystem::path folder = user_log_folder();
    log_path = folder.empty() ? std::string() : (folder / log_name).string();
    if (!folder.empty()) sink = open_sink(log_path, size_mib, static_cast<size_t>(count));
    tell_where(sink ? std::filesystem::path(log_path) : std::filesystem::path());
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
  started_file = log_path;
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
  started_file.clear();
}

}  // namespace tlbase::logger

extern "C" ZT_EXPORT int32_t LinkLogger(void*, void*) { return 0; }
extern "C" ZT_EXPORT int32_t UnlinkLogger(void*, void*) { return 0; }
