// Temporary scenario files for the emulator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

inline std::string temp_dir() {
  std::string tmpl = testing::TempDir() + "emu_test_XXXXXX";
  const char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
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
