// One flash job per card, whichever program writes it: the card lock of the system
// (card_lock/), the card's writes held alone from before the first write to the end of the job.
// The job is noted on disk while it runs, so one cut by a kill or a power loss is named at the
// next start.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <jobguard/job_note.hpp>
#include <ztlog/log_folder.hpp>

#include "console.hpp"

namespace flash_console {
namespace {

constexpr const char* kNotePrefix = "flash_console-";
constexpr const char* kNoteSuffix = ".job";

// $FLASH_CONSOLE_STATE_DIR when set (made when missing); else the machine's /var/lib/flash_console
// when this process may write in it; else the user's state folder (Windows:
// %LOCALAPPDATA%\flash_console).
std::filesystem::path note_folder() {
  if (const char* dir = std::getenv("FLASH_CONSOLE_STATE_DIR"); dir != nullptr && *dir != '\0') {
    std::error_code ec;
    std::filesystem::create_directories(fs_path(dir), ec);  // a failure is told when the note is written
    return fs_path(dir);
  }
  ztlog::log_folder_rule rule;
  rule.system_folder = "/var/lib/flash_console";
  rule.absolute_state_home = true;
  rule.home_from_account = true;
  return ztlog::log_folder("flash_console", rule);
}

std::filesystem::path note_of(const std::filesystem::path& folder, const std::string& id) {
  std::string name;
  for (const char c : id)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name += c;
  return folder / (kNotePrefix + name + kNoteSuffix);
}

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
#ifdef _WIN32
  std::tm local{};
  if (localtime_s(&local, &now) == 0) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
#else
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
#endif
  return text;
}

}  // namespace

std::unique_ptr<job_lock> job_lock::take(Console& c, const CardRecord& card, const std::string& what) {
  std::unique_ptr<job_lock> job(new job_lock);
  std::string id = card.id;
  id.erase(id.find_last_not_of(' ') + 1);
  const auto identity = card.card->identity(card.family, id);
  if (!identity) return job;
  job->lock_ = cardlock::take(*identity, cardlock::card_writes, cardlock::mode::exclusive);
  if (!job->lock_.held()) {
    if (job->lock_.state() == cardlock::outcome::busy)
      c.print("Error device %s is being written by another program, try again when it has ended!\n", id.c_str());
    else
      c.print("Error device %s cannot be locked: %s; nothing written!\n", id.c_str(), job->lock_.problem().c_str());
    return nullptr;
  }
  const std::filesystem::path folder = note_folder();
  std::string why = "no folder for it (set FLASH_CONSOLE_STATE_DIR)";
  if (!folder.empty() &&
      jobguard::write_note(note_of(folder, id), {{"card", id}, {"job", what}, {"started", local_time_now()}}, why))
    job->note_ = note_of(folder, id);
  else
    c.print_error("Warning: the job cannot be noted (%s); if it is cut, the next start cannot name it\n", why.c_str());
  return job;
}

job_lock::~job_lock() {
  std::string why;
  if (!note_.empty() && !jobguard::remove_note(note_, why))
    std::fprintf(stderr, "Warning: %s cannot be removed (%s); the next start will name the job as unfinished\n",
                 note_.string().c_str(), why.c_str());
}

void report_unfinished_jobs(Console& c) {
  const std::filesystem::path folder = note_folder();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNotePrefix, 0) != 0 || name.size() < std::string_view(kNoteSuffix).size() ||
        name.compare(name.size() - std::string_view(kNoteSuffix).size(), std::string::npos, kNoteSuffix) != 0)
      continue;
    const auto left = jobguard::left_note(entry.path());
    if (!left) continue;
    const auto field = [&](const char* key) {
      const auto it = left->find(key);
      return it == left->end() ? std::string("?") : it->second;
    };
    c.print(
        "Warning: the last job on device %s (%s, started %s) did not finish: the flash holds what it wrote "
        "part-way; run the job again!\n",
        field("card").c_str(), field("job").c_str(), field("started").c_str());
  }
}

}  // namespace flash_console
