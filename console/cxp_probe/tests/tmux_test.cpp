// cxp_probe on a real terminal (a private tmux server) on the emulated cards: the dashboard
// against golden captures, a discovery started from the keyboard, the red link row, the other
// card types, leaving while a discovery runs, a soak of toggles and resizes, and Space held on
// the fan box with the card's fan requests counted by a debugger.
#include <golden.hpp>
#include <tmux_driver.hpp>

#include "card_programmer.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>

#include <chrono>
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

const std::string kProbe = CXP_PROBE;
const std::string kScenario = CXP_PROBE_SCENARIO;
const fs::path kScreens = CXP_PROBE_SCREENS;
const fs::path kArtifacts = CXP_PROBE_ARTIFACTS;

class ProbeTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("cxp_probe_tmux_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::vector<std::string> env(const std::string& scenario = kScenario) const {
    return {"PCIE_DMA_EMULATION=" + scenario, "HOME=" + folder_.string()};
  }
  // Runs the console; the shell stays so what it prints at the end can be read.
  bool start(TmuxDriver& tmux, const std::string& scenario = kScenario) {
    return tmux.start(kProbe + "; echo cxp_probe-ended $?; sleep 120", env(scenario));
  }
  fs::path folder_;
};

// Time stamps, thread ids, source lines and the running link counts change from run to run.
std::string Masked(const std::string& capture) {
  std::string s = mask(capture, R"(\d\d:\d\d:\d\d\.\d{9})", "HH:MM:SS.NNNNNNNNN");
  s = mask(s, R"(\[\d+\] \S+:\d+ +)", "[TID] SOURCE ");
  // A longer thread id moves the message right: the padding after it changes.
  s = mask(s, R"((SOURCE .*?) +((┃|╹|╻)?││\n))", "$1 $2");
  return mask(s, R"((│ [0-3]│)[ 0-9]+)", "$1 counts");
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  tui_testing::expect_golden(kScreens, kArtifacts, name, actual);
}

// Two masked captures a tick apart agree.
std::string Steady(TmuxDriver& tmux) {
  std::string before, after;
  for (int i = 0; i < 40; ++i) {
    before = Masked(tmux.capture());
    std::this_thread::sleep_for(400ms);
    after = Masked(tmux.capture());
    if (before == after) return after;
  }
  ADD_FAILURE() << "screen does not settle:\n" << after;
  return after;
}

// The line of the capture that holds `needle`.
std::string LineWith(const std::string& capture, const std::string& needle) {
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) return line;
  return {};
}

TEST_F(ProbeTmux, DashboardDiscoveryAndRedLink) {
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  const std::string first = Steady(tmux);
  for (const char* shown : {"采集卡清单", "0: Arden", "1: Firth", "2: Cedar", "rcved pkt", "size err", "FPGA版本：3.5",
                            "x4, 8.0Gb/s", "Link 0: Power24V  24.000V  0.350A"})
    EXPECT_NE(first.find(shown), std::string::npos) << shown << "\n" << first;
  ExpectGolden("cxp_probe_160x50.txt", first);

  // Link 1 makes CRC errors: its row is red, link 0's green.
  const std::string colours = tmux.capture(true);
  tui_testing::write_file(kArtifacts / "cxp_probe_160x50.colour.txt", colours);
  const std::string row1 = LineWith(colours, " 1\x1B[39m│");
  const std::string row0 = LineWith(colours, " 0\x1B[39m│");
  EXPECT_NE(row1.find("\x1B[31m"), std::string::npos) << row1;
  EXPECT_NE(row0.find("\x1B[32m"), std::string::npos) << row0;
  EXPECT_NE(colours.find("48;5;236m"), std::string::npos);  // dark grey alternate rows

  // From the card list, two steps back reach the start button.
  tmux.send_keys({"BTab", "BTab", "Enter"});
  ASSERT_TRUE(tmux.wait_for("CXP Discovery Success")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("0000000F")) << tmux.capture();  // all four links detected
  ExpectGolden("cxp_probe_160x50_discovered.txt", Steady(tmux));
}

