/*
 * Keeps one small note file per card through jobguard's note calls, settling here its name, folder
 * and contents. begin writes to the single folder that folder() picks, while end and find walk the
 * list from folders(), since the job that left a note may have run under another account. All
 * three reach the file through note_of, so changing the name it builds would hide notes already on
 * disk.
 */
#include "boot_journal.hpp"

#include <console/user_sink.hpp>
#include <jobguard/job_note.hpp>
#include <ztlog/log_folder.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace boot_journal {
namespace {

// The card's note, named after its serial number (its index when it has none).
fs::path note_of(const fs::path& dir, const dev_info& d) {
  // Dropping every other character, '/' and '.' included, keeps the name inside dir: serial "AB/12
  // 7" gives fwflash-AB127.boot.
  std::string id;
  for (const char c : field_text(d.channel.serial, sizeof d.channel.serial))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') id += c;
  if (id.empty()) id = fmt::format("card{}", d.index);
  return dir / fmt::format("fwflash-{}.boot", id);
}

constexpr const char* kSystemFolder = "/var/lib/fwflash";

// Every folder a note of this machine's jobs may be in: the one this process writes, the
// machine's (a job run with sudo wrote there), and under sudo the invoking user's own.
std::vector<fs::path> folders() {
  // The override stands alone, as in folder(): when it is set, no other folder is searched.
  if (const char* dir = std::getenv("FWFLASH_STATE_DIR"); dir != nullptr && *dir != '\0') return {dir};
  std::vector<fs::path> all;
  if (fs::path own = folder(); !own.empty()) all.push_back(own);
  all.emplace_back(kSystemFolder);
  const char* sudo_user = std::getenv("SUDO_USER");
  // SUDO_USER counts only when the effective user is root; the home comes from the account
  // database, as HOME may be root's under sudo.
  if (::geteuid() == 0 && sudo_user != nullptr && *sudo_user != '\0') {
    if (const passwd* pw = ::getpwnam(sudo_user); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
      all.push_back(fs::path(pw->pw_dir) / ".local/state/fwflash");
  }
  // folder() can itself return the system folder; the first of equal entries stays, so this
  // process's own folder remains in front.
  std::vector<fs::path> distinct;
  for (const auto& f : all)
    if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
  return distinct;
}

}  // namespace

fs::path folder() {
  if (const char* dir = std::getenv("FWFLASH_STATE_DIR"); dir != nullptr && *dir != '\0') return dir;
  ztlog::log_folder_rule rule;
  rule.system_folder = kSystemFolder;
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
    // Stays empty when the local time can't be had; the note is written all the same.
    char started[32] = "";
    if (::localtime_r(&now, &local) != nullptr) std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    if (jobguard::write_note(note_of(dir, d), {{"image", image.native()}, {"started", started}, {"card", d.label}},
                             why))
      return true;
  }
  LOG_WARNING(g_logger, "card {}: can't note the job in {}: {}; if it is cut, the next start can't name it", d.label,
              dir.native(), why);
  return false;
}

void end(const dev_info& d) {
  const fs::path own = folder();
  for (const auto& dir : folders()) {
    std::string why;
    if (jobguard::remove_note(note_of(dir, d), why)) continue;
    if (dir == own)
      LOG_WARNING(g_logger, "card {}: can't remove {}: {}; the next start will name the image as unfinished", d.label,
                  note_of(dir, d).native(), why);
    else
      LOG_INFO(g_logger, "card {}: can't remove the older note {}: {}", d.label, note_of(dir, d).native(), why);
  }
}

std::optional<unfinished> find(const dev_info& d) {
  for (const auto& dir : folders()) {
    auto left = jobguard::left_note(note_of(dir, d));
    if (!left) continue;
    // The first folder with a note decides; later ones are not read.
    return unfinished{(*left)["image"], (*left)["started"]};
  }
  return std::nullopt;
}

}  // namespace boot_journal
