// Logging of the Camera Link library. Records go nowhere until a logging facade
// is wired in; the calls keep their texts and arguments in place for it.
#pragma once

namespace tapwire::detail {
template <typename... A>
inline void log_discard(const char*, const A&...) {}
}  // namespace tapwire::detail

#define TW_LOG_DEBUG(...) ::tapwire::detail::log_discard(__VA_ARGS__)
#define TW_LOG_INFO(...) ::tapwire::detail::log_discard(__VA_ARGS__)
#define TW_LOG_WARNING(...) ::tapwire::detail::log_discard(__VA_ARGS__)
#define TW_LOG_ERROR(...) ::tapwire::detail::log_discard(__VA_ARGS__)
