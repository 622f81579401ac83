#include "emu_log.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace emu {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// %LOCALAPPDATA%\<program>\ on Windows (the program's file name without ".exe").
fs::path log_folder() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) return {};
  wchar_t module[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const fs::path folder = fs::path(local) / fs::path(module).stem();
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec) ? folder : fs::path();
}
#else
bool writable_folder(const fs::path& p, bool create) {
  std::error_code ec;
  if (create) fs::create_directories(p, ec);
  return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK) == 0;
}

fs::path log_folder() {
  if (writable_folder("/var/log/nonbrand", false)) return "/var/log/nonbrand";
  fs::path state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
    state = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    state = fs::path(h) / ".local" / "state";
  else
    return {};
  const fs::path folder = state / program_invocation_short_name;
  return writable_folder(folder, true) ? folder : fs::path();
}
#endif

struct log_state {
  std::once_flag once;
  ztlog::logger* logger = nullptr;
  std::string path;
};

log_state& opened() {
  static log_state s;
  std::call_once(s.once, [] {
    const fs::path folder = log_folder();
    if (folder.empty()) return;
    try {
      const std::string path = (folder / "emulator.log").string();
      auto sink = ztlog::rotating_file_sink(path, 10.0, 2);
      s.logger = ztlog::create_or_get_logger("emulator", {sink});
      s.logger->set_level(ztlog::level::debug);
      s.path = path;
      ztlog::start_backend();
    } catch (const std::exception&) {
      s.logger = nullptr;  // no usable log file: the emulator runs without a log
    }
  });
  return s;
}

}  // namespace

ztlog::logger* log() { return opened().logger; }
std::string log_path() { return opened().path; }

}  // namespace emu
