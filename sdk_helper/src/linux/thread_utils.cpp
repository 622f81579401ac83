/*
 * Cuts a thread name to what the platform takes and gives it to the calling thread through a
 * replaceable function pointer.
 */
#include "sdk_helper/thread_utils.h"

#include <atomic>

#include "vv_log/viewer_log.hpp"

namespace zentrova {
namespace {
// Linux takes 16 bytes including the terminating zero and refuses a longer name instead of cutting
// it.
constexpr std::size_t name_limit = 15;
std::atomic<detail::thread_namer> g_namer{&::pthread_setname_np};
}  // namespace

std::string thread_name_cut(const std::string& name, bool tail) {
  if (name.size() <= name_limit) return name;
  // "acquisition_worker_12" becomes "ition_worker_12" with `tail` and "acquisition_wor" without.
  return tail ? name.substr(name.size() - name_limit) : name.substr(0, name_limit);
}

void set_thread_name(const std::string& name, bool tail) {
  const std::string cut = thread_name_cut(name, tail);
  const int rc = g_namer.load(std::memory_order_relaxed)(::pthread_self(), cut.c_str());
  // A thread without its name still works; say so and go on.
  if (rc != 0) LOG_ERROR(app_logger(), "set thread name \"{}\" (\"{}\") failed: {}", name, cut, rc);
}

detail::thread_namer detail::set_thread_namer(thread_namer namer) { return g_namer.exchange(namer); }

}  // namespace zentrova
