// The interactive screen: terminal set-up and restore, the event loop and the
// thread-safe event post.
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/component/terminal_input_parser.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/terminal.hpp>

#include "terminfo.hpp"

#include <jobguard/jobguard.hpp>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ftxui {
namespace {

// What the terminal can do, from its terminfo entry: colours, an alternate screen, mouse reports.
struct TerminalModes {
  Terminal::Color colors = Terminal::TrueColor;
  bool alternate_screen = true;
  bool mouse = true;  // also bracketed paste: both are xterm's
};

// TERM's terminfo entry decides; NO_COLOR (set and not empty) takes the colours away. A TERM
// without an entry here (a newer terminal over ssh) is taken for an xterm, as such terminals are.
TerminalModes DetectModes(const char* term) {
  TerminalModes modes;
  if (TerminfoEntry entry; ReadTerminfo(term, entry)) {
    const char* truecolor = std::getenv("COLORTERM");
    const bool direct =
        truecolor != nullptr && (std::strcmp(truecolor, "truecolor") == 0 || std::strcmp(truecolor, "24bit") == 0);
    modes.colors = entry.colors >= 0x1000000 || (entry.colors >= 256 && direct) ? Terminal::TrueColor
                   : entry.colors >= 256                                        ? Terminal::Palette256
                   : entry.colors >= 8                                          ? Terminal::Palette16
                                                                                : Terminal::Palette1;
    modes.alternate_screen = entry.alternate_screen;
    modes.mouse = entry.mouse;
  }
  if (const char* no_color = std::getenv("NO_COLOR"); no_color != nullptr && *no_color != '\0')
    modes.colors = Terminal::Palette1;
  return modes;
}

// Writes everything it can; a terminal that hung up (EIO, EPIPE) is ignored.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// State the signal handlers need, kept in plain globals (async-signal-safe).
struct TerminalState {
  std::atomic<bool> active{false};
  int in = -1;   // whose settings raw mode changed
  int out = -1;  // where the screen is drawn
  termios saved{};
  bool have_saved = false;
  // What takes and gives back the screen on this terminal (set before the first take).
  char enter[128] = {};
  std::size_t enter_size = 0;
  char leave[128] = {};
  std::size_t leave_size = 0;
};
TerminalState g_terminal;

void CopySequence(const std::string& from, char (&to)[128], std::size_t& size) {
  size = std::min(from.size(), sizeof to);
  std::memcpy(to, from.data(), size);
}

// The sequences that take the terminal for the screen and give it back, for what it can do.
void SetSequences(const TerminalModes& modes) {
  std::string enter, leave;
  if (modes.alternate_screen) enter += "\x1B[?1049h";
  enter += "\x1B[?25l";
  if (modes.mouse) {
    enter += "\x1B[?1000h\x1B[?1002h\x1B[?1006h\x1B[?2004h";
    leave += "\x1B[?2004l\x1B[?1006l\x1B[?1002l\x1B[?1000l";
  }
  enter += "\x1B[2J";
  leave += "\x1B[0m\x1B[?25h";
  // Without an alternate screen the frames would stay under the shell's prompt: cleared instead.
  leave += modes.alternate_screen ? "\x1B[?1049l" : "\x1B[H\x1B[2J";
  CopySequence(enter, g_terminal.enter, g_terminal.enter_size);
  CopySequence(leave, g_terminal.leave, g_terminal.leave_size);
}
std::atomic<int> g_signal_pipe_write{-1};

void RestoreTerminal() {
  if (!g_terminal.active.exchange(false)) return;
  WriteAll(g_terminal.out, g_terminal.leave, g_terminal.leave_size);
  ::tcsetattr(g_terminal.in, TCSANOW, &g_terminal.saved);
}

void OnStopSignal(int sig) {
  const int saved_errno = errno;
  const char c = sig == SIGWINCH ? 'W' : sig == SIGTSTP ? 'Z' : sig == SIGCONT ? 'C' : 'T';
  if (const int fd = g_signal_pipe_write.load(); fd >= 0) (void)!::write(fd, &c, 1);
  errno = saved_errno;
}

void OnFatalSignal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every signal that would end the process quietly ends the loop instead, so the terminal is given
// back and a job the program runs can finish; and the window and job-control signals. SIGQUIT keeps
// its core dump (a fatal signal below).
const std::vector<int>& StopSignals() {
  static const std::vector<int> all = [] {
    std::vector<int> v;
    for (int sig : jobguard::terminating_signals())
      if (sig != SIGQUIT) v.push_back(sig);
    v.insert(v.end(), {SIGWINCH, SIGTSTP, SIGCONT});
    return v;
  }();
  return all;
}
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

void MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
}

