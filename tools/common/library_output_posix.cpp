// The platform part of the tools' streams on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <ztlog/log_folder.hpp>

#include "library_output_os.h"

namespace tools::output_os {

namespace {

namespace fs = std::filesystem;

}  // namespace

// A caller tells success by `log_path` being set, not by the descriptor: on the null-device path
// `log_path` stays untouched and `why` holds the reason.
int open_log(const char* program, std::string& log_path, std::string& why) {
  const fs::path folder = ztlog::log_folder(program, {}, why);
  if (!folder.empty()) {
    const fs::path path = folder / (std::string(program) + ".log");
    // Rotation comes before the open, since a descriptor opened earlier would follow the moved
    // file and keep appending to `.1.log`.
    rotate_log(path.string(), (folder / (std::string(program) + ".1.log")).string());
    // O_APPEND puts each write at the current end, so two copies of a tool sharing the log do not
    // overwrite each other's lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      log_path = path.string();
      return fd;
    }
    why = "cannot open " + path.string() + " (" + std::strerror(errno) + ")";
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// The lowest number allowed is 3, so the copy never lands on a standard descriptor that happens to
// be closed, where a later move_fd would replace it.
int copy_fd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }
std::FILE* stream_on(int fd) { return ::fdopen(fd, "w"); }
int fd_of(std::FILE* stream) { return ::fileno(stream); }
void close_fd(int fd) { ::close(fd); }
void move_fd(int from, int to) { ::dup2(from, to); }
int null_fd() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

long read_some(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void survive_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }
void survive_closed_pipe() { std::signal(SIGPIPE, SIG_IGN); }

int write_error(int error) { return error; }

}  // namespace tools::output_os
