// Helpers of the logkit tests: temporary folders, files with set times and sizes, a settable clock.
#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace logkit_test {

namespace fs = std::filesystem;

class temp_dir {
 public:
  temp_dir() {
    static int n = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    m_path = std::string(base) + "logkit_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n++);
    std::error_code ec;
    fs::remove_all(m_path, ec);
    fs::create_directories(m_path);
  }
  ~temp_dir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

 private:
  std::string m_path;
};

// The whole file as the text stream reads it (CR LF as "\n").
inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file from byte `offset` on, CR LF read as "\n".
inline std::string read_tail(const std::string& path, long long offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Names of the "*-gentl.log" files of a folder, sorted.
inline std::vector<std::string> log_files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.size() > 10 && n.ends_with("-gentl.log")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline SYSTEMTIME at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

// Creates (or truncates) a file of `size` bytes, sparse where the file system allows, and sets
// its last-write time when `time` is given.
inline void make_file(const std::string& path, long long size, const SYSTEMTIME* time = nullptr) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  LARGE_INTEGER pos;
  pos.QuadPart = size;
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  if (time) {
    FILETIME ft;
    SystemTimeToFileTime(time, &ft);
    SetFileTime(h, nullptr, nullptr, &ft);
  }
  CloseHandle(h);
}

inline long long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return -1;
  return (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

}  // namespace logkit_test
