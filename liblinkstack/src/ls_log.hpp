// Internal logging of the link library: fmt-formatted records handed to the installed handler.
#pragma once
#include <fmt/format.h>

#include <atomic>

#include "linkstack/log.hpp"

namespace linkstack::detail {

struct log_target {
    log_handler handler = nullptr;
    void* user = nullptr;
};

bool log_enabled();
void log_emit(log_level level, std::string_view text);

template <typename... Args>
void log(log_level level, fmt::format_string<Args...> format, Args&&... args) {
    if (!log_enabled()) return;
    log_emit(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace linkstack::detail

#define LS_DEBUG(...) ::linkstack::detail::log(::linkstack::log_level::debug, __VA_ARGS__)
#define LS_INFO(...) ::linkstack::detail::log(::linkstack::log_level::info, __VA_ARGS__)
#define LS_WARNING(...) ::linkstack::detail::log(::linkstack::log_level::warning, __VA_ARGS__)
#define LS_ERROR(...) ::linkstack::detail::log(::linkstack::log_level::error, __VA_ARGS__)
