/*
 * Replaces a whole file in one step: the bytes go to a new file in the same folder, which is
 * renamed over the target once written and synced. Staying in one folder keeps both names on one
 * file system, which rename needs. errno carries the cause from the helpers up to replace_file,
 * which turns it into text for the caller.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace gentl_xml::detail {

namespace {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so EIO gives the caller a cause to report.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file of a name no one else uses, beside the target; the kernel applies the umask to `mode`.
int open_beside(const std::string& target, mode_t mode, std::string& tmp) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx~", static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
    tmp = target + suffix;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // O_EXCL fails with EEXIST on a taken name, and only that is worth another random suffix;
    // other errors return at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool replace_file(const std::string& path, const void* data, std::size_t size, std::string& why, mode_t new_mode,
                  bool follow_link) {
  std::string target = path;
  std::error_code ec;
  if (follow_link && std::filesystem::is_symlink(path, ec)) {
    const auto real = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = real.string();
  }
  struct stat old {};
  // With follow_link false a link counts as no old file: the new one gets new_mode and the rename
  // replaces the link itself.
  const bool existed =
      (follow_link ? ::stat(target.c_str(), &old) : ::lstat(target.c_str(), &old)) == 0 && !S_ISLNK(old.st_mode);
  if (existed && !S_ISREG(old.st_mode)) {
    why = "not a regular file";
    return false;
  }
  std::string tmp;
  const int fd = open_beside(target, existed ? (old.st_mode & 07777) : new_mode, tmp);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, data, size);
  // The permissions of the file replaced, whatever the umask; then the bytes on disk before the
  // name points at them.
  ok = ok && (!existed || ::fchmod(fd, old.st_mode & 07777) == 0);
  ok = ok && ::fsync(fd) == 0;
  // Kept before close and unlink, which may overwrite errno.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    why = std::strerror(err);
  }
  return ok;
}

}  // namespace gentl_xml::detail
