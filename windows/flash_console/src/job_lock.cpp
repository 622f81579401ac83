// One flash job per card: a named mutex on Windows, a locked file elsewhere, named after the
// card's place. Both are dropped by the system when the process ends, however it ends.
#include <cstdio>
#include <mutex>
#include <set>

#include "console.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace flash_console {
namespace {

// FNV-1a over the place: a name the system takes whatever characters the place holds.
std::string lock_name(const std::string& place) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : place) h = (h ^ ch) * 0x100000001b3ull;
  char name[64];
  std::snprintf(name, sizeof name, "vantix_flash_job_%016llx", static_cast<unsigned long long>(h));
  return name;
}

// Places only this process reaches: held in the process, no system object or file.
std::mutex g_local_mu;
std::set<std::string> g_local_held;

}  // namespace

JobLock::~JobLock() {
  if (!local_.empty()) {
    std::lock_guard lock(g_local_mu);
    g_local_held.erase(local_);
  }
#ifdef _WIN32
  if (handle_) {
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

std::unique_ptr<JobLock> JobLock::take(Console& c, const CardRecord& card) {
  std::unique_ptr<JobLock> lock(new JobLock);
  const std::string place = card.card->place();
  if (place.empty()) return lock;
  bool held = false;
  if (place.starts_with(kProcessPlace)) {
    std::lock_guard guard(g_local_mu);
    held = g_local_held.insert(place).second;
    if (held) lock->local_ = place;
    return held ? std::move(lock) : refuse(c, card);
  }
  const std::string name = lock_name(place);
#ifdef _WIN32
  // Global: a job of another session (a service, another user) writes the same card.
  HANDLE m = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
  if (!m) m = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
  if (!m) return lock;  // no lock to be had: the job runs as it did before
  {
    const DWORD r = WaitForSingleObject(m, 0);
    held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;  // abandoned: the last job's process died
    if (held)
      lock->handle_ = m;
    else
      CloseHandle(m);
  }
#else
  std::error_code ec;
  const auto path = std::filesystem::temp_directory_path(ec) / (name + ".lock");
  const int fd = ec ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return lock;  // no lock to be had: the job runs as it did before
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    held = true;
    lock->fd_ = fd;
  } else {
    ::close(fd);
  }
#endif
  return held ? std::move(lock) : refuse(c, card);
}

std::unique_ptr<JobLock> JobLock::refuse(Console& c, const CardRecord& card) {
  std::string id = card.id;
  id.erase(id.find_last_not_of(' ') + 1);
  c.print("Error device %s is being written by another flash job, try again when it has ended!\n", id.c_str());
  return nullptr;
}

}  // namespace flash_console
