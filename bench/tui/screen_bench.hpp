// Shared by the console screen benchmarks: a console refreshed once per 300 ms tick as its refresh
// thread does, every frame turned into terminal output two ways: the whole screen repainted (cursor
// to every row, the row with its styles: what the screen wrote before) and only the cells that
// changed since the frame before (what it writes now).  And the real program on a pseudo-terminal.
#pragma once

#include <ftxui/component/component.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace screen_bench {

using clock_type = std::chrono::steady_clock;
constexpr int kWidth = 200, kHeight = 60, kTicks = 10;
constexpr double kTicksPerSecond = 1000.0 / 300.0;

inline std::string full_repaint(const ftxui::Screen& screen) {
  std::string out = "\x1B[2J";
  for (int y = 0; y < screen.dimy(); ++y) out += "\x1B[" + std::to_string(y + 1) + ";1H" + screen.RowToString(y);
  return out;
}

// Prints the bytes per idle second both ways, over kTicks ticks 300 ms apart (the emulated cards'
// counts move with time) after a few ticks of start-up; `tick` is the console's refresh.
inline void report_idle(const char* console, const std::function<void()>& tick, const ftxui::Component& screen_comp) {
  constexpr int kStartUp = 3;
  long full = 0, changed = 0;
  ftxui::Screen shown(0, 0);
  for (int i = 0; i < kStartUp + kTicks; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tick();
    ftxui::Screen screen(kWidth, kHeight);
    ftxui::Render(screen, screen_comp->Render());
    if (i >= kStartUp) {
      full += long(full_repaint(screen).size());
      changed += long(screen.ChangesSince(shown).size());
    }
    shown = screen;
  }
  const double full_rate = double(full) / kTicks * kTicksPerSecond,
               changed_rate = double(changed) / kTicks * kTicksPerSecond;
  std::printf(
      "%s idle at %dx%d on the emulated cards: full repaint %.0f B/s, changed cells %.0f B/s: ratio %.4f (aim: "
      "changed cells < 1000 B/s)\n",
      console, kWidth, kHeight, full_rate, changed_rate, changed_rate / full_rate);
}

// The real program on a 200x60 pseudo-terminal, left alone after start-up: bytes per second.
inline void report_program(const char* console, const char* binary, double seconds) {
  winsize ws{};
  ws.ws_col = kWidth;
  ws.ws_row = kHeight;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::printf("%s program: no pseudo-terminal\n", console);
    return;
  }
  if (pid == 0) {
    // The consoles refuse a terminal they cannot draw on: name one that they can.
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::execl(binary, binary, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto read_for = [&](double s) {
    long n = 0;
    const auto end = clock_type::now() + std::chrono::duration<double>(s);
    char buf[65536];
    while (clock_type::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = ::read(master, buf, sizeof buf);
      if (got <= 0) break;
      n += got;
    }
    return n;
  };
  read_for(2.0);  // start-up: the card scan and the first frame
  const auto start = clock_type::now();
  const long bytes = read_for(seconds);
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  ::kill(pid, SIGTERM);
  read_for(0.5);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  std::printf("%s program left alone on a %dx%d terminal: rate: %.0f B/s (aim < 1000)\n", console, kWidth, kHeight,
              double(bytes) / elapsed);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace screen_bench
