// The lock files natively: open file description locks (fcntl F_OFD_SETLK) on one byte per slot.
// They conflict with the classic fcntl locks wineserver takes for a Windows program's LockFileEx,
// and, unlike flock or classic fcntl locks, between two opens in one process too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lock_file.hpp"

namespace cardlock {

std::string folder() {
  if (const char* dir = std::getenv(folder_variable); dir && dir[0] != '\0') return dir;
  // Chosen by what exists, not by what this user may write: every program picks the same folder.
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
  return "/tmp";
}

std::string resolved_path(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(ec ? std::filesystem::path(path) : absolute, ec);
  return ec ? path : resolved.string();
}

namespace detail {

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string name_for_key(const std::string&, const std::string& name) { return name; }

namespace {

std::string opening_problem(const std::string& path, int err) {
  if (err == ELOOP) return "the lock file " + path + " is a symbolic link; not followed";
  return "the lock file " + path + " cannot be opened: " + std::strerror(err);
}

}  // namespace

bool open_lock_file(const std::string& path, lock_file& out, std::string& problem) {
  // Without blocking on a FIFO put in its place; an existing file is opened as it is (a file
  // another user made is never made again, and O_CREAT is not used on it: the kernel refuses
  // that in a sticky folder).
  constexpr int open_flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), open_flags);
    if (fd >= 0) break;
    if (errno != ENOENT) {
      problem = opening_problem(path, errno);
      return false;
    }
    fd = ::open(path.c_str(), open_flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      (void)::fchmod(fd, 0666);  // made here: every user may lock it, whatever this one's umask
      break;
    }
    if (errno != EEXIST) {
      problem = errno == ENOENT || errno == ENOTDIR
                    ? "the lock folder " + std::filesystem::path(path).parent_path().string() + " does not exist"
                    : "the lock file " + path + " cannot be made: " + std::strerror(errno);
      return false;
    }
  }
  if (fd < 0) {
    problem = "the lock file " + path + " keeps changing; not used";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = "the lock file " + path + " is not a regular file";
    return false;
  }
  out.fd = fd;
  return true;
}

outcome lock_byte(const lock_file& f, slot s, mode m, std::string& problem) {
  struct flock fl {};
  fl.l_type = m == mode::exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(s);
  fl.l_len = 1;
  if (::fcntl(f.fd, F_OFD_SETLK, &fl) == 0) return outcome::held;
  if (errno == EAGAIN || errno == EACCES) return outcome::busy;
  problem = std::string("the lock file cannot be locked: ") + std::strerror(errno);
  return outcome::unavailable;
}

void close_lock_file(lock_file& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

void write_note(const lock_file& f, slot s, const std::string& text) {
  char note[note_size] = {};
  text.copy(note, note_size - 1);
  (void)!::pwrite(f.fd, note, note_size, static_cast<off_t>(note_offset(s)));
}

std::string read_note(const std::string& path, slot s) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  char note[note_size] = {};
  const ssize_t n = ::pread(fd, note, note_size - 1, static_cast<off_t>(note_offset(s)));
  ::close(fd);
  return n > 0 ? std::string(note) : std::string();
}

std::string this_program() {
  // The name it was started by: the kernel's name of a process (/proc/self/comm) is cut at 15
  // characters, which would name "file_lock_holder" as another program.
  const char* name = program_invocation_short_name;
  return (name && name[0] ? std::string(name) : std::string("a program")) + ", process " + std::to_string(::getpid());
}

bool byte_held_alone(const std::string& path, slot s) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  struct flock fl {};
  fl.l_type = F_RDLCK;  // only a holder alone stands in a shared lock's way
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(s);
  fl.l_len = 1;
  const bool alone =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return alone;
}

}  // namespace detail
}  // namespace cardlock
