// fwflash on a real terminal (a private tmux server): choosing a card and an
// entry with keys and programming it, a second press during a slow job, and a
// job that outlives Ctrl-C or the closing of its window.
#include "fwflash_test_util.hpp"

#include <tmux_driver.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace fwtest;
using namespace std::chrono_literals;
using tui_testing::TmuxDriver;

namespace {

const std::string kFwflash = FWFLASH_BIN;
const fs::path kSource = FWFLASH_SOURCE_DIR;
const fs::path kFixtures = kSource / "fixtures/firmware";

class FwflashTmux : public testing::Test {
 protected:
  temp_folder t;
  // fwflash.json with a store in the test's folder and, when given, slow flash writes on every card.
  fs::path scenario(int write_delay_ms = 0) {
    std::ifstream in(std::string(EMU_SCENARIOS) + "/fwflash.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    text.insert(text.find('{') + 1, "\"store\": \"" + (t / "store").native() + "\",");
    if (write_delay_ms > 0) {
      const std::string faults = "\"faults\": {\"write_delay_ms\": " + std::to_string(write_delay_ms) + "}, ";
      for (std::size_t at = 0; (at = text.find("\"index\":", at)) != std::string::npos; at += faults.size() + 1)
        text.insert(at, faults);
    }
    write_file(t / "s.json", text);
    return t / "s.json";
  }
  // Run in the component's folder: the firmware root is shown as the same relative path everywhere.
  std::vector<std::string> env(const fs::path& s) {
    return {"PCIE_DMA_EMULATION=" + s.native(), "FWFLASH_FIRMWARE_ROOT=fixtures/firmware", "HOME=" + t.path.native(),
            "XDG_STATE_HOME=" + (t / "state").native()};
  }
  fs::path stored_firmware(int card) { return t / ("store/pcie_dma" + std::to_string(card) + "/firmware.bin"); }
};

bool wait_exit(int pid, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The rows above the log window: what the keys chose; the log below changes from run to run.
std::string top_rows(const std::string& capture) {
  const auto log = capture.find("╭LOG");
  return capture.substr(0, log);
}

}  // namespace

TEST_F(FwflashTmux, KeysChooseTheFlatCardsSecondImageAndConfigBootProgramsIt) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario()), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  // Card menu down to Cedar; on to its image list and down to 1.1.bin; on past the log to Config Boot.
  tmux.send_keys({"Down", "Right", "Right", "Down", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Config boot for device 1: Cedar")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  const std::string shown = tmux.capture();
  EXPECT_NE(shown.find("verifying 65536 bytes..."), std::string::npos) << shown;
  expect_golden("tmux_flat_programmed.txt", top_rows(shown));
  EXPECT_EQ(read_bytes(stored_firmware(1), 65536), read_bytes(kFixtures / "cedar/cedar_1.1.bin"));
}

// On an 80x24 terminal and a firmware tree whose stage-two descriptions are missing or "{}": the
// program starts, and after Config Boot the outcome shows in the log without any key on it.  The
// captures at 80x24 and, after a resize, 200x60 are left in the artifacts.
TEST_F(FwflashTmux, SmallTerminalDamagedTreeOutcomeSeenWithoutKeys) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  fs::remove(tree / "arden/v1.0/s2_mono/firmware_info.dat");
  write_file(tree / "arden/v1.0/s2_color/firmware_info.dat", "{}");
  TmuxDriver tmux(t.path.native(), 80, 24);
  auto vars = env(scenario());
  vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
  ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
  const std::string started = tmux.capture();
  EXPECT_NE(started.find("Ctrl-C: quit"), std::string::npos) << started;
  EXPECT_NE(started.find("Config Boot"), std::string::npos) << started;
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  const std::string small = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_config_boot.txt", small);
  tmux.resize(200, 60);
  ASSERT_TRUE(tmux.wait_for("Stage2 Info")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_200x60_config_boot.txt", tmux.capture());
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// No card: the log says so; on a terminal below 80x24 one line asks for a larger one; Ctrl-C quits.
TEST_F(FwflashTmux, NoCardAndTooSmallATerminal) {
  write_file(t / "none.json", R"({"cards": []})");
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(t / "none.json"), kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("no card found (no /dev/pcie_dma0 in the emulated machine")) << tmux.capture();
  tmux.resize(70, 20);
  ASSERT_TRUE(tmux.wait_for("enlarge the terminal to at least 80x24 (it is 70x20); Ctrl-C quits")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
}

TEST_F(FwflashTmux, SecondPressDuringASlowJobIsRefused) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario(400)), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  // Arden, v1.0: past the info panel, both menus and the stage-two panel and the log to Config Boot.
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("BURNING ALREADY IN PROGRESS!")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

TEST_F(FwflashTmux, CtrlCWaitsForTheJobAndPrintsItsLastLines) {
  TmuxDriver tmux(t.path.native(), 200, 40);  // wide: the printed log lines stay whole
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(scenario(400)), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Config boot for device 0")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("waiting for the programming job to finish...")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0", 60s)) << tmux.capture();
  const std::string shown = tmux.capture();
  EXPECT_NE(shown.find("* Success! Please poweroff and reboot!"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

TEST_F(FwflashTmux, ClosingTheWindowMidJobLeavesTheWholeVerifiedImage) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario(400)), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  const int pid = tmux.pane_pid();
  ASSERT_GT(pid, 0);
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Config boot for device 0")) << tmux.capture();
  tmux.kill_window();
  ASSERT_TRUE(wait_exit(pid)) << "fwflash " << pid << " still runs";
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}
