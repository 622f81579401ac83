/*
 * Opens the process-wide "emulator" logger on first use and hands out its pointer and file path.
 * Both accessors go through one function-local state guarded by a once flag, so whichever is
 * called first does the opening, and later calls see the same result, a failed opening included.
 */
#include "emu_log.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif

#include <filesystem>
#include <mutex>
#include <string>

#include <ztlog/log_folder.hpp>

namespace emu {

namespace {

namespace fs = std::filesystem;

// The program's own name: the file name without ".exe" on Windows.
fs::path program_name() {
#ifdef _WIN32
  wchar_t module[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A return of MAX_PATH means the path was cut, so it counts as no name; log_folder() then yields
  // no folder and no logger is opened.
  if (n == 0 || n >= MAX_PATH) return {};
  return fs::path(module).stem();
#else
  return program_invocation_short_name;
#endif
}

fs::path log_folder() {
  const fs::path program = program_name();
  return program.empty() ? fs::path() : ztlog::log_folder(program);
}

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
