// The platform part of the tools' streams on Windows: the libraries' lines go to
// %LOCALAPPDATA%\<program>\<program>.log (dropped without a usable folder).
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "library_output_os.h"

namespace tools::output_os {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLogLimit = 4u << 20;

}  // namespace

int open_log(const char* program, std::string& log_path, std::string& why) {
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base || !*base) base = std::getenv("TEMP");
  if (!base || !*base) why = "neither LOCALAPPDATA nor TEMP is set";
  if (base && *base) {
    const fs::path folder = fs::path(base) / program;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) why = "cannot make the folder " + folder.string() + " (" + ec.message() + ")";
    const fs::path path = folder / (std::string(program) + ".log");
    if (fs::file_size(path, ec) >= kLogLimit && !ec) fs::rename(path, folder / (std::string(program) + ".1.log"), ec);
    const int fd = ::_open(path.string().c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT, 0644);
    if (fd >= 0) {
      log_path = path.string();
      return fd;
    }
    if (why.empty()) why = "cannot open " + path.string() + " (" + std::strerror(errno) + ")";
  }
  return ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
}

int copy_fd(int fd) { return ::_dup(fd); }
std::FILE* stream_on(int fd) { return ::_fdopen(fd, "w"); }
void close_fd(int fd) { ::_close(fd); }
void move_fd(int from, int to) { ::_dup2(from, to); }
void survive_file_size_limit() {}

}  // namespace tools::output_os
