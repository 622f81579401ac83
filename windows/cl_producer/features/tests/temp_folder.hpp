// A folder of the test's own under the system's temporary folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace clwin_test {

// Gives a test a directory of its own and helpers to write and read whole files in it. The
// constructor makes up a name and creates the directory, and the destructor deletes it with its
// contents, so paths from file() are useful only while the object lives.
class temp_folder {
 public:
  temp_folder() {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock separates runs, and the serial separates folders made within one clock tick.
    path_ = std::filesystem::temp_directory_path() / ("clf_" + std::to_string(stamp) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~temp_folder() {
    std::error_code ec;
    // The error_code form reports failures without throwing, since an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace clwin_test