void Drain(int fd, std::string* into = nullptr) {
  char buf[256];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    if (into) into->append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

struct ScreenInteractive::Impl {
  enum class State {
    Waiting,
    Running,
    Ended
  };

  int in = -1;
  int out = -1;
  int wake[2] = {-1, -1};
  int signals[2] = {-1, -1};
  std::mutex mutex;
  std::deque<Event> posted;
  State state = State::Waiting;
  std::atomic<bool> exit_requested{false};
  std::atomic<long> frames{0};
  int min_width = 0, min_height = 0;
  std::function<bool()> may_suspend;
  TerminalModes modes;

  ~Impl() {
    for (int fd : {wake[0], wake[1], signals[0], signals[1]})
      if (fd >= 0) ::close(fd);
  }
  void Wake() {
    const char c = 'x';
    if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);  // a full pipe already wakes the loop
  }
};

namespace {

// Raw mode, alternate screen and signal handlers for the time of one Loop.
class TerminalSession {
 public:
  TerminalSession(int in, int out, int signal_pipe, const TerminalModes& modes) {
    SetSequences(modes);
    Take(in, out);
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(RestoreTerminal); });

    g_signal_pipe_write = signal_pipe;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnStopSignal;
    for (std::size_t i = 0; i < StopSignals().size(); ++i) ::sigaction(StopSignals()[i], &sa, &saved_stop_[i]);
    sa.sa_handler = OnFatalSignal;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &sa, &saved_fatal_[i]);
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, &saved_pipe_);
  }
  ~TerminalSession() {
    RestoreTerminal();
    for (std::size_t i = 0; i < StopSignals().size(); ++i) ::sigaction(StopSignals()[i], &saved_stop_[i], nullptr);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &saved_fatal_[i], nullptr);
    ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
    g_signal_pipe_write = -1;
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Gives the terminal back as it was and stops the process (as Ctrl-Z does to a program in cooked
  // mode); once continued, takes the terminal again.
  void Suspend() {
    const int in = g_terminal.in, out = g_terminal.out;
    RestoreTerminal();
    struct sigaction dfl {
    }, ours{};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &dfl, &ours);
    ::kill(0, SIGTSTP);  // the whole process group, as the terminal driver would
    ::sigaction(SIGTSTP, &ours, nullptr);
    Take(in, out);
  }
  // Raw mode and the screen set-up again, after someone else had the terminal.
  void Retake() {
    if (g_terminal.active && g_terminal.have_saved) {
      ApplyRaw(g_terminal.in);
      WriteAll(g_terminal.out, g_terminal.enter, g_terminal.enter_size);
    }
  }

 private:
  static void ApplyRaw(int in) {
    termios raw = g_terminal.saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(in, TCSANOW, &raw);
  }
  static void Take(int in, int out) {
    g_terminal.have_saved = ::tcgetattr(in, &g_terminal.saved) == 0;
    if (g_terminal.have_saved) ApplyRaw(in);
    g_terminal.in = in;
    g_terminal.out = out;
    g_terminal.active = true;
    WriteAll(out, g_terminal.enter, g_terminal.enter_size);
  }

  std::vector<struct sigaction> saved_stop_ = std::vector<struct sigaction>(StopSignals().size());
  struct sigaction saved_fatal_[std::size(kFatalSignals)]{};
  struct sigaction saved_pipe_ {};
};

