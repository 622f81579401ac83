// Records of the application logger (level, message) for tests that check
// what was logged; install_log_capture() runs once in main().
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vv_log/viewer_log.hpp"

namespace test_log {

inline std::mutex g_mutex;
inline std::vector<std::pair<std::string, std::string>> g_records;

inline void install(const std::string& file) {
    zentrova::log_init(
        [](std::uint64_t, std::string_view, std::string_view level, std::string_view message) {
            std::lock_guard l(g_mutex);
            g_records.emplace_back(std::string(level), std::string(message));
        },
        {file});
}
inline std::vector<std::pair<std::string, std::string>> records() {
    ztlog::flush();
    std::lock_guard l(g_mutex);
    return g_records;
}
inline void clear() {
    ztlog::flush();
    std::lock_guard l(g_mutex);
    g_records.clear();
}
// How many records of that level hold `part`.
inline int count(const std::string& level, const std::string& part) {
    int n = 0;
    for (const auto& [l, m] : records())
        if (l == level && m.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace test_log
