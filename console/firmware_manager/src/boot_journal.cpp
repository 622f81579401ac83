#include "boot_journal.hpp"

#include <console/user_sink.hpp>
#include <fileout/fileout.hpp>
#include <ztlog/log_folder.hpp>

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace boot_journal {
namespace {

// The card's note, named after its serial number (its index when it has none).
fs::path note_of(const fs::path& dir, const dev_info& d) {
  std::string id;
  for (const char c : field_text(d.channel.serial, sizeof d.channel.serial))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') id += c;
  if (id.empty()) id = fmt::format("card{}", d.index);
  return dir / fmt::format("fwflash-{}.boot", id);
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The running system's identity: a process id is only meaningful until the machine restarts.
std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

// Whether the program that wrote a note still runs (an fwflash, not a dead one not yet reaped).
bool still_runs(long pid, const std::string& its_boot) {
  if (pid <= 0 || pid == long(::getpid()) || its_boot.empty() || its_boot != boot_id()) return false;
  const std::string stat = first_line(fmt::format("/proc/{}/stat", pid));
  const auto name_end = stat.rfind(") ");
  return stat.find("(fwflash)") != std::string::npos && name_end != std::string::npos && name_end + 2 < stat.size() &&
         stat[name_end + 2] != 'Z' && stat[name_end + 2] != 'X';
}

bool sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes `text` as `file` whole or not at all (fileout: beside, synced, renamed, the folder synced).
bool write_whole(const fs::path& file, const std::string& text, std::string& why) {
  fileout::options o;
  o.noun = "job note";
  o.new_permissions = 0644;
  fileout::failure failed;
  if (fileout::replace(file.string(), text, failed, o)) return true;
  why = failed.words;
  return false;
}

}  // namespace

fs::path folder() {
  if (const char* dir = std::getenv("FWFLASH_STATE_DIR"); dir != nullptr && *dir != '\0') return dir;
  ztlog::log_folder_rule rule;
  rule.system_folder = "/var/lib/fwflash";
  rule.absolute_state_home = true;
  rule.home_from_account = true;
  return ztlog::log_folder("fwflash", rule);
}

bool begin(const dev_info& d, const fs::path& image) {
  const fs::path dir = folder();
  std::string why = "no folder for it (set FWFLASH_STATE_DIR, XDG_STATE_HOME or HOME)";
  if (!dir.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char started[32] = "";
    if (::localtime_r(&now, &local) != nullptr) std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    const std::string text = fmt::format("image={}\nstarted={}\npid={}\nboot={}\ncard={}\n", image.native(), started,
                                         ::getpid(), boot_id(), d.label);
    if (write_whole(note_of(dir, d), text, why)) return true;
  }
  LOG_WARNING(g_logger, "card {}: can't note the job in {}: {}; if it is cut, the next start can't name it", d.label,
              dir.native(), why);
  return false;
}

void end(const dev_info& d) {
  const fs::path dir = folder();
  if (dir.empty()) return;
  if (::unlink(note_of(dir, d).c_str()) == 0)
    sync_folder(dir);
  else if (errno != ENOENT)
    LOG_WARNING(g_logger, "card {}: can't remove {}: {}; the next start will name the image as unfinished", d.label,
                note_of(dir, d).native(), std::strerror(errno));
}

std::optional<unfinished> find(const dev_info& d) {
  const fs::path dir = folder();
  if (dir.empty()) return std::nullopt;
  std::ifstream in(note_of(dir, d));
  if (!in) return std::nullopt;
  unfinished u;
  long pid = 0;
  std::string its_boot;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "image") u.image = value;
    if (key == "started") u.started = value;
    if (key == "boot") its_boot = value;
    if (key == "pid") std::from_chars(value.data(), value.data() + value.size(), pid);
  }
  if (still_runs(pid, its_boot)) return std::nullopt;
  return u;
}

}  // namespace boot_journal
