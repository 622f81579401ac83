#include "feature_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feature_file {

namespace {

// `subject` names the file for its user: "feature file /path".
bool fail(failure& why, GC_ERROR code, std::string_view subject, const std::string& words) {
  why.code = code;
  why.text = std::string(subject) + " " + words;
  return false;
}

// An error of the file system: no permission is an access error, anything
// else an I/O error; both with the system's words.
bool fail_errno(failure& why, std::string_view subject, const char* what, int e) {
  const GC_ERROR code = e == EACCES || e == EPERM || e == EROFS ? GC_ERR_ACCESS_DENIED : GC_ERR_IO;
  return fail(why, code, subject, std::string(what) + " (" + std::strerror(e) + ")");
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a file";
}

bool not_regular(failure& why, std::string_view subject, mode_t mode, const char* what) {
  return fail(why, GC_ERR_INVALID_PARAMETER, subject,
              std::string("is ") + kind_of(mode) + ", not a regular file" + what);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new name in the target's folder; created here, so no one else's file.
int create_temporary(const std::string& path, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool read(const char* path, std::string& text, failure& why) {
  const std::string subject = std::string("feature file ") + (path ? path : "");
  if (!path || !*path) return fail(why, GC_ERR_INVALID_PARAMETER, subject, "name is empty");
  struct stat st {};
  if (::stat(path, &st) != 0) return fail_errno(why, subject, "cannot be opened", errno);
  if (!S_ISREG(st.st_mode)) return not_regular(why, subject, st.st_mode, "");
  // Without blocking: a FIFO put in place after the check never holds the call.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno(why, subject, "cannot be opened", errno);
  struct close_on_exit {
    int fd;
    ~close_on_exit() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail_errno(why, subject, "cannot be read", errno);
  if (!S_ISREG(st.st_mode)) return not_regular(why, subject, st.st_mode, "");
  const std::string too_large = "is larger than " + std::to_string(max_bytes >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(why, GC_ERR_INVALID_PARAMETER, subject, too_large);
  text.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(why, subject, "cannot be read", errno);
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > max_bytes) return fail(why, GC_ERR_INVALID_PARAMETER, subject, too_large);
  }
  return true;
}

bool write(const char* path, const std::string& text, failure& why, const char* noun) {
  const std::string subject = std::string(noun ? noun : "file") + " " + (path ? path : "");
  if (!path || !*path) return fail(why, GC_ERR_INVALID_PARAMETER, subject, "name is empty");
  struct stat st {};
  mode_t mode = 0666;  // a new file: what the process's umask allows
  bool replacing = false;
  if (::lstat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return not_regular(why, subject, st.st_mode, ": not replaced");
    // No write permission for anyone is read-only, also for root.
    if ((st.st_mode & 0222) == 0) return fail(why, GC_ERR_ACCESS_DENIED, subject, "is read-only: not replaced");
    if (::access(path, W_OK) != 0) return fail_errno(why, subject, "is not writable: not replaced", errno);
    mode = st.st_mode & 07777;
    replacing = true;
  } else if (errno != ENOENT) {
    return fail_errno(why, subject, "cannot be written", errno);
  }
  std::string temporary;
  const int fd = create_temporary(path, replacing ? 0600 : mode, temporary);
  if (fd < 0) return fail_errno(why, subject, "cannot be written: no new file in its folder", errno);
  bool ok = write_all(fd, text);
  if (ok && replacing) ok = ::fchmod(fd, mode) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  int e = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temporary.c_str(), path) != 0) {
    ok = false;
    e = errno;
  }
  if (ok) return true;
  ::unlink(temporary.c_str());
  return fail_errno(why, subject, "cannot be written", e);
}

}  // namespace feature_file
