/*
 * Runs the tmux command-line client once per operation and hands its standard output back as a
 * string. The session operations all go through tmux(), which passes the driver's own socket name,
 * so they reach the same server. start() has to succeed first, because the other operations target
 * the session it names "t". The wait functions poll the pane until a condition holds or the time
 * is up; joined_rows() and mask() turn a capture into text that is easier to compare.
 */
#include "tmux_driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tui_testing {
namespace {
// Keeps socket names apart within one process, as the process id does between processes: 1234 gets
// zt-test-1234-0, then zt-test-1234-1.
std::atomic<int> g_counter{0};
}

TmuxDriver::TmuxDriver(std::string folder, int width, int height)
    : folder_(std::move(folder)),
      socket_("zt-test-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++)),
      width_(width),
      height_(height) {}

TmuxDriver::~TmuxDriver() { tmux({"kill-server"}); }

std::string TmuxDriver::tmux(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into argv's own strings, so argv must stay unchanged until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env = {"TMUX_TMPDIR=" + folder_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Drops what the list above sets, so no name appears twice, and also TMUX and TMUX_PANE, which
    // would tie the client to a tmux the tests themselves run in. "LANG=" includes the equals
    // sign, so LANGUAGE is kept.
    if (entry.rfind("TMUX", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
        entry.rfind("TERM=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The command that starts the server gets no pipe: the server would keep
  // it open and the read below would never end.
  const bool starts_server = !args.empty() && args[0] == "new-session";
  // Close-on-exec keeps both pipe ends out of the child; only the dup2 copy on its standard output
  // survives the exec. If no pipe can be made, status is left as the caller set it, which is why
  // start() presets -1.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (starts_server)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "tmux", &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  // End of file comes only once every write end is closed, hence the parent's close above. Reading
  // before waitpid keeps a child with more output than the pipe holds from blocking forever.
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int wstatus = -1;
  if (rc == 0) ::waitpid(pid, &wstatus, 0);
  // A failed spawn or a client ended by a signal gives -1, which no exit code can equal.
  if (status) *status = rc == 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

bool TmuxDriver::start(const std::string& command, const std::vector<std::string>& env, const std::string& cwd) {
  std::vector<std::string> args = {"new-session",          "-d", "-s", "t", "-x", std::to_string(width_), "-y",
                                   std::to_string(height_)};
  if (!cwd.empty()) args.insert(args.end(), {"-c", cwd});
  for (const auto& e : env) args.insert(args.end(), {"-e", e});
  args.push_back(command);
  int status = -1;
  tmux(args, &status);
  started_ = status == 0;
  if (started_) tmux({"set-option", "-t", "t", "remain-on-exit", "off"});
  return started_;
}

void TmuxDriver::send_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

// With -l tmux looks up no key names: "Enter" types five letters instead of pressing the key.
void TmuxDriver::send_text(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }

std::string TmuxDriver::capture(bool colours) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (colours) args.push_back("-e");
  return tmux(args);
}

std::string TmuxDriver::capture_with_history() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}); }

// The clock is checked before each capture, so a zero timeout returns false without looking at the
// pane.
bool TmuxDriver::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxDriver::wait_for_joined(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (joined_rows(capture()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A capture that fails comes back empty and therefore counts as gone for any non-empty text.
bool TmuxDriver::wait_gone(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (capture().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TmuxDriver::resize(int width, int height) {
  width_ = width;
  height_ = height;
  tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

int TmuxDriver::pane_pid() {
  const std::string out = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"});
  try {
    // stoi stops at the newline after the digits; empty output makes it throw, which becomes 0.
    return std::stoi(out);
  } catch (...) {
    return 0;
  }
}

void TmuxDriver::kill_window() { tmux({"kill-window", "-t", "t"}); }

// For example the rows "│ hello  │" and "│ world │" give "hello world". Horizontal border glyphs
// are not stripped and stay in the result.
std::string joined_rows(const std::string& capture) {
  static const char* const kLeading[] = {"│", "╭", "╰", " "};
  static const char* const kTrailing[] = {"│", "┃", "╹", "╻", "╮", "╯", " "};
  auto strip = [](std::string& row, const auto& glyphs, bool front) {
    // Passes repeat until one removes nothing, since borders and spaces can alternate. Glyphs are
    // compared as whole UTF-8 byte sequences, so no character is cut in half.
    for (bool cut = true; cut && !row.empty();) {
      cut = false;
      for (const std::string g : glyphs) {
        if (row.size() < g.size()) continue;
        const std::size_t at = front ? 0 : row.size() - g.size();
        if (row.compare(at, g.size(), g) != 0) continue;
        row.erase(at, g.size());
        cut = true;
      }
    }
  };
  std::istringstream in(capture);
  std::string joined;
  for (std::string row; std::getline(in, row);) {
    strip(row, kLeading, true);
    strip(row, kTrailing, false);
    if (row.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += row;
  }
  return std::regex_replace(joined, std::regex(" +"), " ");
}

// The replacement follows regex_replace's format, so $1 or $& inserts matched text; a malformed
// pattern throws std::regex_error.
std::string mask(const std::string& text, const std::string& pattern, const std::string& replacement) {
  return std::regex_replace(text, std::regex(pattern), replacement);
}

}  // namespace tui_testing
