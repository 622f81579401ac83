// The tools' streams, alike on every platform; library_output_os.h names the platform's part.
//
// The libraries' standard streams go into a pipe that a thread of the tool reads: it writes their
// lines to the log and keeps the lines in which they tell of a problem, so the tool can tell the
// user the cause even when the log cannot be written (a full or read-only disk).
#include "library_output.h"

#include "library_output_os.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>

#include "tool_options.h"

namespace tools {

namespace output_os {

void rotate_log(const std::string& path, const std::string& older) {
  constexpr std::uintmax_t kLogLimit = 4u << 20;
  const auto full = [&] {
    std::error_code ec;
    const std::uintmax_t size =
        std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    return !ec && size >= kLogLimit;
  };
  if (!full()) return;
  const cardlock::card log = cardlock::file_target(path);
  const cardlock::lock held = cardlock::take(log, 0, cardlock::mode::exclusive);
  // Another copy of the tool moves it now, or has just moved it: once is enough.
  if (!held.held() || !full()) return;
  fileout::options o;
  o.noun = "log";
  fileout::failure failed;
  (void)fileout::put_in_place(path, older, failed, o);
}

}  // namespace output_os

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

// Prefixes of the lines in which the libraries tell of a problem: a scenario the emulator refuses,
// a module description or a user setting a producer cannot use.
constexpr const char* kProblemPrefixes[] = {"emulator: ", "GenTL producer: module description ",
                                            "GenTL producer: configuration file "};
// A line the tool sends through the pipe to learn that everything written before it was read.
constexpr char kMark[] =
    "\x1f"
    "zt-tools-mark ";
// Problem lines kept at most: a library repeating one forever does not grow the tool.
constexpr std::size_t kMaxProblems = 256;

// What the reading thread shares with the tool. Never destroyed: a library may still write while
// the process ends, and the thread must not meet a destroyed object then.
struct capture {
  std::mutex mu;
  std::condition_variable cv;
  int read_fd = -1;
  int log_fd = -1;
  int log_errno = 0;  // why the log could not be written, the first time
  std::vector<std::string> problems;
  std::uint64_t marks_sent = 0, marks_seen = 0;
  bool running = false, ended = false;
  bool on_stderr = false;  // standard error goes into the pipe too
  std::thread reader;
};

capture& cap() {
  static capture* c = new capture;
  return *c;
}

std::FILE* g_out = nullptr;
std::FILE* g_err = nullptr;
std::string g_path;
std::set<std::string> g_reported;  // library problems already printed

bool is_problem(const std::string& line) {
  for (const char* prefix : kProblemPrefixes)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// One line the libraries wrote (without its end), or a mark of the tool's.
void take_line(capture& c, std::string line) {
  if (line.rfind(kMark, 0) == 0) {
    const std::uint64_t n = std::strtoull(line.c_str() + sizeof kMark - 1, nullptr, 10);
    std::lock_guard<std::mutex> l(c.mu);
    if (n > c.marks_seen) c.marks_seen = n;
    c.cv.notify_all();
    return;
  }
  if (c.log_fd >= 0) {
    line.push_back('\n');
    if (!output_os::write_all(c.log_fd, line.data(), line.size())) {
      std::lock_guard<std::mutex> l(c.mu);
      if (c.log_errno == 0) c.log_errno = errno != 0 ? errno : EIO;
    }
    line.pop_back();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (is_problem(line)) {
    std::lock_guard<std::mutex> l(c.mu);
    if (c.problems.size() < kMaxProblems) c.problems.push_back(line);
  }
}

void read_libraries(capture* c) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const long n = output_os::read_some(c->read_fd, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      take_line(*c, pending.substr(start, end - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(*c, pending);
  output_os::close_fd(c->read_fd);
  std::lock_guard<std::mutex> l(c->mu);
  c->ended = true;
  c->cv.notify_all();
}

// Waits until the thread read everything the libraries wrote before this call.
void catch_up() {
  capture& c = cap();
  std::uint64_t mark = 0;
  {
    std::lock_guard<std::mutex> l(c.mu);
    if (!c.running || c.ended) return;
    mark = ++c.marks_sent;
  }
  std::fflush(stdout);  // the libraries' buffered lines first
  std::fflush(stderr);
  const std::string line = kMark + std::to_string(mark) + "\n";
  if (!output_os::write_all(kStdout, line.data(), line.size())) return;
  std::unique_lock<std::mutex> l(c.mu);
  c.cv.wait_for(l, std::chrono::seconds(10), [&] { return c.marks_seen >= mark || c.ended; });
}

// The standard streams go to the log directly from now on; the thread reads the rest and ends.
void end_capture() {
  capture& c = cap();
  {
    std::lock_guard<std::mutex> l(c.mu);
    if (!c.running) return;
    c.running = false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const int target = c.log_fd >= 0 ? c.log_fd : output_os::null_fd();
  if (target >= 0) {
    output_os::move_fd(target, kStdout);
    if (c.on_stderr) output_os::move_fd(target, kStderr);
  }
  std::unique_lock<std::mutex> l(c.mu);
  // A program the libraries started may hold the pipe open: the tool does not wait for it long.
  if (c.cv.wait_for(l, std::chrono::seconds(2), [&] { return c.ended; })) {
    l.unlock();
    c.reader.join();
  } else {
    c.reader.detach();
  }
}

extern "C" void end_capture_at_exit() { end_capture(); }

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

// Without a pipe the libraries write to the log directly (nothing of theirs is kept in memory).
void redirect_to(int log) {
  g_out = keep(kStdout, stdout);
  if (g_out != stdout) output_os::move_fd(log, kStdout);
  if (!kSanitized) {
    g_err = keep(kStderr, stderr);
    if (g_err != stderr) {
      std::setvbuf(g_err, nullptr, _IONBF, 0);
      output_os::move_fd(log, kStderr);
    }
  }
}

}  // namespace

std::FILE* out() { return g_out ? g_out : stdout; }
std::FILE* err() { return g_err ? g_err : stderr; }
const std::string& library_log_path() { return g_path; }

std::string see_log() {
  if (g_path.empty()) return {};
  catch_up();
  int why = 0;
  {
    capture& c = cap();
    std::lock_guard<std::mutex> l(c.mu);
    why = c.log_errno;
  }
  if (why != 0) return " (the libraries' messages could not be written to " + g_path + ": " + std::strerror(why) + ")";
  return " (the libraries' messages are in " + g_path + ")";
}

void report_library_problems(const char* program) {
  catch_up();
  std::vector<std::string> lines;
  {
    capture& c = cap();
    std::lock_guard<std::mutex> l(c.mu);
    lines = c.problems;
  }
  for (const std::string& line : lines)
    if (g_reported.insert(line).second) std::fprintf(err(), "%s: %s\n", program, line.c_str());
}

void say_failure(const char* program, const std::string& text) {
  report_library_problems(program);
  std::fprintf(err(), "%s: %s%s\n", program, text.c_str(), see_log().c_str());
}

void say(const char* program, const std::string& text) { std::fprintf(err(), "%s: %s\n", program, text.c_str()); }

void keep_writing_on_closed_output() { output_os::survive_closed_pipe(); }

void quiet_libraries(const char* program) {
  if (g_out) return;
  output_os::survive_file_size_limit();
  output_os::survive_closed_pipe();
  std::string why;
  const int log = output_os::open_log(program, g_path, why);
  // Said once, at the start: the failure lines that follow name no log.
  if (g_path.empty())
    std::fprintf(stderr, "%s: no log is kept, the libraries' messages are dropped: %s\n", program,
                 why.empty() ? "no log folder" : why.c_str());
  if (log < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  int pipe_fds[2] = {-1, -1};
  if (!output_os::make_pipe(pipe_fds)) {
    redirect_to(log);
    output_os::close_fd(log);
    return;
  }
  capture& c = cap();
  c.read_fd = pipe_fds[0];
  c.log_fd = log;
  redirect_to(pipe_fds[1]);
  output_os::close_fd(pipe_fds[1]);
  if (g_out == stdout) {  // fd 1 was not taken over: nothing to read
    output_os::close_fd(pipe_fds[0]);
    return;
  }
  c.on_stderr = g_err != nullptr && g_err != stderr;
  try {
    c.reader = std::thread(read_libraries, &c);
  } catch (...) {
    output_os::move_fd(log, kStdout);  // no thread: the libraries write to the log directly
    if (c.on_stderr) output_os::move_fd(log, kStderr);
    output_os::close_fd(pipe_fds[0]);
    return;
  }
  {
    std::lock_guard<std::mutex> l(c.mu);
    c.running = true;
  }
  std::atexit(end_capture_at_exit);
}

void end_library_output() { end_capture(); }

int finish_output(const char* program, int status) {
  std::FILE* o = out();
  errno = 0;
  const bool flushed = std::fflush(o) == 0;
  int why = errno;
  if (flushed && !std::ferror(o)) return status;
  // The error lay with an earlier write: one more byte shows why the output fails.
  if (flushed || why == 0) {
    std::clearerr(o);
    errno = 0;
    why = output_os::write_all(output_os::fd_of(o), "\n", 1) ? 0 : errno;
  }
  why = output_os::write_error(why);
  say(program, std::string("cannot write the output: ") +
                   (why != 0 ? std::strerror(why) : "a write to the standard output failed"));
  return status != 0 ? status : kExitFailed;
}

}  // namespace tools
