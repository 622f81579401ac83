// The tools' streams, alike on every platform; library_output_os.h names the platform's part.
#include "library_output.h"

#include "library_output_os.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace tools {

namespace {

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

constexpr int kStdout = 1;
constexpr int kStderr = 2;

std::FILE* g_out = nullptr;
std::FILE* g_err = nullptr;
std::string g_path;
std::uintmax_t g_log_start = 0;    // the log's size when this run began writing to it
std::set<std::string> g_reported;  // library problems already printed

// Prefixes of the lines in which the libraries tell of a problem: a scenario the emulator refuses,
// a module description or a user setting a producer cannot use.
constexpr const char* kProblemPrefixes[] = {"emulator: ", "GenTL producer: module description ",
                                            "GenTL producer: configuration file "};

// The stream on a copy of `fd` for the tool; the original stream when no copy can be made.
std::FILE* keep(int fd, std::FILE* original) {
  const int copy = output_os::copy_fd(fd);
  if (copy < 0) return original;
  std::FILE* f = output_os::stream_on(copy);
  if (!f) {
    output_os::close_fd(copy);
    return original;
  }
  return f;
}

}  // namespace

std::FILE* out() { return g_out ? g_out : stdout; }
std::FILE* err() { return g_err ? g_err : stderr; }
const std::string& library_log_path() { return g_path; }

std::string see_log() { return g_path.empty() ? std::string() : " (the libraries' messages are in " + g_path + ")"; }

void report_library_problems(const char* program) {
  if (g_path.empty()) return;
  std::fflush(stdout);  // the libraries' buffered lines go to the log first
  std::ifstream log(std::filesystem::path(g_path), std::ios::binary);
  log.seekg(static_cast<std::streamoff>(g_log_start));
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool problem = false;
    for (const char* prefix : kProblemPrefixes) problem = problem || line.rfind(prefix, 0) == 0;
    if (problem && g_reported.insert(line).second) std::fprintf(err(), "%s: %s\n", program, line.c_str());
  }
}

void say_failure(const char* program, const std::string& text) {
  report_library_problems(program);
  std::fprintf(err(), "%s: %s%s\n", program, text.c_str(), see_log().c_str());
}

void say(const char* program, const std::string& text) { std::fprintf(err(), "%s: %s\n", program, text.c_str()); }

void quiet_libraries(const char* program) {
  if (g_out) return;
  output_os::survive_file_size_limit();
  std::string why;
  const int log = output_os::open_log(program, g_path, why);
  // Said once, at the start: the failure lines that follow name no log.
  if (g_path.empty())
    std::fprintf(stderr, "%s: no log is kept, the libraries' messages are dropped: %s\n", program,
                 why.empty() ? "no log folder" : why.c_str());
  if (log < 0) return;
  std::error_code ec;
  if (!g_path.empty()) g_log_start = std::filesystem::file_size(std::filesystem::path(g_path), ec);
  if (ec) g_log_start = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  g_out = keep(kStdout, stdout);
  if (g_out != stdout) output_os::move_fd(log, kStdout);
  if (!kSanitized) {
    g_err = keep(kStderr, stderr);
    if (g_err != stderr) {
      std::setvbuf(g_err, nullptr, _IONBF, 0);
      output_os::move_fd(log, kStderr);
    }
  }
  output_os::close_fd(log);
}

}  // namespace tools
