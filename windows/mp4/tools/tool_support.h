// What both tools share: UTF-8 arguments and paths on every system, words for the library's codes,
// and a quiet library log.
#pragma once
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// The library's progress lines are for debugging; a user sees warnings and errors unless asked.
inline void mp4_quiet_log() {
#ifdef _WIN32
  if (!std::getenv("ZT_MP4_LOG_LEVEL")) _putenv_s("ZT_MP4_LOG_LEVEL", "warning");
#else
  setenv("ZT_MP4_LOG_LEVEL", "warning", 0);
#endif
}

// A UTF-8 path as the file system names it (UTF-16 on Windows).
inline std::filesystem::path mp4_tool_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Opens a UTF-8 path with a C run time mode.
inline std::FILE* mp4_tool_open(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(mp4_tool_path(utf8).c_str(), wide_mode.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

// Seeks to an absolute 64-bit offset.
inline bool mp4_tool_seek(std::FILE* f, uint64_t at) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// Hands a closed file's data to the disk; false when the system refuses.
inline bool mp4_tool_sync(const std::string& utf8) {
#ifdef _WIN32
  HANDLE f = CreateFileW(mp4_tool_path(utf8).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(f) != 0;
  CloseHandle(f);
  return ok;
#else
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
#endif
}

// What an existing path is when it is not a regular file ("a folder", "a pipe or device"); nullptr
// for a regular file or a path that does not exist. A stat only: it never opens, so a FIFO cannot block.
inline const char* mp4_tool_not_regular(const std::string& utf8) {
  std::error_code ec;
  const auto st = std::filesystem::status(mp4_tool_path(utf8), ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return nullptr;
  return std::filesystem::is_directory(st) ? "a folder" : "a pipe or device";
}

// The writer's lock on its recording: held from creation for the whole run, so that a second writer
// aimed at the same output or at the live partial file refuses. Advisory (flock; on Windows a byte
// far past any data), so readers and the library's own opens are not in its way.
#ifdef _WIN32
using mp4_tool_lock_t = HANDLE;
inline mp4_tool_lock_t mp4_tool_no_lock() { return INVALID_HANDLE_VALUE; }
inline bool mp4_tool_take_lock(HANDLE h) {
  OVERLAPPED ov{};
  ov.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}
// Creates utf8 (it must not exist) and locks it; no lock when it exists or cannot be made.
inline mp4_tool_lock_t mp4_tool_create_locked(const std::string& utf8, bool& existed) {
  HANDLE h = CreateFileW(mp4_tool_path(utf8).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  existed = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
  if (h != INVALID_HANDLE_VALUE && !mp4_tool_take_lock(h)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}
// True when another open of the file holds the writer's lock.
inline bool mp4_tool_locked_by_other(const std::string& utf8) {
  HANDLE h =
      CreateFileW(mp4_tool_path(utf8).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool busy = false;
  if (mp4_tool_take_lock(h)) {
    OVERLAPPED ov{};
    ov.OffsetHigh = 0x7FFFFFFF;
    UnlockFileEx(h, 0, 1, 0, &ov);
  } else {
    busy = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
  }
  CloseHandle(h);
  return busy;
}
inline void mp4_tool_unlock(mp4_tool_lock_t h) {
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
#else
using mp4_tool_lock_t = int;
inline mp4_tool_lock_t mp4_tool_no_lock() { return -1; }
inline mp4_tool_lock_t mp4_tool_create_locked(const std::string& utf8, bool& existed) {
  const int fd = ::open(utf8.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  existed = fd < 0 && errno == EEXIST;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
inline bool mp4_tool_locked_by_other(const std::string& utf8) {
  // Without waiting: a FIFO in the name's place must not block the open.
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of the lock if it was taken
  return busy;
}
inline void mp4_tool_unlock(mp4_tool_lock_t fd) {
  if (fd >= 0) ::close(fd);
}
#endif

// The library takes UTF-8 names; a name in another encoding is refused by the tool in words.
inline bool mp4_tool_valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

using mp4_tool_run = int (*)(const std::vector<std::string>& args);

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 (wmain); the ANSI argv would have squeezed every name
// into the code page. The tools work in UTF-8, which the library's _ex functions take.
inline int mp4_tool_main(const char* tool, int argc, wchar_t** argv, mp4_tool_run run) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n <= 0 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, a.data(), n, nullptr, nullptr) != n) {
      std::fprintf(stderr, "%s: argument %d cannot be converted from UTF-16 to UTF-8 (unpaired surrogate)\n", tool, i);
      return 2;
    }
    a.resize(static_cast<size_t>(n) - 1);
    args.push_back(std::move(a));
  }
  // Names are printed in UTF-8; a console shows them so while the tool runs.
  const UINT console = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  const int rc = run(args);
  SetConsoleOutputCP(console);
  return rc;
}
#define MP4_TOOL_MAIN(tool, run) \
  int wmain(int argc, wchar_t** argv) { return mp4_tool_main(tool, argc, argv, run); }
#else
// A write past the file-size limit (ulimit -f) then fails with EFBIG and takes the write-failure
// road (what was written stays, the repair is named) instead of killing the tool without a word.
#define MP4_TOOL_MAIN(tool, run)                             \
  int main(int argc, char** argv) {                          \
    std::signal(SIGXFSZ, SIG_IGN);                           \
    return run(std::vector<std::string>(argv, argv + argc)); \
  }
#endif

inline const char* mp4_error_text(uint32_t code) {
  switch (code) {
    case 0: return "success";
    case 1: return "failure";
    case 2: return "null or unknown handle";
    case 4: return "invalid argument";
    case 5: return "invalid video codec";
    case 6: return "unknown caption codec";
    case 7: return "invalid ADTS stream";
    case 8: return "video frame without any NAL unit";
    case 9: return "no video track set";
    case 10: return "not supported";
    case 11: return "operation not permitted";
    case 12: return "no such file or directory";
    case 13: return "access denied";
    case 14: return "device or resource busy";
    case 15: return "too many open files";
    case 16: return "no space left on device";
    case 17: return "read-only file system";
    case 19: return "file not open";
    default: return "unknown error";
  }
}
