// Internal logging of the link library: fmt-formatted records handed to the installed handler.
#pragma once
#include <fmt/core.h>

#include <atomic>

#include <ztlog/log.hpp>

#include "linkstack/log.hpp"

namespace linkstack::detail {

// The user pointer is handed back unchanged with each record; a null handler means records are
// dropped.
struct log_target {
  log_handler handler = nullptr;
  void* user = nullptr;
};

bool log_enabled();
ztlog::logger* current_logger();
void log_emit(log_level level, std::string_view text);

// Formats only when a handler is installed, so disabled logging costs one atomic load here.
template <typename... Args>
void log(log_level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled()) return;
  log_emit(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace linkstack::detail

// Feeds two independent sinks, the ztlog logger and the handler. The arguments appear twice in the
// expansion, so they must have no side effects. The do-while form makes it a single statement,
// which the unbraced if/else in cxp_ctrl_pkt_reply needs.
#define LS_LOG_AT(ls_level, zt_level, ...)                                                   \
  do {                                                                                       \
    LOG_DYNAMIC(::linkstack::detail::current_logger(), zt_level, __VA_ARGS__);               \
    if (::linkstack::detail::log_enabled()) ::linkstack::detail::log(ls_level, __VA_ARGS__); \
  } while (0)

#define LS_DEBUG(...) LS_LOG_AT(::linkstack::log_level::debug, ::ztlog::level::debug, __VA_ARGS__)
#define LS_INFO(...) LS_LOG_AT(::linkstack::log_level::info, ::ztlog::level::info, __VA_ARGS__)
#define LS_WARNING(...) LS_LOG_AT(::linkstack::log_level::warning, ::ztlog::level::warning, __VA_ARGS__)
#define LS_ERROR(...) LS_LOG_AT(::linkstack::log_level::error, ::ztlog::level::error, __VA_ARGS__)