// On an 80x24 terminal the log keeps its rows: a discovery's outcome shows without any key on the
// log, and the panels scroll to the focused control.  The captures at 80x24 and, after a resize,
// 200x60 are left in the artifacts.
TEST_F(ProbeTmux, SmallTerminalShowsTheDiscoveryOutcome) {
  TmuxDriver tmux(folder_.string(), 80, 24);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  const std::string started = tmux.capture();
  EXPECT_NE(started.find("╭日志"), std::string::npos) << started;
  EXPECT_NE(started.find("Ctrl-C 退出"), std::string::npos) << started;
  // The card information shows its values too, each under its label where the panel is narrow.
  for (const char* value : {"ZA2401-0001", "1.2.10", "1.2.0", "0.1.2"})
    EXPECT_NE(started.find(value), std::string::npos) << value << "\n" << started;
  // STREAM 状态 (seven steps on from the card list) shows every label whole with its value beside it.
  tmux.send_keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  ASSERT_TRUE(tmux.wait_for("可用描述符：4095")) << tmux.capture();
  const std::string stream = tmux.capture();
  tui_testing::write_file(kArtifacts / "cxp_probe_80x24_stream.txt", stream);
  for (const char* row : {"╭STREAM 状态", "stream 状态：00000000", "link 状态：00000000", "相机帧率：0 fps",
                          "trigger 发送数：0", "trigger 响应数：0", "所用缓冲：0 字节", "可用描述符：4095"})
    EXPECT_NE(stream.find(row), std::string::npos) << row << "\n" << stream;
  tmux.send_keys({"BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "BTab"});
  tmux.send_keys({"BTab", "BTab"});  // the start button, at the bottom of the panels
  ASSERT_TRUE(tmux.wait_for("开始协商")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("CXP Discovery Success")) << tmux.capture();
  tui_testing::write_file(kArtifacts / "cxp_probe_80x24_discovered.txt", tmux.capture());
  tmux.resize(200, 60);
  ASSERT_TRUE(tmux.wait_for("采集卡清单")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_joined("CXP Discovery Success")) << tmux.capture();
  tui_testing::write_file(kArtifacts / "cxp_probe_200x60_discovered.txt", tmux.capture());
}

// No card: the log says so; below 80x24 one line asks for a larger terminal; Ctrl-C quits.
TEST_F(ProbeTmux, NoCardAndTooSmallATerminal) {
  const fs::path none = folder_ / "none.json";
  tui_testing::write_file(none, R"({"cards": []})");
  TmuxDriver tmux(folder_.string(), 120, 40);
  ASSERT_TRUE(start(tmux, none.string()));
  ASSERT_TRUE(tmux.wait_for_joined("no card found (no /dev/pcie_dma0 in the emulated machine")) << tmux.capture();
  tmux.resize(79, 24);
  ASSERT_TRUE(tmux.wait_for("enlarge the terminal to at least 80x24 (it is 79x24); Ctrl-C quits")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("cxp_probe-ended 0")) << tmux.capture();
}

// Tab x2, Down, Enter switches every link's power off at 80x24 (Tab goes from the card list over
// the card information panel to the power control).  Typed at 79x24, where only the line asking for a
// larger terminal shows, these keys and others reach nothing: back at 80x24 the same keys power the links off once,
// from the focus the program started with.
TEST_F(ProbeTmux, KeysBelowTheMinimumSizeReachNoControl) {
  TmuxDriver tmux(folder_.string(), 79, 24);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("enlarge the terminal to at least 80x24 (it is 79x24); Ctrl-C quits")) << tmux.capture();
  tmux.send_keys({"Tab", "Tab", "Down", "Enter", "Tab", "Tab", "Tab", "Tab", "Down", "Enter", "BTab", "Enter"});
  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("set power to"), std::string::npos) << tmux.capture();
  tmux.send_keys({"Tab", "Tab", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("set power to 1")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Link 0: PowerOff")) << tmux.capture();
  const std::string shown = tmux.capture();
  tui_testing::write_file(kArtifacts / "cxp_probe_79x24_then_80x24_keys.txt", shown);
  // One power write: the keys typed at 79x24 did not move the focus or press anything.
  const std::string joined = tui_testing::joined_rows(shown);
  EXPECT_EQ(joined.find("set power to"), joined.rfind("set power to")) << shown;
}

TEST_F(ProbeTmux, OtherCardTypes) {
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  tmux.send_keys({"Down", "Enter"});  // the fibre card
  ASSERT_TRUE(tmux.wait_for("FEC uncorrected")) << tmux.capture();
  const std::string fibre = Steady(tmux);
  EXPECT_NE(fibre.find("FPGA版本：1.4.2"), std::string::npos) << fibre;
  ExpectGolden("cxp_probe_389.txt", fibre);
  tmux.send_keys({"Down", "Enter"});  // the 386 whose fan has no period
  ASSERT_TRUE(tmux.wait_for("FPGA版本：1.2.3")) << tmux.capture();
  const std::string coax = Steady(tmux);
  EXPECT_NE(coax.find("idle err"), std::string::npos);
  EXPECT_NE(coax.find("风扇速度:  0rps"), std::string::npos) << coax;
  EXPECT_EQ(coax.find("inf"), std::string::npos);
  ExpectGolden("cxp_probe_386.txt", coax);
}

TEST_F(ProbeTmux, LeavingDuringADiscoveryWaitsAndSaysSo) {
  // A camera that answers every command late makes the discovery take seconds.
  const fs::path slow = folder_ / "slow.json";
  tui_testing::write_file(slow,
                          R"({"cards": [{"type": 384, "cameras": [{"kind": "cxp", "link": 0, "links": 4, "width": 64,
        "height": 16, "faults": {"wait_acks": 100000, "wait_ms": 40}}]}]})");
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(start(tmux, slow.string()));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  tmux.send_keys({"BTab", "BTab", "Enter"});
  ASSERT_TRUE(tmux.wait_for("cxp_discovery")) << tmux.capture();  // it runs
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("waiting for CoaXPress discovery on card 0 to finish...")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("cxp_probe-ended 0", 120s)) << tmux.capture();
}

