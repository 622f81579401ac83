#include "os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

LockResult LockFile(const std::u16string& path, intptr_t& handle, int& err) {
  std::string p;
  if (!Native(path, p, err)) return LockResult::kFailed;
  // A separate open: flock conflicts between open files, in one process as between two.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? LockResult::kMissing : LockResult::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? LockResult::kBusy : LockResult::kFailed;
  }
  err = 0;
  handle = fd;
  return LockResult::kTaken;
}

void UnlockFile(intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

std::string ErrorText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace zt_mp4::os
