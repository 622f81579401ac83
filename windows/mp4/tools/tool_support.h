// What both tools share: UTF-8 arguments and paths on every system, words for the library's codes,
// and a quiet library log.
#pragma once
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "card_lock/card_lock.hpp"
#include "fileout/fileout.hpp"
#include "text/text.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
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

// Whether two spellings of a name within one folder name one file: Windows folders ignore case.
inline bool mp4_tool_same_name(const std::filesystem::path::string_type& a,
                               const std::filesystem::path::string_type& b) {
#ifdef _WIN32
  return a.size() < 0x7fffffff && b.size() < 0x7fffffff &&
         CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
#else
  return a == b;
#endif
}

// A job that must not stop half-way: Ctrl-C, SIGTERM and SIGHUP wait until the process ends.
inline void mp4_tool_hold_stop_signals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(nullptr, TRUE);
#else
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, nullptr);
#endif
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

// What an existing path is when it is not a regular file ("a folder", "a pipe or device"); nullptr
// for a regular file or a path that does not exist. A stat only: it never opens, so a FIFO cannot block.
inline const char* mp4_tool_not_regular(const std::string& utf8) {
  std::error_code ec;
  const auto st = std::filesystem::status(mp4_tool_path(utf8), ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return nullptr;
  return std::filesystem::is_directory(st) ? "a folder" : "a pipe or device";
}

// The writer's lock on its recording: held from creation for the whole run, so that a second writer
// aimed at the same output or at the live partial file refuses. It is the lock every program that
// writes a file takes (card_lock's, keyed by the resolved name: a recorder, the library's journal,
// both builds), never a second kind. A lock that cannot be had is a refusal.
using mp4_tool_lock_t = std::unique_ptr<cardlock::lock>;
inline mp4_tool_lock_t mp4_tool_no_lock() { return nullptr; }
// Creates utf8 (it must not exist) and locks it. No lock when it exists (existed) or cannot be made
// or locked (error then says why, and nothing is left behind).
inline mp4_tool_lock_t mp4_tool_create_locked(const std::string& utf8, bool& existed, std::string& error) {
  // Made by the file-output library as a new file that is kept: never over another, never
  // through a link.
  fileout::output made;
  fileout::failure failed;
  existed = false;
  if (!made.open(utf8, fileout::mode::create_new, failed)) {
    existed = failed.error == EEXIST;
    return nullptr;
  }
  if (!made.finish(failed)) return nullptr;
  auto held =
      std::make_unique<cardlock::lock>(cardlock::take(cardlock::file_target(utf8), 0, cardlock::mode::exclusive));
  if (!held->held()) {
    error = held->state() == cardlock::outcome::busy ? "another program holds its lock" : held->problem();
    std::error_code ec;
    std::filesystem::remove(mp4_tool_path(utf8), ec);
    return nullptr;
  }
  return held;
}
// True when another holder has the writer's lock on the file. Takes nothing.
inline bool mp4_tool_locked_by_other(const std::string& utf8) {
  return cardlock::held_alone_elsewhere(cardlock::file_target(utf8), 0);
}
// Why the lock of an existing file cannot be had other than by another holder; empty when it can.
inline std::string mp4_tool_lock_problem(const std::string& utf8) {
  const cardlock::lock probe = cardlock::take(cardlock::file_target(utf8), 0, cardlock::mode::exclusive);
  return probe.state() == cardlock::outcome::unavailable ? probe.problem() : std::string();
}
inline void mp4_tool_unlock(mp4_tool_lock_t& lock) { lock.reset(); }

// The library logs to standard error while it works; a tool says what happened first and puts the
// library's lines after its own. Call runs one library call with standard error pointed at a
// temporary file; Flush prints what the library wrote there. Without a temporary file the lines go
// straight through.
class LibraryLog {
 public:
  LibraryLog() {
#ifdef _WIN32
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) && GetTempFileNameW(dir, L"mp4", 0, name)) file_ = _wfopen(name, L"w+bD");
#else
    file_ = std::tmpfile();
#endif
  }
  ~LibraryLog() {
    if (file_) std::fclose(file_);
  }
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  template <typename F>
  auto Call(F&& f) {
    Begin();
    struct Ending {
      LibraryLog* log;
      ~Ending() { log->End(); }
    } ending{this};
    return f();
  }
  // Prints what the library wrote (after the tool's own line).
  void Flush() {
    if (!held_.empty()) std::fputs(held_.c_str(), stderr);
    held_.clear();
  }
  // Drops it: the tool's own line said it all.
  void Discard() { held_.clear(); }

 private:
  // On the descriptor only: the C stream's buffer would keep its own idea of the file's position.
