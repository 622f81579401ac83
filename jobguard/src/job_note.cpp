/*
 * Keeps a note as key=value lines, the caller's fields first and then the writer's pid, start time
 * and boot. left_note() reads them back and asks started() about that pid: only the same boot and
 * the same start time mean that the writer still runs. The platform branches supply the same three
 * helpers, so the reading and writing code is shared.
 */
#include <jobguard/job_note.hpp>

#include <fileout/fileout.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace jobguard {
namespace {

// Stops at the first non-digit; empty, non-numeric or overflowing text gives 0, which left_note()
// takes as no identity.
std::uint64_t number(const std::string& text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

#ifdef _WIN32
std::uint64_t own_pid() { return GetCurrentProcessId(); }
std::string boot_id() { return {}; }  // a process's creation time tells it apart across restarts

// The process's creation time; 0 when it does not run.
std::uint64_t started(std::uint64_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  std::uint64_t at = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code decides.
  if (GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) && code == STILL_ACTIVE)
    at = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  CloseHandle(h);
  return at;
}
#else
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::uint64_t own_pid() { return static_cast<std::uint64_t>(::getpid()); }
// The running system's identity: a process id means something only until the machine restarts.
std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

// The process's start in clock ticks after boot (field 22 of its stat line); 0 when it does not
// run or is a zombie not yet reaped.
std::uint64_t started(std::uint64_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself hold spaces and parentheses, so the last
  // ") " ends it: "42 (a) b) S 1" leaves "S 1", starting at field 3.
  const auto name_end = stat.rfind(") ");
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name_end + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return 0;
    if (i == 22) return number(field);
  }
  return 0;
}
#endif

std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

bool write_note(const std::filesystem::path& file, const note& fields, std::string& why) {
  std::string text;
  for (const auto& [key, value] : fields) text += key + "=" + value + "\n";
  // Written after the caller's fields because the last line of a repeated key wins on reading.
  text += "pid=" + std::to_string(own_pid()) + "\n";
  text += "process=" + std::to_string(started(own_pid())) + "\n";
  text += "boot=" + boot_id() + "\n";
  fileout::options o;
  o.noun = "job note";
  o.new_permissions = 0644;
  fileout::failure failed;
  if (fileout::replace(utf8(file), text, failed, o)) return true;
  why = failed.words;
  return false;
}

bool remove_note(const std::filesystem::path& file, std::string& why) {
  std::error_code ec;
  // remove() also returns false for a file that was not there, so only a real error code counts as
  // failure.
  if (!std::filesystem::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    why = ec.message();
    return false;
  }
  return true;
}

std::optional<note> left_note(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  note fields;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    // Splits at the first '=', so a value may contain one but a key may not: "cmd=a=b" gives cmd
    // the value "a=b".
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::uint64_t pid = number(fields["pid"]), process = number(fields["process"]);
  const bool same_boot = fields["boot"] == boot_id();
  // started() gives 0 for a process that is gone, so a recorded 0 must not count as a match. A
  // note with the reader's own pid is reported as left.
  if (pid != 0 && pid != own_pid() && same_boot && process != 0 && started(pid) == process) return std::nullopt;
  for (const char* identity : {"pid", "process", "boot"}) fields.erase(identity);
  return fields;
}

}  // namespace jobguard
