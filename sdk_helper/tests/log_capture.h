// Records of the application logger (level, message) for tests that check
// what was logged; install_log_capture() runs once in main().
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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

// The test program's body: the log in a folder of its own, every test, then the folder goes.
inline int run_all(int argc, char** argv, const std::string& name) {
  std::string folder = "/tmp/" + name + "_XXXXXX";
  if (!::mkdtemp(folder.data())) return 2;
  install(folder + "/vantixviewer.log");
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  zentrova::log_shutdown();
  std::filesystem::remove_all(folder);
  return rc;
}

}  // namespace test_log
