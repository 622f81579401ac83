/*
 * Chooses the folder a program keeps its logs in and hands filesystem errors back as an empty path
 * with the reason in a string. On POSIX a system folder that can already be written wins;
 * otherwise the program's path is appended to the user's state folder, and on Windows to
 * LOCALAPPDATA. That per-user folder is made when missing, then checked for write access.
 */
#include "ztlog/log_folder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace ztlog {

namespace fs = std::filesystem;

namespace {

// `folder` made when missing, or empty (the reason in `why`) when it cannot be used.
fs::path made(const fs::path& folder, std::string& why) {
  std::error_code ec;
  // A folder that already exists is no error here, so writing is checked separately below.
  fs::create_directories(folder, ec);
  if (ec) {
    why = "cannot make the folder " + folder.string() + " (" + ec.message() + ")";
    return {};
  }
  if (!writable_folder(folder)) {
    why = folder.string() + " is not a folder this process may write in";
    return {};
  }
  return folder;
}

#ifndef _WIN32
// The folder of the user's state files; empty when there is none.
fs::path state_home(const log_folder_rule& rule) {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x && (!rule.absolute_state_home || *x == '/')) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "state";
  if (rule.home_from_account)
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
      return fs::path(pw->pw_dir) / ".local" / "state";
  return {};
}
#endif

}  // namespace

bool writable_folder(const fs::path& folder) {
  std::error_code ec;
#ifdef _WIN32
  return fs::is_directory(folder, ec) && ::_waccess(folder.c_str(), 2) == 0;
#else
  // Making a file in a folder takes both write and search permission.
  return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

#ifdef _WIN32
fs::path log_folder(const fs::path& program, const log_folder_rule&, std::string& why) {
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) {
    why = "LOCALAPPDATA is not set";
    return {};
  }
  return made(fs::path(local) / program, why);
}
#else
fs::path log_folder(const fs::path& program, const log_folder_rule& rule, std::string& why) {
  // Returned without the program's path appended, and passed over rather than made when missing.
  if (!rule.system_folder.empty() && writable_folder(rule.system_folder)) return rule.system_folder;
  const fs::path state = state_home(rule);
  if (state.empty()) {
    why = "neither XDG_STATE_HOME nor HOME is set";
    return {};
  }
  return made(state / program, why);
}
#endif

fs::path log_folder(const fs::path& program, const log_folder_rule& rule) {
  std::string why;
  return log_folder(program, rule, why);
}

}  // namespace ztlog
