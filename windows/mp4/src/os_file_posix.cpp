/*
 * Runs the file calls on POSIX: a path goes through Native into UTF-8 before it reaches the
 * system. A path that does not convert makes OpenFile fail with EINVAL and the other path calls
 * return false, with the error code dropped. SyncData and the seek calls work on a FILE* that is
 * already open.
 */
#include "os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf.h"

namespace zt_mp4::os {

namespace {
bool Native(const std::u16string& path, std::string& out, int& err) {
  if (!Utf16ToUtf8(path, out)) {
    err = EINVAL;
    return false;
  }
  return true;
}
}  // namespace

FILE* OpenFile(const std::u16string& path, const char* mode, int& err) {
  std::string p;
  if (!Native(path, p, err)) return nullptr;
  FILE* f = std::fopen(p.c_str(), mode);
  err = f ? 0 : errno;
  return f;
}

int64_t Tell(FILE* f) { return ftello(f); }

int Seek(FILE* f, int64_t offset, int origin) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets required");
  return fseeko(f, offset, origin);
}

bool Truncate(const std::u16string& path, int64_t size) {
  std::string p;
  int err = 0;
  return Native(path, p, err) && ::truncate(p.c_str(), size) == 0;
}

bool RemoveFile(const std::u16string& path) {
  std::string p;
  int err = 0;
  return Native(path, p, err) && ::unlink(p.c_str()) == 0;
}

bool FileExists(const std::u16string& path) {
  std::string p;
  int err = 0;
  struct stat st {};
  return Native(path, p, err) && ::stat(p.c_str(), &st) == 0;
}

bool IsRegularFile(const std::u16string& path) {
  std::string p;
  int err = 0;
  struct stat st {};
  if (!Native(path, p, err) || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Again on what an open finds, without waiting: a FIFO put in its place blocks a plain open for ever.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES;  // a later open says why it cannot be read
  // Asked of the open descriptor, since the name may lead to another file by now than it did at
  // stat.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

bool SyncData(FILE* f, int& err) {
  err = 0;
  // The C buffer goes first: fdatasync reaches just what the kernel already has.
  if (std::fflush(f) != 0) {
    err = errno;
    return false;
  }
  // EINVAL and EROFS mark files that cannot be synced, so they count as success.
  if (::fdatasync(::fileno(f)) == 0 || errno == EINVAL || errno == EROFS) return true;
  err = errno;
  return false;
}

std::string ErrorText(int err) {
  char buf[256];
  // Needs the GNU strerror_r, which returns the text's address and may leave buf unused.
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace zt_mp4::os
