/*
 * Reads a whole feature file into a string, or explains in a code and a sentence why it cannot.
 * The path is checked before opening and the open descriptor again after, then the content is read
 * in chunks up to a size limit. Failures pass through fail, which fills the caller's record.
 */
#include "feature_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feature_file {

namespace {

// `subject` names the file for its user: "feature file /path".
bool fail(failure& why, GC_ERROR code, std::string_view subject, const std::string& words) {
  // The result is false in each case, so a caller can fill the record and leave in one return
  // statement.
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

}  // namespace

// The text is untouched until the checks pass; a failure while reading can leave part of the file
// in it.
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
  // Asked of the descriptor, since the path may name something else by now than when stat looked
  // at it.
  if (::fstat(fd, &st) != 0) return fail_errno(why, subject, "cannot be read", errno);
  if (!S_ISREG(st.st_mode)) return not_regular(why, subject, st.st_mode, "");
  const std::string too_large = "is larger than " + std::to_string(max_bytes >> 20) + " MiB";
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(why, GC_ERR_INVALID_PARAMETER, subject, too_large);
  text.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before it got any data; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(why, subject, "cannot be read", errno);
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is checked again on the bytes actually read.
    if (text.size() > max_bytes) return fail(why, GC_ERR_INVALID_PARAMETER, subject, too_large);
  }
  return true;
}

}  // namespace feature_file
