#include "card_lock.hpp"

#include <console/user_sink.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool usable_dir(const char* dir) {
  struct stat st {};
  return dir != nullptr && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(dir, W_OK | X_OK) == 0;
}

// One folder for every fwflash on the machine, whatever the user's session: a folder taken from the
// session (XDG_RUNTIME_DIR) differs between a login and sudo, and two programs would not see each
// other's lock. FWFLASH_LOCK_DIR names another one on purpose (a test rig with emulated cards).
fs::path lock_dir() {
  if (const char* dir = std::getenv("FWFLASH_LOCK_DIR"); usable_dir(dir)) return dir;
  if (usable_dir("/run/lock")) return "/run/lock";
  return "/tmp";
}

// Opens the lock file without following a link and without blocking on a FIFO put in its place;
// a file another user made is opened as it is, never made again.
int open_lock_file(const fs::path& file) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(file.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

fs::path card_lock::file_of(const dev_info& d) {
  std::string id;
  for (const char c : field_text(d.channel.serial, sizeof d.channel.serial))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') id += c;
  if (id.empty()) id = fmt::format("card{}", d.index);
  return lock_dir() / fmt::format("fwflash-{}.lock", id);
}

card_lock::card_lock(const dev_info& d) {
  const fs::path file = file_of(d);
  const int fd = open_lock_file(file);
  if (fd < 0) {
    LOG_ERROR(g_logger, "card {}: can't open the lock file {}: {}; nothing written", d.label, file.native(),
              std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    LOG_ERROR(g_logger, "card {}: the lock file {} is not a regular file; nothing written", d.label, file.native());
    ::close(fd);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      LOG_ERROR(g_logger, "card {} is being programmed by another program; nothing written", d.label);
    else
      LOG_ERROR(g_logger, "card {}: can't lock {}: {}; nothing written", d.label, file.native(), std::strerror(err));
    ::close(fd);
    return;
  }
  fd_ = fd;
}

card_lock::~card_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}
