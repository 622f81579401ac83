// The interactive screen on a pseudo-terminal: the event post, keys under
// load, resizes, and the terminal given back on every way out.
#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ftxui;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal whose output is read (and kept) as long as it lives, so
// the screen never blocks on a full terminal.
class Pty {
 public:
  explicit Pty(int w = 80, int h = 24, bool read = true) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    Resize(w, h);
    ::tcgetattr(slave_, &original_);
    if (read) StartReading();
  }
  // A process forked while another thread runs may inherit a held lock, so
  // a test that forks starts reading afterwards.
  void StartReading() {
    reader_ = std::thread([this, fd = master_] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          return;
        }
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  // The terminal goes away: reading stops, then the master side closes.
  void CloseMaster() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Type(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;  // the resize signals land on any thread
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void Resize(int w, int h) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(w);
    ws.ws_row = static_cast<unsigned short>(h);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Everything written to the terminal so far has been read: a token written after it
  // comes back last, and is taken out of the output again.
  bool Sync() {
    const std::string token = "\x1B]sync " + std::to_string(++syncs_) + "\x07";
    if (::write(slave_, token.data(), token.size()) != static_cast<ssize_t>(token.size())) return false;
    if (!WaitOutput(token)) return false;
    std::lock_guard lock(mutex_);
    output_.erase(output_.find(token), token.size());
    return true;
  }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Raw mode was undone: the terminal settings are the ones found at start.
  bool Restored() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag &&
           (now.c_lflag & ECHO) && (now.c_lflag & ICANON);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  int syncs_ = 0;
};

// Records the events it gets; ends the loop on the character "!".
struct Recorder {
  std::vector<std::string> keys;
  std::atomic<int> key_count{0};
  std::atomic<int> customs{0};
  ScreenInteractive* screen = nullptr;
  Component Make() {
    return CatchEvent(Renderer([] { return text("ready"); }), [this](Event e) {
      if (e == Event::Custom) {
        customs++;
      } else if (e == Event::Character('!')) {
        screen->Exit();
      } else if (e.is_character()) {
        keys.push_back(e.character());
        key_count++;
      }
      return true;
    });
  }
};

// A screen on its own pseudo-terminal, with a recorder as its component.
struct Session {
  Pty pty;
  ScreenInteractive screen = ScreenInteractive::FullscreenOn(pty.slave());
  Recorder rec;
  Session() { rec.screen = &screen; }
  // Runs the loop on a thread of its own, once its first frame is drawn; `ended` is set when the
  // loop returns.
  std::thread Start(std::atomic<bool>* ended = nullptr) {
    const long frames = screen.frames_drawn();
    std::thread loop([this, ended] {
      screen.Loop(rec.Make());
      if (ended) *ended = true;
    });
    for (int i = 0; i < 4000 && screen.frames_drawn() == frames; ++i) std::this_thread::sleep_for(5ms);
    return loop;
  }
};

TEST(ScreenInteractive, EventsPostedBeforeLoopWait) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  screen.PostEvent(Event::Character('a'));
  screen.PostEvent(Event::Custom);
  screen.PostEvent(Event::Character('b'));
  screen.PostEvent(Event::Character('!'));
  screen.Loop(rec.Make());
  EXPECT_EQ(rec.keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rec.customs, 1);
  EXPECT_TRUE(pty.Restored());
}

TEST(ScreenInteractive, PostFromFourThreads) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  std::thread loop([&] { screen.Loop(rec.Make()); });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) screen.PostEvent(Event::Custom);
    });
  for (auto& p : posters) p.join();
  screen.PostEvent(Event::Character('!'));
  loop.join();
  EXPECT_EQ(rec.customs, 2000);
}

TEST(ScreenInteractive, PostAfterTheLoopEndedIsDropped) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  screen.PostEvent(Event::Character('!'));
  screen.Loop(rec.Make());
  screen.PostEvent(Event::Character('x'));  // dropped, not kept for a later loop
  screen.Exit();
  screen.PostEvent(Event::Character('y'));
  screen.PostEvent(Event::Character('!'));
  // A second loop sees only what is posted once it runs.
  std::thread loop = session.Start();
  screen.PostEvent(Event::Character('z'));
  screen.PostEvent(Event::Character('!'));
  loop.join();
  EXPECT_EQ(rec.keys, (std::vector<std::string>{"z"}));
}