Dimension::Size TerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

}  // namespace

ScreenInteractive::ScreenInteractive(int in_fd, int out_fd) : Screen(0, 0), impl_(std::make_unique<Impl>()) {
  impl_->in = in_fd;
  impl_->out = out_fd;
  MakePipe(impl_->wake);
  MakePipe(impl_->signals);
}

ScreenInteractive::ScreenInteractive(ScreenInteractive&&) noexcept = default;
ScreenInteractive::~ScreenInteractive() = default;

namespace {

// Why this terminal cannot show the screen (empty when it can): the screen needs cursor movement,
// colours and UTF-8 frames, which a dumb terminal or a non-UTF-8 locale would show as garbage.
std::string TerminalRefusal() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return "standard input and output must be a terminal";
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM is not set; set it to the terminal's type (for example xterm)";
  if (std::strcmp(term, "dumb") == 0) return "TERM=dumb cannot show a full screen; use a terminal such as xterm";
  std::string codeset = "unknown";
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", locale_t(0)); loc != locale_t(0)) {
    codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
  }
  if (codeset == "UTF-8") return {};
  // The advice names the variable that decides the character set: LC_ALL over LC_CTYPE over LANG.
  const char* deciding = "LANG";
  for (const char* name : {"LC_ALL", "LC_CTYPE"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      deciding = name;
      break;
    }
  }
  const char* value = std::getenv(deciding);
  const std::string set =
      value == nullptr ? std::string(deciding) + " is not set" : std::string(deciding) + "=" + value;
  return "the locale's character set is " + codeset + ", not UTF-8 (" + set + "); set " + deciding +
         " to a UTF-8 locale (for example C.UTF-8)";
}

}  // namespace

std::string ScreenInteractive::Refusal() { return TerminalRefusal(); }

void ScreenInteractive::GiveBackTerminal() { RestoreTerminal(); }

ScreenInteractive ScreenInteractive::Fullscreen() {
  if (std::string why = TerminalRefusal(); !why.empty()) throw std::runtime_error(why);
  ScreenInteractive screen(STDIN_FILENO, STDOUT_FILENO);
  screen.impl_->modes = DetectModes(std::getenv("TERM"));
  Terminal::SetColorSupport(screen.impl_->modes.colors);
  return screen;
}

ScreenInteractive ScreenInteractive::FullscreenOn(int tty_fd) { return ScreenInteractive(tty_fd, tty_fd); }

void ScreenInteractive::PostEvent(Event event) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == Impl::State::Ended) return;
    impl_->posted.push_back(std::move(event));
  }
  impl_->Wake();
}

void ScreenInteractive::RequestAnimationFrame() { PostEvent(Event::Custom); }

void ScreenInteractive::Exit() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == Impl::State::Ended) return;  // no loop to end
    impl_->exit_requested = true;
  }
  impl_->Wake();
}

Closure ScreenInteractive::ExitLoopClosure() {
  return [this] { Exit(); };
}

void ScreenInteractive::SetMinimumSize(int width, int height) {
  impl_->min_width = width;
  impl_->min_height = height;
}

void ScreenInteractive::SetSuspendCheck(std::function<bool()> may_suspend) {
  impl_->may_suspend = std::move(may_suspend);
}

long ScreenInteractive::frames_drawn() const { return impl_->frames.load(); }

