// The tools' streams on Windows: the libraries' lines go to
// %LOCALAPPDATA%\<program>\<program>.log (dropped without a usable folder).
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <filesystem>

#include "library_output.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLogLimit = 4u << 20;

std::FILE* g_out = nullptr;
std::FILE* g_err = nullptr;
std::string g_path;

int open_log(const char* program) {
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base || !*base) base = std::getenv("TEMP");
  if (base && *base) {
    const fs::path folder = fs::path(base) / program;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / (std::string(program) + ".log");
    if (fs::file_size(path, ec) >= kLogLimit && !ec) fs::rename(path, folder / (std::string(program) + ".1.log"), ec);
    const int fd = ::_open(path.string().c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT, 0644);
    if (fd >= 0) {
      g_path = path.string();
      return fd;
    }
  }
  return ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
}

std::FILE* keep(int fd, std::FILE* original) {
  const int copy = ::_dup(fd);
  if (copy < 0) return original;
  std::FILE* f = ::_fdopen(copy, "w");
  if (!f) {
    ::_close(copy);
    return original;
  }
  return f;
}

}  // namespace

std::FILE* out() { return g_out ? g_out : stdout; }
std::FILE* err() { return g_err ? g_err : stderr; }
const std::string& library_log_path() { return g_path; }

std::string see_log() { return g_path.empty() ? std::string() : " (the libraries' messages are in " + g_path + ")"; }

void quiet_libraries(const char* program) {
  if (g_out) return;
  const int log = open_log(program);
  if (log < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  g_out = keep(1, stdout);
  if (g_out != stdout) ::_dup2(log, 1);
  g_err = keep(2, stderr);
  if (g_err != stderr) {
    std::setvbuf(g_err, nullptr, _IONBF, 0);
    ::_dup2(log, 2);
  }
  ::_close(log);
}

}  // namespace tools