// A change of the fan's 自动 box still waiting to be written when the user leaves with Ctrl-C, while
// another program holds the card for a burn: the console says on standard error that the card
// keeps its fan setting, nothing of it on standard output, and ends 1.
TEST_F(ProbeTmux, APendingFanChangeRefusedAtTheEndIsSaidOnStandardError) {
  // One machine for both processes: the scenario keeps its cards in a store.
  std::ifstream in(kScenario);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.insert(text.find('{') + 1, "\"store\": \"store\",");
  const fs::path scenario = folder_ / "cxp_probe_store.json";
  tui_testing::write_file(scenario, text);
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  ::setenv("ZT_CARD_LOCK_DIR", folder_.c_str(), 1);
  card_programmer burn(0, 384, "ZA2401-0001", 11);
  ::unsetenv("PCIE_DMA_EMULATION");
  ::unsetenv("ZT_CARD_LOCK_DIR");
  ASSERT_TRUE(burn.holds);
  const fs::path err = folder_ / "err.txt";
  std::vector<std::string> vars = env(scenario.string());
  vars.push_back("ZT_CARD_LOCK_DIR=" + folder_.string());
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(tmux.start(kProbe + " 2>'" + err.string() + "'; echo cxp_probe-ended $?; sleep 120", vars));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  // To the 自动 box, a change, and Ctrl-C before the change settles.
  tmux.send_keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Space", "C-c"});
  ASSERT_TRUE(tmux.wait_for("cxp_probe-ended 1", 120s)) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("was not written"), std::string::npos) << tmux.capture();
  std::ifstream said(err);
  const std::string lines((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lines,
            "cxp_probe: the last change of the fan's 自动 box was not written: another program is writing the card; "
            "the card keeps its fan setting\n");
}

TEST_F(ProbeTmux, SoakOfTogglesAndResizes) {
  int seconds = 10;
  if (const char* s = std::getenv("ZT_CXP_PROBE_SOAK_SECONDS")) seconds = std::max(1, std::atoi(s));
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  const int pid = tmux.pane_pid();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int round = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Focus goes back to the card list through a click-free path: the top container wraps.
    tmux.send_keys({"BTab", "BTab", "Enter"});                     // discovery
    tmux.send_keys({"Tab", "Tab", "Tab", "Enter"});                // clear the counters
    tmux.send_keys({"Tab", "Down", "Enter", "Down", "Enter"});     // power off, then on
    tmux.send_keys({"Right", "Space", "Right", "Right", "Left"});  // fan: mode, duty
    tmux.send_keys({"Up", "Enter"});
    tmux.resize(round % 2 ? 160 : 100, round % 2 ? 50 : 30);
    std::this_thread::sleep_for(300ms);
    ++round;
  }
  tmux.resize(160, 50);
  ASSERT_TRUE(tmux.wait_for("采集卡清单")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("cxp_probe-ended"), std::string::npos) << "ended early:\n" << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("cxp_probe-ended 0", 120s)) << tmux.capture();
  EXPECT_GT(pid, 0);
}