void ScreenInteractive::Loop(Component component) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.state = Impl::State::Running;
  }
  struct EndGuard {
    Impl& s;
    ~EndGuard() {
      std::lock_guard lock(s.mutex);
      s.state = Impl::State::Ended;
      s.posted.clear();
      s.exit_requested = false;
    }
  } end_guard{s};
  TerminalSession session(s.in, s.out, s.signals[1], s.modes);

  std::deque<Event> input;
  TerminalInputParser parser([&input](Event e) { input.push_back(std::move(e)); });
  Dimension::Size size{-1, -1};
  Screen shown(0, 0);  // what the terminal shows: the last frame written
  std::string frame;

  // Only the cells that changed since the last frame are written; a new size clears the
  // terminal and draws every cell that is not blank.
  auto draw = [&] {
    const auto now = TerminalSize(s.out);
    frame.clear();
    const bool resized = now.dimx != size.dimx || now.dimy != size.dimy;
    if (resized) {
      size = now;
      static_cast<Screen&>(*this) = Screen(size.dimx, size.dimy);
      frame += "\x1B[0m\x1B[2J";
    } else {
      Clear();
    }
    Element document = component->Render();
    Render(*this, document);
    if (resized) {
      // Panes measure wrapped content at the width of their last layout (a log follows its end by
      // it): at a new size they measure again before the frame is shown, not at the next event.
      Clear();
      document = component->Render();
      Render(*this, document);
    }
    frame += ChangesSince(shown);
    if (!frame.empty()) WriteAll(s.out, frame.data(), frame.size());
    shown = static_cast<const Screen&>(*this);
    s.frames++;
  };

  // The terminal shows the controls only when both the last frame and the terminal as it is now
  // are large enough: a key typed at a smaller one would act on a control the user cannot see.
  auto usable = [&] {
    if (size.dimx < s.min_width || size.dimy < s.min_height) return false;
    const auto now = TerminalSize(s.out);
    return now.dimx >= s.min_width && now.dimy >= s.min_height;
  };
  auto redraw_all = [&] {
    size = {-1, -1};
    shown = Screen(0, 0);
  };
  auto suspend = [&] {
    if (s.may_suspend && !s.may_suspend()) return;
    session.Suspend();
    redraw_all();
  };

  draw();
  bool running = !s.exit_requested;
  while (running) {
    pollfd fds[3] = {{s.in, POLLIN, 0}, {s.wake[0], POLLIN, 0}, {s.signals[0], POLLIN, 0}};
    bool changed = false;  // a frame is due
    const int ready = ::poll(fds, 3, parser.HasPending() ? 50 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) parser.Timeout();
    if (fds[2].revents & POLLIN) {
      std::string got;
      Drain(s.signals[0], &got);
      changed = true;
      if (got.find('T') != std::string::npos) running = false;
      if (running && got.find('Z') != std::string::npos) suspend();
      if (got.find('C') != std::string::npos) {
        session.Retake();
        redraw_all();
      }
    }
    if (fds[1].revents & POLLIN) Drain(s.wake[0]);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::read(s.in, buf, sizeof buf);
      if (n > 0)
        parser.Add(std::string_view(buf, static_cast<std::size_t>(n)));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        running = false;  // the terminal hung up
    }
    if (!input.empty()) changed = true;
    bool shows_controls = input.empty() || usable();
    // Keys that arrive together act as if typed one by one: after a key that changed something,
    // the next one (unless it is the same key again, as a held key repeats) waits until the screen
    // shows that change, so it acts only on what was drawn.
    std::optional<Event> unshown;
    while (running && !input.empty()) {
      Event e = std::move(input.front());
      input.pop_front();
      if (e == Event::CtrlC)
        running = false;
      else if (e == Event::CtrlZ) {
        // What was typed after Ctrl-Z was meant for the shell, not for this screen.
        suspend();
        input.clear();
        parser.Reset();
      } else if (shows_controls) {
        if (unshown && !(*unshown == e)) {
          draw();
          unshown.reset();
          shows_controls = usable();
          if (!shows_controls) continue;
        }
        if (component->OnEvent(e)) unshown = e;
      }
      if (s.exit_requested) running = false;
    }
    std::deque<Event> posted;
    {
      std::lock_guard lock(s.mutex);
      posted.swap(s.posted);
    }
    for (auto& e : posted) {
      if (!running || s.exit_requested) break;
      if (component->OnEvent(e)) changed = true;
    }
    if (s.exit_requested) running = false;
    // A posted event that nothing handled changed nothing: no layout, no frame (a large screen
    // laid out on every refresh tick would cost a core while the user only looks).
    if (running && changed) draw();
  }
}

}  // namespace ftxui
