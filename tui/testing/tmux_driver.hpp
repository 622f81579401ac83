// Drives a program on a real terminal for tests: a private tmux server (own
// socket name, TMUX_TMPDIR in the test's folder, no configuration file,
// UTF-8, LANG=C.UTF-8, a fixed window size), killed when the driver goes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tui_testing {

class TmuxDriver {
 public:
  // `folder` holds the server's socket; it must exist.
  TmuxDriver(std::string folder, int width, int height);
  ~TmuxDriver();
  TmuxDriver(const TmuxDriver&) = delete;
  TmuxDriver& operator=(const TmuxDriver&) = delete;

  // Starts the session running `command` through /bin/sh in `cwd` with
  // `env` ("NAME=value") set.  False when tmux could not start it.
  bool start(const std::string& command, const std::vector<std::string>& env = {}, const std::string& cwd = {});
  // tmux key names ("Down", "Enter", "C-c") or plain characters.
  void send_keys(const std::vector<std::string>& keys);
  // Literal text, every character typed as it stands.
  void send_text(const std::string& text);
  // The pane as text; with `colours` the SGR escape sequences are kept.
  std::string capture(bool colours = false);
  // The pane with every line that scrolled off its top before it (the session keeps 2000).
  std::string capture_with_history();
  // Polls the pane until `text` shows (true) or the time is up (false).
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls until `text` shows in joined_rows() of the pane: text a program wrapped at the width.
  bool wait_for_joined(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls until `text` is gone from the pane.
  bool wait_gone(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void resize(int width, int height);
  // Process id of the program in the pane (0 when unknown).
  int pane_pid();
  // Closes the window (the program gets SIGHUP, as when a terminal is closed).
  void kill_window();
  // Runs a tmux command on this server; answers its standard output.
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr);

 private:
  std::string folder_;
  std::string socket_;
  int width_;
  int height_;
  bool started_ = false;
};

// The rows of a capture without the window borders and scroll indicators at their ends, joined by
// single spaces (runs of spaces become one): a line a program wrapped reads whole again.
std::string joined_rows(const std::string& capture);

// Replaces every match of `pattern` (ECMAScript) by `replacement`, line by line.
std::string mask(const std::string& text, const std::string& pattern, const std::string& replacement);

}  // namespace tui_testing