TEST(ScreenInteractive, KeysSurviveResizeStormsAndPostedFloods) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  std::thread loop = session.Start();
  std::string sent;
  for (int i = 0; i < 600; ++i) sent += static_cast<char>('a' + i % 26);
  std::atomic<bool> typing{true};
  std::thread flood([&] {
    for (int i = 0; i < 10000; ++i) screen.PostEvent(Event::Custom);
  });
  std::thread storm([&] {
    for (int i = 0; typing; ++i) {
      pty.Resize(40 + i % 40, 10 + i % 14);
      ::kill(::getpid(), SIGWINCH);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (std::size_t i = 0; i < sent.size(); i += 7) {
    pty.Type(sent.substr(i, 7));
    std::this_thread::sleep_for(100us);
  }
  flood.join();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while ((rec.key_count < static_cast<int>(sent.size()) || rec.customs < 10000) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  screen.Exit();
  loop.join();
  typing = false;
  storm.join();
  std::string got;
  for (const auto& k : rec.keys) got += k;
  EXPECT_EQ(got, sent);
  EXPECT_EQ(rec.customs, 10000);
  EXPECT_TRUE(pty.Restored());
}

TEST(ScreenInteractive, RedrawsAtTheNewSize) {
  Pty pty(30, 5);
  auto screen = ScreenInteractive::FullscreenOn(pty.slave());
  std::thread loop([&] { screen.Loop(Renderer([] { return vbox({text("top"), filler(), text("bottom")}); })); });
  ASSERT_TRUE(pty.WaitOutput("\x1B[5;1Hbottom"));
  EXPECT_EQ(pty.Output().find("\x1B[8;1H"), std::string::npos);
  const std::size_t before = pty.Output().size();
  pty.Resize(30, 8);
  ::kill(::getpid(), SIGWINCH);
  EXPECT_TRUE(pty.WaitOutput("\x1B[8;1Hbottom"));
  // The terminal was cleared first, so the top row is drawn again too.
  const std::string after = pty.Output().substr(before);
  EXPECT_NE(after.find("\x1B[2J"), std::string::npos);
  EXPECT_NE(after.find("top", after.find("\x1B[2J")), std::string::npos);
  screen.Exit();
  loop.join();
}

// Frames that change nothing write nothing; a frame that changes one cell writes that cell.
TEST(ScreenInteractive, IdleFramesWriteNothing) {
  Pty pty(200, 60);
  auto screen = ScreenInteractive::FullscreenOn(pty.slave());
  int marker = 0;  // touched on the loop's thread only
  auto busy = Renderer([&] {
    Elements rows;
    for (int y = 0; y < 57; ++y)
      rows.push_back(hbox({text("采集卡信息 " + std::to_string(y)) | color(Color::Green), filler(),
                           text("link counts 0123456789") | bgcolor(Color::Palette256(236))}));
    rows.push_back(text("marker " + std::to_string(marker)) | bold);
    return window(text("CXP"), vbox(std::move(rows)));
  });
  auto app = CatchEvent(busy, [&](Event e) {
    if (e == Event::Character('m')) ++marker;
    return e == Event::Custom || e == Event::Character('m');
  });
  // A frame is counted once it was written whole; the terminal may still hold part of it.
  auto wait_frames = [&](long n) {
    for (int i = 0; i < 6000 && screen.frames_drawn() < n; ++i) std::this_thread::sleep_for(5ms);
    return screen.frames_drawn() >= n;
  };
  std::thread loop([&] { screen.Loop(app); });
  ASSERT_TRUE(wait_frames(1));
  ASSERT_TRUE(pty.Sync());
  ASSERT_NE(pty.Output().find("marker 0"), std::string::npos);
  const std::size_t before = pty.Output().size();
  for (int i = 1; i <= 20; ++i) {
    screen.PostEvent(Event::Custom);
    ASSERT_TRUE(wait_frames(1 + i));  // one post, one frame
  }
  ASSERT_TRUE(pty.Sync());
  EXPECT_EQ(pty.Output().substr(before), "");
  screen.PostEvent(Event::Character('m'));
  ASSERT_TRUE(wait_frames(22));
  ASSERT_TRUE(pty.Sync());
  EXPECT_EQ(pty.Output().substr(before), "\x1B[59;9H\x1B[0;1m1\x1B[0m");  // the one digit that changed
  screen.Exit();
  loop.join();
}

// Keys that arrive in one read act as if typed one by one: a key after one that changed the screen
// acts on a frame that shows the change; the same key repeated (a held key) waits for none.
TEST(ScreenInteractive, KeysOfOneReadActOnWhatWasDrawn) {
  Pty pty;
  auto screen = ScreenInteractive::FullscreenOn(pty.slave());
  int count = 0, drawn = -1, seen_by_press = -1;
  long frames_at_press = 0;
  auto component = CatchEvent(Renderer([&] {
                                drawn = count;
                                return text("count " + std::to_string(count));
                              }),
                              [&](Event e) {
                                if (e == Event::Character('x')) {
                                  ++count;  // moves the selection
                                  return true;
                                }
                                if (e == Event::Character('y')) {  // presses a button
                                  seen_by_press = drawn;
                                  frames_at_press = screen.frames_drawn();
                                  screen.Exit();
                                  return true;
                                }
                                return false;
                              });
  const long before = screen.frames_drawn();
  std::thread loop([&] { screen.Loop(component); });
  for (int i = 0; i < 4000 && screen.frames_drawn() == before; ++i) std::this_thread::sleep_for(5ms);
  const long first = screen.frames_drawn();
  pty.Type(std::string(200, 'x') + "y");  // one write: a burst
  loop.join();
  EXPECT_EQ(count, 200);
  EXPECT_EQ(seen_by_press, 200);  // the press saw the frame of every move before it
  // A frame before the press, not one per repeated key (a read holds at most what came at once).
  EXPECT_LE(frames_at_press - first, 8);
}

TEST(ScreenInteractive, EnterAndLeaveTheAlternateScreen) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  std::thread loop = session.Start();
  EXPECT_FALSE(pty.Restored());  // raw while the loop runs
  pty.Type("\x03");              // Ctrl-C ends the loop
  loop.join();
  EXPECT_TRUE(pty.Restored());
  ASSERT_TRUE(pty.WaitOutput("\x1B[?1049l"));
  const std::string out = pty.Output();
  EXPECT_LT(out.find("\x1B[?1049h"), out.find("ready"));
  EXPECT_NE(out.find("\x1B[?1006h"), std::string::npos);  // SGR mouse reports on
  EXPECT_NE(out.find("\x1B[?25h"), std::string::npos);    // cursor shown again
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheLoopInsteadOfTheProcess) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  std::thread loop = session.Start();
  ::kill(::getpid(), GetParam());
  loop.join();
  EXPECT_TRUE(pty.Restored());
}
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGPWR, SIGALRM, SIGVTALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(ScreenInteractive, ExceptionGivesTheTerminalBack) {
  Pty pty;
  auto screen = ScreenInteractive::FullscreenOn(pty.slave());
  auto thrower = CatchEvent(Renderer([] { return text("ready"); }), [](Event e) -> bool {
    if (e == Event::Character('x')) throw std::runtime_error("handler failed");
    return false;
  });
  screen.PostEvent(Event::Character('x'));
  EXPECT_THROW(screen.Loop(thrower), std::runtime_error);
  EXPECT_TRUE(pty.Restored());
  EXPECT_TRUE(pty.WaitOutput("\x1B[?1049l"));
}

TEST(ScreenInteractive, HungUpTerminalEndsTheLoop) {
  Session session;
  // Plain references: lambdas below capture them (clang 14 captures no structured binding).
  [[maybe_unused]] auto& pty = session.pty;
  [[maybe_unused]] auto& screen = session.screen;
  [[maybe_unused]] auto& rec = session.rec;
  std::atomic<bool> loop_ended{false};
  std::thread loop = session.Start(&loop_ended);
  for (int i = 0; i < 50; ++i) screen.PostEvent(Event::Custom);
  pty.CloseMaster();  // the terminal goes away; writes fail and are ignored
  // Nothing asks the loop to end: the failed read of the terminal alone must end it.
  for (int i = 0; i < 4000 && !loop_ended; ++i) std::this_thread::sleep_for(5ms);
  const bool ended = loop_ended;
  if (!ended) screen.Exit();  // so that the thread can be joined and the failure reported
  loop.join();
  EXPECT_TRUE(ended) << "the loop kept running after its terminal hung up";
  EXPECT_EQ(rec.key_count, 0);  // a hang-up is no key
}

class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, RestoresThenDiesOfIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers keep SIGSEGV for themselves.
  if (GetParam() == SIGSEGV) GTEST_SKIP() << "SIGSEGV belongs to the sanitizer in this lane";
#endif
  Pty pty(80, 24, false);
  const int sig = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto screen = ScreenInteractive::FullscreenOn(pty.slave());
    auto crasher = CatchEvent(Renderer([] { return text("ready"); }), [sig](Event e) {
      if (e == Event::Character('x')) ::raise(sig);
      return false;
    });
    screen.Loop(crasher);
    ::_exit(0);
  }
  pty.StartReading();
  ASSERT_TRUE(pty.WaitOutput("ready"));
  pty.Type("x");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_TRUE(pty.Restored());
  EXPECT_TRUE(pty.WaitOutput("\x1B[?1049l"));
}
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGABRT, SIGSEGV, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
