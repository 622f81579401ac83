// tui_gallery on a real terminal (a private tmux server): the screen against
// golden captures, resize, the colours, screen and mouse each terminal type gets,
// the terminal given back after Ctrl-C, no process left behind when the window
// closes, and the error when there is no terminal.
#include <golden.hpp>
#include <tmux_driver.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tui_testing::mask;
using tui_testing::TmuxDriver;

namespace {

const std::string kGallery = TUI_GALLERY;
const fs::path kScreens = TUI_SCREENS;
const fs::path kArtifacts = TUI_ARTIFACTS;

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tui_tmux_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
};

// Tick numbers change from run to run.
std::string Masked(const std::string& capture) { return mask(capture, R"(tick \d+ *)", "tick N "); }

void ExpectGolden(const std::string& name, const std::string& actual) {
  tui_testing::expect_golden(kScreens, kArtifacts, name, actual);
}

// The log shows six lines once seven ticks have passed; it is stable after that.
void WaitSteady(TmuxDriver& tmux, const std::string& shown) {
  ASSERT_TRUE(tmux.wait_for(shown)) << tmux.capture();
  // Two captures a tick apart agree once masked.
  std::string before, after;
  for (int i = 0; i < 20; ++i) {
    before = Masked(tmux.capture());
    std::this_thread::sleep_for(350ms);
    after = Masked(tmux.capture());
    if (before == after) return;
  }
  FAIL() << "screen does not settle:\n" << after;
}

TEST_F(TmuxTest, GalleryMatchesGoldenAndResizes) {
  TmuxDriver tmux(folder_.string(), 100, 30);
  ASSERT_TRUE(tmux.start("exec " + kGallery));
  WaitSteady(tmux, "tick 8");
  ExpectGolden("tui_gallery_100x30.txt", Masked(tmux.capture()));
  const std::string colours = Masked(tmux.capture(true));
  ExpectGolden("tui_gallery_100x30.colour.txt", colours);
  EXPECT_NE(colours.find("\x1B[31m"), std::string::npos);   // the red link row
  EXPECT_NE(colours.find("\x1B[32m"), std::string::npos);   // green rows
  EXPECT_NE(colours.find("48;5;236m"), std::string::npos);  // dark grey alternate rows
  EXPECT_NE(colours.find("\x1B[7m"), std::string::npos);    // the focused entry, inverted

  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.wait_gone("╭tui_gallery──────────────────────────────────────────────────────────────────────────"));
  WaitSteady(tmux, "│tick ");
  const std::string small = Masked(tmux.capture());
  ExpectGolden("tui_gallery_80x24.txt", small);
  int lines = 0;
  for (char c : small) lines += c == '\n';
  EXPECT_EQ(lines, 24);
}

// Each terminal gets what its terminfo entry says it has: colours (none for a monochrome one, none
// either with NO_COLOR set), the alternate screen, mouse reports.
TEST_F(TmuxTest, TerminalsGetTheColoursScreenAndMouseTheyHave) {
  struct terminal {
    const char* env;  // given to env(1) before the program
    bool colours, palette256, alternate, mouse;
  };
  // Any colour in the SGR sequences of a capture: 30-38 and 40-48 (38 and 48 the extended forms),
  // 90-97 and 100-107; 39 and 49 are the terminal's own colours (tmux writes them after a reset).
  const std::regex any_colour(R"(\x1B\[(3[0-8]|4[0-8]|9[0-7]|10[0-7])[;m])");
  for (const terminal& t :
       {terminal{"TERM=tmux-256color", true, true, true, true}, terminal{"TERM=xterm-mono", false, false, true, true},
        terminal{"TERM=vt100", false, false, false, false}, terminal{"TERM=linux", true, false, false, true},
        terminal{"TERM=tmux-256color NO_COLOR=1", false, false, true, true}}) {
    SCOPED_TRACE(t.env);
    TmuxDriver tmux(folder_.string(), 100, 30);
    ASSERT_TRUE(tmux.start(std::string("exec env ") + t.env + " " + kGallery));
    ASSERT_TRUE(tmux.wait_for("tick 2")) << tmux.capture();
    const std::string colours = tmux.capture(true);
    tui_testing::write_file(kArtifacts / (std::string("tui_gallery_") + t.env + ".colour.txt"), colours);
    EXPECT_EQ(std::regex_search(colours, any_colour), t.colours) << colours;
    EXPECT_EQ(colours.find("48;5;236m") != std::string::npos, t.palette256) << colours;
    const auto flag = [&](const char* name) {
      return tmux.tmux({"display-message", "-p", "-t", "t", std::string("#{") + name + "}"}) == "1\n";
    };
    EXPECT_EQ(flag("alternate_on"), t.alternate);
    EXPECT_EQ(flag("mouse_any_flag"), t.mouse);
    EXPECT_EQ(flag("mouse_sgr_flag"), t.mouse);
    // Whatever the colours, the focused entry shows.
    EXPECT_NE(colours.find("\x1B[7m"), std::string::npos) << colours;
  }
}

TEST_F(TmuxTest, CtrlCGivesTheTerminalBack) {
  TmuxDriver tmux(folder_.string(), 100, 30);
  ASSERT_TRUE(tmux.start("sh"));
  tmux.send_text(kGallery);
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("╭tui_gallery")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_gone("╭tui_gallery")) << tmux.capture();
  tmux.send_text("stty -a; echo stty-done");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("\nstty-done")) << tmux.capture();
  const std::string shown = tmux.capture();
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"((^|\s)icanon(\s|$))"))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"((^|\s)echo(\s|$))"))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"((^|\s)isig(\s|$))"))) << shown;
}

TEST_F(TmuxTest, ClosingTheWindowLeavesNoProcess) {
  TmuxDriver tmux(folder_.string(), 100, 30);
  ASSERT_TRUE(tmux.start("exec " + kGallery));
  ASSERT_TRUE(tmux.wait_for("╭tui_gallery"));
  const int pid = tmux.pane_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, 0), 0);
  tmux.kill_window();
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone) << "tui_gallery " << pid << " still runs";
}

TEST(NotATerminal, OneErrorLineAndStatusOne) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string path = kGallery;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, "tui_gallery: standard input and output must be a terminal\n");
}

}  // namespace