// The fan slider held to its end: the held keys write outside a dead band only, and the Return that
// ends the adjustment sends the duty shown, so the card ends at 100 (the walk found it left at 98).
TEST_F(ProbeTmux, TheReturnThatEndsAFanAdjustmentSendsTheDutyShown) {
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  for (int i = 0; i < 5; ++i) tmux.send_keys({"Tab"});  // past the panes and boxes to the fan's 自动
  tmux.send_keys({"Space"});
  ASSERT_TRUE(tmux.wait_for("set fan, auto: false, duty: 50")) << tmux.capture();
  tmux.send_keys({"Tab", "Enter"});  // the duty slider, adjusting
  std::vector<std::string> rights(120, "Right");
  tmux.send_keys(rights);
  ASSERT_TRUE(tmux.wait_for("set fan, auto: false, duty: 98")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("set fan, auto: false, duty: 100")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("风扇功率:100%")) << tmux.capture();  // read back from the card
  const std::string shown = tmux.capture();
  std::ofstream(kArtifacts / "cxp_probe_fan_end.txt") << shown;
}

// Counts the calls of card functions in a running program with a debugger attached (breakpoints
// that count and go on): what reaches the card, however the program reports it.
class CallCounter {
 public:
  CallCounter(int pid, const std::vector<std::string>& functions, const fs::path& folder)
      : output_(folder / "gdb.out"), commands_(folder / "gdb.cmds") {
    std::ofstream cmds(commands_);
    cmds << "set pagination off\nset confirm off\n";
    for (const auto& f : functions) cmds << "break " << f << "\ncommands\nsilent\ncontinue\nend\n";
    cmds << "echo counting\\n\ncontinue\ninfo breakpoints\ndetach\nquit\n";
    cmds.close();
    const std::string command = "exec gdb -q -batch -p " + std::to_string(pid) + " -x " + commands_.string() + " > " +
                                output_.string() + " 2>&1";
    gdb_ = ::fork();
    if (gdb_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The breakpoints are in and the program runs on.
  bool counting() {
    for (int i = 0; i < 600; ++i) {
      if (Output().find("counting") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Stops counting (the program goes on, the debugger detached); the calls of each function.
  std::map<std::string, int> Stop() {
    ::kill(gdb_, SIGINT);
    int status = 0;
    ::waitpid(gdb_, &status, 0);
    gdb_ = -1;
    std::map<std::string, int> hits;
    std::istringstream in(Output());
    std::string function;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex(R"(in (\w+)\()"))) function = m[1], hits[function] = 0;
      if (std::regex_search(line, m, std::regex(R"(breakpoint already hit (\d+) time)")))
        hits[function] = std::stoi(m[1]);
    }
    return hits;
  }
  ~CallCounter() {
    if (gdb_ > 0) Stop();
  }
  std::string Output() const {
    std::ifstream in(output_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  fs::path output_, commands_;
  pid_t gdb_ = -1;
};

bool HasGdb() { return std::system("command -v gdb > /dev/null 2>&1") == 0; }

// Space held on the fan's 自动 box (2,000 presses, then one more): the card gets its fan requests
// counted with a debugger on the card library's two fan functions, not once per press but once for
// the value the box settled on; the card ends under manual control, as the box shows.
TEST_F(ProbeTmux, SpaceHeldOnTheFanBoxWritesTheCardOnceItSettles) {
  if (!HasGdb()) GTEST_SKIP() << "gdb is not installed (scripts/install-deps.sh installs it)";
  TmuxDriver tmux(folder_.string(), 160, 50);
  ASSERT_TRUE(tmux.start("exec " + kProbe, env()));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  const int pid = tmux.pane_pid();
  ASSERT_GT(pid, 0);
  CallCounter calls(pid, {"pcie_set_fan_speed_manual", "pcie_set_fan_speed_atuo"}, folder_);
  ASSERT_TRUE(calls.counting()) << calls.Output();
  for (int i = 0; i < 5; ++i) tmux.send_keys({"Tab"});  // past the panes and boxes to the fan's 自动
  tmux.send_keys(std::vector<std::string>(2000, "Space"));
  tmux.send_keys({"Space"});  // 2,001: the box ends cleared
  ASSERT_TRUE(tmux.wait_for("set fan, auto: false, duty: 50")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("☐ 自动")) << tmux.capture();
  const auto hits = calls.Stop();
  const std::string shown = tmux.capture();
  tui_testing::write_file(kArtifacts / "cxp_probe_fan_box_held.txt", shown);
  const int manual = hits.count("pcie_set_fan_speed_manual") ? hits.at("pcie_set_fan_speed_manual") : -1;
  const int automatic = hits.count("pcie_set_fan_speed_atuo") ? hits.at("pcie_set_fan_speed_atuo") : -1;
  ASSERT_GE(manual, 0) << calls.Output();
  ASSERT_GE(automatic, 0) << calls.Output();
  std::printf("fan requests for 2,001 presses: %d manual, %d automatic\n", manual, automatic);
  EXPECT_GE(manual, 1);
  // Once for the value settled on; a pause in the delivery of the keys may let an earlier value settle.
  EXPECT_LE(manual + automatic, 5);
  EXPECT_EQ(manual, automatic + 1);  // they alternate, from automatic, ending manual
  // The program goes on after the debugger has gone.
  tmux.send_keys({"Space"});
  ASSERT_TRUE(tmux.wait_for("set fan, auto: true, duty: 50")) << tmux.capture();
}

// At 80x24 the panels scroll, and the controls that write the card (fan, 清除误码, 开始协商) sit
// below the card list; the frame's title names the selected card, so it is on screen whichever of
// them is focused.
TEST_F(ProbeTmux, AtTheSmallestSizeEveryControlIsSeenWithTheCardItWrites) {
  TmuxDriver tmux(folder_.string(), 80, 24);
  ASSERT_TRUE(start(tmux));
  ASSERT_TRUE(tmux.wait_for("Power24V")) << tmux.capture();
  tmux.send_keys({"Down", "Down", "Space"});
  ASSERT_TRUE(tmux.wait_for("CXP · 2: Cedar · ZC2403-0003")) << tmux.capture();
  const auto seen = [&](const std::vector<std::string>& keys, const std::string& control) {
    tmux.send_keys(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string shown = tmux.capture();
    EXPECT_NE(shown.find("CXP · 2: Cedar · ZC2403-0003"), std::string::npos) << control << "\n" << shown;
    EXPECT_NE(shown.find(control), std::string::npos) << control << "\n" << shown;
    return shown;
  };
  seen({"Tab", "Tab", "Tab", "Tab", "Tab"}, "自动");
  const std::string slider = seen({"Tab"}, "风扇");
  tui_testing::write_file(kArtifacts / "cxp_probe_80x24_fan_slider.txt", slider);
  // The two buttons, drawn in the animated style's focused colours when focused.
  const auto focused = [&](const std::vector<std::string>& keys, const std::string& button) {
    tmux.send_keys(keys);
    const std::string style = "\x1b[1m\x1b[97m\x1b[100m" + button;
    for (int i = 0; i < 200 && tmux.capture(true).find(style) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(tmux.capture(true).find(style), std::string::npos) << tmux.capture(true);
    const std::string shown = tmux.capture();
    EXPECT_NE(shown.find("CXP · 2: Cedar · ZC2403-0003"), std::string::npos) << button << "\n" << shown;
  };
  // Back to the card list, then as SmallTerminalShowsTheDiscoveryOutcome goes to 开始协商; 清除误码 is before it.
  focused({"BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "Tab",  "Tab",  "Tab",  "Tab",  "Tab", "Tab",
           "Tab",  "BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "BTab", "BTab"},
          "清除误码");
  tmux.send_keys({"Enter"});
  focused({"Tab"}, "开始协商");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("CXP Discovery Success")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("refused"), std::string::npos) << tmux.capture();
}

}  // namespace

// A locale whose character set is not UTF-8 is refused in one line that names the variable that
// decides it (LC_ALL over LC_CTYPE over LANG), before anything is drawn.
TEST_F(ProbeTmux, ANonUtf8LocaleIsRefusedNamingTheVariableThatDecides) {
  struct locale_case {
    const char* env;  // given to env(1) before the program
    const char* said;
  };
  for (const locale_case& c :
       {locale_case{"LC_ALL=C LANG=C.UTF-8", "(LC_ALL=C); set LC_ALL to a UTF-8 locale (for example C.UTF-8)"},
        locale_case{"-u LC_ALL LC_CTYPE=C LANG=C.UTF-8", "(LC_CTYPE=C); set LC_CTYPE to a UTF-8 locale"},
        locale_case{"-u LC_ALL -u LC_CTYPE LANG=C", "(LANG=C); set LANG to a UTF-8 locale"}}) {
    SCOPED_TRACE(c.env);
    TmuxDriver tmux(folder_.string(), 200, 20);  // the line stays whole
    ASSERT_TRUE(tmux.start(std::string("env ") + c.env + " " + kProbe + "; echo cxp_probe-ended $?; sleep 120", env()));
    ASSERT_TRUE(tmux.wait_for("cxp_probe-ended 1")) << tmux.capture();
    const std::string shown = tmux.capture();
    EXPECT_NE(shown.find("cxp_probe: the locale's character set is ANSI_X3.4-1968, not UTF-8"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
  }
}
