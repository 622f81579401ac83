/*
 * Wraps the Linux calls for sleeping, finding the path of the module this code was loaded from,
 * and naming threads, with empty platform start and stop hooks.
 */
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "gentl_base.h"
#include "zt_log.h"

void sleep_ns(int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  timespec request{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  // A signal cuts nanosleep short; resuming with the unslept rest keeps the total.
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

std::string get_module_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&get_module_path), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string get_module_file_name() {
  const std::string path = get_module_path();
  if (path.empty()) return {};
  const auto slash = path.rfind('/');
  // The slash stays in the result: "/opt/a.so" gives "/a.so".
  if (slash == std::string::npos || slash == 0) return path;
  return path.substr(slash);
}

void set_thread_name(const char* name) {
  const char* full = name ? name : "";
  // Linux allows 15 characters plus the terminator, and the zeroed sixteenth byte supplies it.
  char shortened[16] = {};
  std::strncpy(shortened, full, 15);
  const int rc = pthread_setname_np(pthread_self(), shortened);
  if (rc != 0) ZT_LOG_ERROR("set thread name \"{}\" (\"{}\") failed: {}", full, shortened, rc);
}

bool platform_startup() { return true; }

void platform_shutdown() {}