#ifdef _WIN32
  static int Dup(int fd) { return _dup(fd); }
  static int Dup2(int from, int to) { return _dup2(from, to); }
  static void Close(int fd) { _close(fd); }
  static int FileNo(std::FILE* f) { return _fileno(f); }
  static int64_t Position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
  static void Restart(int fd) {
    _lseeki64(fd, 0, SEEK_SET);
    _chsize_s(fd, 0);
  }
  static int64_t ReadAt0(int fd, char* to, int64_t n) {
    _lseeki64(fd, 0, SEEK_SET);
    return _read(fd, to, static_cast<unsigned>(n));
  }
#else
  static int Dup(int fd) { return ::dup(fd); }
  static int Dup2(int from, int to) { return ::dup2(from, to); }
  static void Close(int fd) { ::close(fd); }
  static int FileNo(std::FILE* f) { return ::fileno(f); }
  static int64_t Position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
  static void Restart(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    if (::ftruncate(fd, 0) != 0) return;
  }
  static int64_t ReadAt0(int fd, char* to, int64_t n) { return ::pread(fd, to, static_cast<size_t>(n), 0); }
#endif
  void Begin() {
    if (!file_ || saved_ >= 0) return;
    std::fflush(stderr);
    saved_ = Dup(2);
    if (saved_ < 0) return;
    Restart(FileNo(file_));
    if (Dup2(FileNo(file_), 2) < 0) {
      Close(saved_);
      saved_ = -1;
    }
  }
  void End() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    Dup2(saved_, 2);
    Close(saved_);
    saved_ = -1;
    // What was written since Begin: standard error's descriptor shared the file's position, so the
    // position says how far the library wrote.
    const int fd = FileNo(file_);
    const int64_t written = Position(fd);
    constexpr int64_t kMax = 64 * 1024;
    std::string text(static_cast<size_t>(std::clamp<int64_t>(written, 0, kMax)), '\0');
    const int64_t got = text.empty() ? 0 : ReadAt0(fd, text.data(), static_cast<int64_t>(text.size()));
    text.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (written > kMax) text += "... (" + std::to_string(written - kMax) + " more bytes of library log)\n";
    held_ += text;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string held_;
};

// The library takes UTF-8 names; a name in another encoding is refused by the tool in words.
inline bool mp4_tool_valid_utf8(const std::string& s) { return txt::utf8_fault(s) == std::string::npos; }

using mp4_tool_run = int (*)(const std::vector<std::string>& args);

// Runs a tool: no exception leaves it without words and an exit code, and a result line that could
// not reach standard output (a full disk, a closed pipe) is said on standard error.
inline int mp4_tool_run_guarded(const char* tool, const std::vector<std::string>& args, mp4_tool_run run) {
  int rc = 1;
  try {
    rc = run(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory; stopped\n", tool);
    rc = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: stopped by an internal error: %s\n", tool, e.what());
    rc = 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", tool, std::strerror(errno));
    if (rc == 0) rc = 1;
  }
  return rc;
}

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 (wmain); the ANSI argv would have squeezed every name
// into the code page. The tools work in UTF-8, which the library's _ex functions take.
inline int mp4_tool_main(const char* tool, int argc, wchar_t** argv, mp4_tool_run run) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string why;
    auto a = txt::wide_to_utf8(argv[i], &why);
    if (!a) {
      std::fprintf(stderr, "%s: argument %d cannot be converted from UTF-16 to UTF-8: %s\n", tool, i, why.c_str());
      return 2;
    }
    args.push_back(std::move(*a));
  }
  // Names are printed in UTF-8; a console shows them so while the tool runs.
  const UINT console = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  const int rc = mp4_tool_run_guarded(tool, args, run);
  SetConsoleOutputCP(console);
  return rc;
}
#define MP4_TOOL_MAIN(tool, run) \
  int wmain(int argc, wchar_t** argv) { return mp4_tool_main(tool, argc, argv, run); }
#else
// A write past the file-size limit (ulimit -f) then fails with EFBIG and takes the write-failure
// road (what was written stays, the repair is named) instead of killing the tool without a word; a
// closed pipe on standard output or error is a failed write, not a silent death.
#define MP4_TOOL_MAIN(tool, run)                                                         \
  int main(int argc, char** argv) {                                                      \
    std::signal(SIGXFSZ, SIG_IGN);                                                       \
    std::signal(SIGPIPE, SIG_IGN);                                                       \
    return mp4_tool_run_guarded(tool, std::vector<std::string>(argv, argv + argc), run); \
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
