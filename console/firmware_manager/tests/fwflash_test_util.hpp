// Temporary folders, emulator scenarios and the log as the firmware manager's tests read it.
#pragma once

#include <console/user_sink.hpp>
#include <golden.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fwtest {

namespace fs = std::filesystem;

// A new folder under the test's temporary folder, removed with the object.
struct temp_folder {
  fs::path path;
  temp_folder() {
    std::string tmpl = testing::TempDir() + "fwflash_XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path = tmpl;
  }
  ~temp_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  fs::path operator/(const std::string& name) const { return path / name; }
};

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& file, std::size_t n = SIZE_MAX) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  char c;
  while (bytes.size() < n && in.get(c)) bytes.push_back(std::uint8_t(c));
  return bytes;
}

// Bytes of a deterministic test image.
inline std::string image_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// Points the card library at `scenario` (a new file means a new emulated machine); the cards' lock
// files and the notes of jobs under way go beside it, so that tests running at once never hold
// each other's cards or read each other's notes.
inline void use_scenario(const fs::path& scenario) {
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  ::setenv("ZT_CARD_LOCK_DIR", scenario.parent_path().c_str(), 1);
  ::setenv("FWFLASH_STATE_DIR", scenario.parent_path().c_str(), 1);
}

// The message part of every line logged since the last call.
inline std::vector<std::string> take_log() {
  init_logger();
  g_logger->flush();
  std::list<std::string> lines;
  fetch_log_lines(lines);
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    const auto level = line.find(" LOG_");
    const auto logger = level == std::string::npos ? level : line.find(" root ", level);
    messages.push_back(logger == std::string::npos ? line : line.substr(logger + 14));
  }
  return messages;
}

// True when `wanted` appear in `lines` in this order (other lines may lie between them).
inline bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const auto& line : lines)
    if (at < wanted.size() && line == wanted[at]) ++at;
  return at == wanted.size();
}

inline bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const auto& line : lines)
    if (line == wanted) return true;
  return false;
}

// Compares a screen with its golden file in tests/screens/ (ZT_UPDATE_GOLDENS=1 writes it instead);
// every run leaves the screen in build/artifacts/screens/fwflash/ for whoever looks at it.
inline void expect_golden(const std::string& name, const std::string& actual) {
  tui_testing::expect_golden(fs::path(FWFLASH_SOURCE_DIR) / "tests/screens", FWFLASH_ARTIFACTS, name, actual);
}

}  // namespace fwtest
