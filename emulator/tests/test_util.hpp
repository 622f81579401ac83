// Temporary scenario files for the emulator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

// Folders made by this test program, removed when it exits.
inline std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : temp_dirs()) std::filesystem::remove_all(d, ec);
    });
  });
  return dirs;
}

inline std::string temp_dir() {
  std::string tmpl = testing::TempDir() + "emu_test_XXXXXX";
  const char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  temp_dirs().push_back(tmpl);
  return tmpl;
}

// Writes `text` into a new file of a new temporary folder and returns its path.
inline std::string write_scenario(const std::string& text) {
  const std::string path = temp_dir() + "/scenario.json";
  std::ofstream(path) << text;
  return path;
}

inline std::string scenario_path(const char* name) { return std::string(EMU_SCENARIO_DIR) + "/" + name; }

inline void use_scenario(const std::string& path) { ::setenv("PCIE_DMA_EMULATION", path.c_str(), 1); }
