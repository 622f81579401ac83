// File output natively: open(2) with O_EXCL|O_NOFOLLOW, pwrite, fsync, rename, the folder synced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os.hpp"

namespace fileout::detail {

// Runs the single system steps of file output, each handing back errno as its return value so that
// callers never read errno themselves. The only state is the descriptor that create_exclusive,
// open_existing or open_folder passes out, owned by the caller until close or close_folder sets it
// to -1. write_some, sync, keep_permissions and identify need it open, so they come before close.
// The rename and remove calls work on names instead, and sync_folder afterwards makes a changed
// name durable.
target_info inspect(const std::string& path) {
  target_info out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out.what = errno == ENOENT ? kind::missing : kind::unknown;
    // Filled for a missing name too, so callers must go by `what`, not by a nonzero error.
    out.error = errno;
    // A missing folder is told when the file is made, with its own words.
    if (errno == ENOTDIR) out.what = kind::missing;
    return out;
  }
  out.id = identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISLNK(st.st_mode))
    out.what = kind::link;
  else if (S_ISDIR(st.st_mode))
    out.what = kind::folder;
  else if (S_ISFIFO(st.st_mode))
    out.what = kind::fifo;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    out.what = kind::device;
  else if (S_ISSOCK(st.st_mode))
    out.what = kind::socket;
  else if (S_ISREG(st.st_mode))
    out.what = kind::regular;
  else
    out.what = kind::other;
  out.permissions = st.st_mode & 07777;
  // Judged by the bits alone, because access() below lets root write a 0444 file: 0444 & 0222 is
  // 0, so it still counts as marked.
  out.read_only_marked = (st.st_mode & 0222) == 0;
  if (out.what == kind::regular && ::access(path.c_str(), W_OK) != 0) {
    out.writable = false;
    // A read-only file system is its own cause, not this user's permission.
    if (errno == EROFS) {
      out.what = kind::unknown;
      out.error = EROFS;
    }
  }
  return out;
}

int resolve_link(const std::string& path, std::string& out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno;
  out = real;
  std::free(real);
  return 0;
}

int create_exclusive(const std::string& path, unsigned permissions, handle& out) {
  // O_EXCL gives EEXIST even for a dangling link. The umask may narrow the permissions here;
  // keep_permissions sets them exactly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        static_cast<mode_t>(permissions));
  if (fd < 0) return errno;
  out = fd;
  return 0;
}

int write_some(handle h, std::uint64_t offset, const void* data, std::size_t size, std::size_t& done) {
  // A short write is no error and the file position does not move: if 6 of 10 bytes went out at
  // offset 0, the caller goes on at offset 6 with 4.
  const ssize_t n = ::pwrite(h, data, size, static_cast<off_t>(offset));
  if (n < 0) return errno;
  done = static_cast<std::size_t>(n);
  return 0;
}

int open_existing(const std::string& path, handle& out) {
  // Without O_TRUNC the old content stays. O_NONBLOCK makes a FIFO without a reader fail at once
  // instead of hanging.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer holds for the very file opened.
  const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    return e;
  }
  out = fd;
  return 0;
}

int sync(handle h) { return ::fsync(h) == 0 ? 0 : errno; }

int keep_permissions(handle h, unsigned permissions) {
  return ::fchmod(h, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int close(handle& h) {
  const int fd = h;
  h = -1;
  // The descriptor is gone whatever close says; EINTR is not a failure of the data.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int rename_over(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_new(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can take the name in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  // A file system without the flag: a hard link makes the name only where none is.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int open_folder(const std::string& folder, handle& out) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  out = fd;
  return 0;
}

void close_folder(handle& h) {
  if (h >= 0) ::close(h);
  h = -1;
}

int remove_in(handle folder, const std::string& name, const std::string& path) {
  // A negative handle means no folder is held, which leaves only the path.
  if (folder < 0) return remove(path);
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Kept before close, which may overwrite errno.
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; their names are as safe as they get.
  if (e == EINVAL || e == ENOTSUP) e = 0;
  return e;
}

identity identify(handle h) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return {};
  return identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::size_t longest_name(const std::string& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both for an error and for no limit; either way 255 is used.
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

unsigned long process_number() { return static_cast<unsigned long>(::getpid()); }

}  // namespace fileout::detail
