#include "library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tools {

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A log that reached this size is moved to "<name>.1.log" before the next run writes.
constexpr std::uintmax_t kLogLimit = 4u << 20;

std::FILE* g_out = nullptr;
std::FILE* g_err = nullptr;
std::string g_path;

bool writable_folder(const fs::path& p, bool create) {
  std::error_code ec;
  if (create) fs::create_directories(p, ec);
  return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK) == 0;
}

fs::path log_folder(const char* program) {
  if (writable_folder("/var/log/nonbrand", false)) return "/var/log/nonbrand";
  fs::path state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
    state = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    state = fs::path(h) / ".local" / "state";
  else
    return {};
  const fs::path folder = state / program;
  return writable_folder(folder, true) ? folder : fs::path();
}

int open_log(const char* program) {
  const fs::path folder = log_folder(program);
  if (!folder.empty()) {
    const fs::path path = folder / (std::string(program) + ".log");
    std::error_code ec;
    if (fs::file_size(path, ec) >= kLogLimit && !ec) fs::rename(path, folder / (std::string(program) + ".1.log"), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      g_path = path.string();
      return fd;
    }
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// The stream on a copy of `fd` for the tool; the original stream when no copy can be made.
std::FILE* keep(int fd, std::FILE* original) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return original;
  std::FILE* f = ::fdopen(copy, "w");
  if (!f) {
    ::close(copy);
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
  g_out = keep(STDOUT_FILENO, stdout);
  if (g_out != stdout) ::dup2(log, STDOUT_FILENO);
  if (!kSanitized) {
    g_err = keep(STDERR_FILENO, stderr);
    if (g_err != stderr) {
      std::setvbuf(g_err, nullptr, _IONBF, 0);
      ::dup2(log, STDERR_FILENO);
    }
  }
  ::close(log);
}

}  // namespace tools
