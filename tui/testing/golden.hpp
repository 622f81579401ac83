// Golden screen captures for terminal tests: compared with the file kept in the source tree,
// or written there with ZT_UPDATE_GOLDENS=1. Each capture is also left in the build's
// artifacts folder for whoever looks at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tui_testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline void expect_golden(const std::filesystem::path& screens, const std::filesystem::path& artifacts,
                          const std::string& name, const std::string& actual) {
  write_file(artifacts / name, actual);
  if (std::getenv("ZT_UPDATE_GOLDENS")) {
    write_file(screens / name, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(screens / name)) << "missing golden " << name;
  EXPECT_EQ(actual, read_file(screens / name)) << "see " << (artifacts / name);
}

}  // namespace tui_testing
