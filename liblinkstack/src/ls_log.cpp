/*
 * Holds the process-wide log state behind the logging macros. A handler and its user pointer
 * change together under a mutex, while the ztlog logger is a separate atomic pointer. Installing a
 * handler also sets an atomic flag, which lets log calls skip formatting without taking the lock.
 */
#include "ls_log.hpp"

#include <mutex>

namespace linkstack {
namespace {
std::mutex g_log_mutex;
detail::log_target g_target;
std::atomic<bool> g_enabled{false};
std::atomic<ztlog::logger*> g_logger{nullptr};
}  // namespace

void set_logger(ztlog::logger* logger) { g_logger.store(logger); }
ztlog::logger* get_logger() { return g_logger.load(); }

void set_log_handler(log_handler handler, void* user) {
  std::lock_guard lock(g_log_mutex);
  g_target.handler = handler;
  g_target.user = user;
  g_enabled.store(handler != nullptr);
}

std::string_view log_level_name(log_level level) {
  switch (level) {
    case log_level::debug: return "DEBUG";
    case log_level::info: return "INFO";
    case log_level::warning: return "WARNING";
    case log_level::error: return "ERROR";
  }
  return "INFO";
}

namespace detail {
bool log_enabled() { return g_enabled.load(std::memory_order_relaxed); }
ztlog::logger* current_logger() { return g_logger.load(std::memory_order_relaxed); }

// Calls the handler with the mutex held, so a handler must not log through these macros or replace
// itself. The handler is tested again because it may have been removed since the flag was read.
void log_emit(log_level level, std::string_view text) {
  std::lock_guard lock(g_log_mutex);
  if (g_target.handler) g_target.handler(level, text, g_target.user);
}
}  // namespace detail
}  // namespace linkstack
