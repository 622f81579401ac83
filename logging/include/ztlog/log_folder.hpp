// Where a program's log file goes: the one rule every program, producer and
// library of the system follows.
#pragma once

#include <filesystem>
#include <string>

namespace ztlog {

// The installation's log folder (made by the install rule, never by a program).
inline constexpr const char* system_log_folder = "/var/log/nonbrand";

// The ways the rule's users differ.
struct log_folder_rule {
  // Tried first and never created; empty: the user's own folder alone.
  std::filesystem::path system_folder = system_log_folder;
  // Take XDG_STATE_HOME only when it is an absolute path (else any value that is not empty).
  bool absolute_state_home = false;
  // Without HOME, the home folder of the user's account entry.
  bool home_from_account = false;
};

// POSIX: `rule.system_folder` when the process may make files in it; else
// $XDG_STATE_HOME/<program>, else $HOME/.local/state/<program>, made when
// missing. Windows: %LOCALAPPDATA%\<program>, made when missing. Empty when no
// folder can be used: the caller goes on without a log file, never aborts.
std::filesystem::path log_folder(const std::filesystem::path& program, const log_folder_rule& rule = {});
// The same; when it is empty, `why` says in words why no folder can be used.
std::filesystem::path log_folder(const std::filesystem::path& program, const log_folder_rule& rule, std::string& why);

// A folder the process may make files in.
bool writable_folder(const std::filesystem::path& folder);

}  // namespace ztlog
