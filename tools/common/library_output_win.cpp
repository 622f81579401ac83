// The platform part of the tools' streams on Windows: the libraries' lines go to
// %LOCALAPPDATA%\<program>\<program>.log (dropped without a usable folder).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "library_output_os.h"

namespace tools::output_os {
namespace {

namespace fs = std::filesystem;

// u8string() yields UTF-8 whatever the active code page; its char8_t text is copied byte by byte
// into the plain string that rotate_log and the messages use.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

int open_log(const char* program, std::string& log_path, std::string& why) {
  // The wide environment and wide paths: a user folder named in any script works.
  const wchar_t* base = ::_wgetenv(L"LOCALAPPDATA");
  // A variable that is set but empty counts as missing, so it cannot produce a folder relative to
  // the current directory.
  if (!base || !*base) base = ::_wgetenv(L"TEMP");
  if (!base || !*base) why = "neither LOCALAPPDATA nor TEMP is set";
  if (base && *base) {
    const fs::path folder = fs::path(base) / program;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A failure here does not stop the attempt to open; its reason is kept, and the later open
    // error fills `why` only when it is still empty.
    if (ec) why = "cannot make the folder " + utf8_of(folder) + " (" + ec.message() + ")";
    const fs::path path = folder / (std::string(program) + ".log");
    rotate_log(utf8_of(path), utf8_of(folder / (std::string(program) + ".1.log")));
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT, 0644);
    if (fd >= 0) {
      log_path = utf8_of(path);
      return fd;
    }
    if (why.empty()) why = "cannot open " + utf8_of(path) + " (" + std::strerror(errno) + ")";
  }
  return ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
}

int copy_fd(int fd) { return ::_dup(fd); }
std::FILE* stream_on(int fd) { return ::_fdopen(fd, "w"); }
int fd_of(std::FILE* stream) { return ::_fileno(stream); }
void close_fd(int fd) { ::_close(fd); }
void move_fd(int from, int to) { ::_dup2(from, to); }
int null_fd() { return ::_open("NUL", _O_WRONLY | _O_NOINHERIT); }
// Binary mode passes bytes through without line-end translation, and a Ctrl-Z in a library's
// output does not read as the end of the data.
bool make_pipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

long read_some(int fd, void* data, std::size_t size) {
  // The runtime takes an unsigned count but returns an int, so a request is capped at the largest
  // int.
  return ::_read(fd, data, static_cast<unsigned>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // With 3221225472 bytes to write, the first call asks for 2147483647; if all are taken,
    // 1073741825 remain for the next round.
    const int n = ::_write(fd, p, static_cast<unsigned>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void survive_file_size_limit() {}
void survive_closed_pipe() {}

int write_error(int error) {
  // Read first, because a later runtime call that fails would overwrite this system code.
  const unsigned long system = _doserrno;
  const bool reader_gone = system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE || system == ERROR_PIPE_NOT_CONNECTED;
  // Both conditions must hold: EINVAL with ERROR_NO_DATA becomes EPIPE, while ENOSPC stays as it
  // is even if a pipe code lingers from an earlier failure.
  return error == EINVAL && reader_gone ? EPIPE : error;
}

}  // namespace tools::output_os
