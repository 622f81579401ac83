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
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

LockResult LockFile(const std::u16string& path, intptr_t& handle, int& err, bool create, bool* created) {
  std::string p;
  if (created) *created = false;
  if (!Native(path, p, err)) return LockResult::kFailed;
  // A separate open: an open-file-description lock conflicts between two opens, in one process as
  // between two, and closing some other descriptor of the file does not let it go.
  int fd = -1;
  bool made = false;
  if (create) {
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
    made = fd >= 0;
  }
  if (fd < 0) fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  bool writable = fd >= 0;
  // A journal the user cannot write is still locked for reading: that is enough to meet a writer's lock.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? LockResult::kMissing : LockResult::kFailed;
  }
  struct flock fl {};
  fl.l_type = writable ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    err = errno;
    ::close(fd);
    if (made) ::unlink(p.c_str());
    return err == EAGAIN || err == EACCES ? LockResult::kBusy : LockResult::kFailed;
  }
  err = 0;
  if (created) *created = made;
  handle = fd;
  return LockResult::kTaken;
}

void UnlockFile(intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool SyncData(FILE* f, int& err) {
  err = 0;
  if (std::fflush(f) != 0) {
    err = errno;
    return false;
  }
  if (::fdatasync(::fileno(f)) == 0 || errno == EINVAL || errno == EROFS) return true;
  err = errno;
  return false;
}

std::string ErrorText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace zt_mp4::os
