// fwflash on a real terminal (a private tmux server): choosing a card and an
// entry with keys and programming it, keys during a slow job, a job that outlives
// Ctrl-C, signal storms and the closing of its terminal, a job cut by a kill named
// at the next start, bursts of keys and look-alike names, and the words for a
// terminal or an address space it cannot run in.
#include "fwflash_test_util.hpp"

#include <tmux_driver.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace fwtest;
using namespace std::chrono_literals;
using tui_testing::mask;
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
    return {"PCIE_DMA_EMULATION=" + s.native(),
            "FWFLASH_FIRMWARE_ROOT=fixtures/firmware",
            "HOME=" + t.path.native(),
            "XDG_STATE_HOME=" + (t / "state").native(),
            "ZT_CARD_LOCK_DIR=" + t.path.native(),
            "FWFLASH_STATE_DIR=" + t.path.native()};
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

// Whether the process runs (neither gone nor a zombie).
bool runs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
}

// The process named `name` whose parent is `parent` (a program the pane's shell started); 0 when
// none appears within the time.
int child_named(int parent, const std::string& name) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != name)
        continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent) return std::stoi(pid);
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// Once the program started in `tmux` is up, presses Config Boot of the first card and waits until
// its image is being written; answers the program's process id, 0 when any step did not come.
int config_boot_under_way(TmuxDriver& tmux) {
  if (!tmux.wait_for("init done")) return 0;
  const int pid = child_named(tmux.pane_pid(), "fwflash");
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  return pid > 0 && tmux.wait_for("writing static addr") ? pid : 0;
}

// Polls until `file` exists and holds a line; answers that line.
std::string wait_file_line(const fs::path& file, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line)) return line;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// The rows above the log window: what the keys chose; the log below changes from run to run.
std::string top_rows(const std::string& capture) {
  const auto log = capture.find("╭LOG");
  return capture.substr(0, log);
}

// The value after `label` in a window, with the rows it wrapped onto below it joined again: the
// cells from the value's column to the window's right border, row after row.
std::string wrapped_value(const std::string& capture, const std::string& label) {
  std::vector<std::u32string> rows;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) {
    std::u32string row;
    for (std::size_t i = 0; i < line.size();) {
      const auto c = static_cast<unsigned char>(line[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? c : c & (0x7F >> n);
      for (std::size_t k = 1; k < n && i + k < line.size(); ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
      row += cp;
      i += n;
    }
    rows.push_back(row);
  }
  const std::u32string want(label.begin(), label.end());
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const auto at = rows[y].find(want);
    if (at == std::u32string::npos) continue;
    const std::size_t column = at + want.size();
    std::string value;
    for (std::size_t r = y; r < rows.size() && column < rows[r].size(); ++r) {
      const std::u32string cells = rows[r].substr(column, rows[r].find_first_of(U"│┃╹╻", column) - column);
      const auto end = cells.find_last_not_of(U' ');
      if (end == std::u32string::npos) break;
      for (std::size_t k = 0; k <= end; ++k) value += char(cells[k]);
      if (end + 1 < cells.size()) break;  // the row was not full: the value ends on it
    }
    return value;
  }
  return {};
}

// The LOG window's text: its rows without the borders, the scroll indicator and trailing blanks,
// joined without a separator, so that a word the window broke at its edge reads whole again.
std::string log_text(const std::string& capture) {
  std::istringstream in(capture.substr(capture.find("╭LOG")));
  std::string text, line;
  std::getline(in, line);  // the title row
  const std::string bar = "│";
  while (std::getline(in, line) && line.rfind(bar, 0) == 0) {
    line = line.substr(bar.size(), line.rfind(bar) - bar.size());
    for (const char* indicator : {"┃", "╹", "╻"})
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, indicator) == 0) line.resize(line.size() - 3);
    text += line.substr(0, line.find_last_not_of(' ') + 1);
  }
  return text;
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

// At the smallest size the lists give way instead of scrolling off: with a button focused, the card,
// the image and the stage-two entry it programs are on screen, and Enter writes what was shown.
TEST_F(FwflashTmux, AtTheSmallestSizeAFocusedButtonShowsWhatItProgramsAndWritesThat) {
  TmuxDriver tmux(t.path.native(), 80, 24);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario()), kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
  // The boot list down to v2.0, its stage-two list down to s2_mono; on past Stage2 Info and the log.
  tmux.send_keys({"Right", "Right", "Down", "Right", "Down", "Tab", "Tab", "Tab"});
  // With `button` focused (drawn bold in the animated style's focused colours), the selection it
  // programs is on screen beside it.
  const auto programs = [&](const std::string& button) {
    const std::string focused = "\x1b[1m\x1b[97m\x1b[100m" + button;
    for (int i = 0; i < 200 && tmux.capture(true).find(focused) == std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_NE(tmux.capture(true).find(focused), std::string::npos) << tmux.capture(true);
    const std::string shown = tmux.capture();
    for (const char* entry : {"> 0: Arden, ZA2401-0001", "> v2.0", "> s2_mono", "Config Boot", "Config Stage2"})
      EXPECT_NE(top_rows(shown).find(entry), std::string::npos) << entry << "\n" << shown;
    return shown;
  };
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_config_boot_focused.txt", programs("Config Boot"));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  EXPECT_EQ(read_bytes(stored_firmware(0), 70000), read_bytes(kFixtures / "arden/v2.0/_static/arden_tp1.bin"));
  tmux.send_keys({"Tab"});
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_config_stage2_focused.txt", programs("Config Stage2"));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("* Need PowerOFF PC and Reboot.")) << tmux.capture();
  const auto block = read_bytes(t / "store/pcie_dma0/boot.bin", 12);
  EXPECT_EQ(std::string(block.begin() + 4, block.end()), std::string("s2_mono\0", 8));
}

// A version with a 200-character name: at 80x24 its whole name does not fit beside the lists, so
// Config Boot refuses and writes nothing; at 80x50 it programs, and the path longer than the LOG
// window is wide is broken at the window's edge, never cut: the written image's whole path reads.
TEST_F(FwflashTmux, ALongPathInTheLogWrapsWhole) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  const std::string long_name = "V" + std::string(199, 'v');  // sorts before v1.0: the selected entry
  fs::copy(tree / "arden/v1.0", tree / "arden" / long_name, fs::copy_options::recursive);
  TmuxDriver tmux(t.path.native(), 80, 24);
  auto vars = env(scenario());
  vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
  ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
  ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
  const auto before = read_bytes(stored_firmware(0), 200000);
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("Config Boot refused: the selected card, image or stage-two entry is not on screen"))
      << tmux.capture();
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), before);
  tmux.resize(80, 50);
  ASSERT_TRUE(tmux.wait_for("firmware name:")) << tmux.capture();  // Device Info whole: the taller layout
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  tmux.send_keys({"Left"});  // the log; up, a row at a time, until the line naming the image is in view
  const std::string image = (tree / "arden" / long_name / "_static/arden_tp1.bin").native();
  const std::string line = "* Current Boot file is" + image + ".";
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    seen = log_text(tmux.capture()).find(line) != std::string::npos;
    if (!seen && i % 4 == 3) tmux.send_keys({"Up"});
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  const std::string shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80_columns_long_path_log.txt", shown);
  EXPECT_TRUE(seen) << image << "\n" << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// Resized during a job (80x24, 60x18, 100x30 and back to 80x24, the job ending at 100x30), the log
// still ends on the job's outcome without a key: its rows are measured again at the new width.
TEST_F(FwflashTmux, AfterResizesDuringAJobTheOutcomeShowsWithoutAKey) {
  TmuxDriver tmux(t.path.native(), 80, 24);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario(400)), kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
  tmux.send_keys({"BTab", "BTab", "BTab", "Enter"});  // round to Config Boot, backwards; the job takes 2 s
  tmux.resize(60, 18);
  ASSERT_TRUE(tmux.wait_for("enlarge the terminal to at least 80x24 (it is 60x18)")) << tmux.capture();
  tmux.resize(100, 30);
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  tmux.resize(80, 24);
  std::string log_top = "╭LOG";  // the LOG window's top row at 80 columns
  for (int i = 0; i < 75; ++i) log_top += "─";
  ASSERT_TRUE(tmux.wait_for(log_top + "╮")) << tmux.capture();
  const bool seen = tmux.wait_for_joined("* Success! Please poweroff and reboot!");
  const std::string shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_resized_during_job.txt", shown);
  EXPECT_TRUE(seen) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// A description of 20,000 members scrolls inside its pane: at its end, with the pane focused, the
// card panes, the lists and all three buttons stay on screen (the pane asks for a few rows only).
TEST_F(FwflashTmux, ALongDescriptionScrollsInItsPaneAndPushesNothingAway) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  std::string big = "{";
  for (int i = 0; i < 20000; ++i)
    big += (i ? ",\"register_" : "\"register_") + std::to_string(i) + "\":" + std::to_string(i);
  fs::create_directories(tree / "arden/v1.0/a_big");
  write_file(tree / "arden/v1.0/a_big/firmware_info.dat", big + "}");
  TmuxDriver tmux(t.path.native(), 120, 40);
  auto vars = env(scenario());
  vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
  ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  tmux.send_keys({"Right", "Right", "Right", "Right", "End"});  // a_big sorts first: the Stage2 Info pane
  ASSERT_TRUE(tmux.wait_for("register_19999:19999")) << tmux.capture();
  const std::string shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_long_description_end.txt", shown);
  for (const char* seen : {"> 0: Arden, ZA2401-0001", "firmware name: s2_mono", "Firmware Directory", "> v1.0",
                           "> a_big", "Config Boot", "Config Stage2", "Clear Log", "╭LOG"})
    EXPECT_NE(shown.find(seen), std::string::npos) << seen << "\n" << shown;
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

// A stage-two block cut by a power loss (start mark cleared, name and end mark written) is told on
// the first screen of the next start, at the smallest size, without a key.
TEST_F(FwflashTmux, AnUnfinishedStageTwoWriteIsToldOnTheFirstScreen) {
  const fs::path s = scenario();
  {
    TmuxDriver tmux(t.path.native(), 120, 40);
    ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(s), kSource.native()));
    ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
    tmux.send_keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
  }
  {
    std::fstream boot(t / "store/pcie_dma0/boot.bin", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(boot);
    const char cut[12] = {0, 0, 0, 0, 's', '2', '_', 'c', 'o', 'l', 'o', 'r'};
    boot.write(cut, sizeof cut);
    boot.seekp(508);
    const char end_mark[4] = {0x55, 0x55, char(0xAA), char(0xAA)};
    boot.write(end_mark, sizeof end_mark);
    ASSERT_TRUE(boot);
  }
  TmuxDriver tmux(t.path.native(), 80, 24);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(s), kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("the last stage-two write did not finish: Config Stage2 again")) << tmux.capture();
  const std::string shown = tmux.capture();
  // The log window's end, as it follows it: the card it names, then the warning.
  const std::string log = log_text(shown);
  const auto card = log.rfind("card 0: Arden,");
  ASSERT_NE(card, std::string::npos) << shown;
  EXPECT_NE(log.find("ZA2401-0001: the last stage-two write did not finish: Config Stage2 again", card),
            std::string::npos)
      << shown;
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_unfinished_stage2.txt", shown);
}

// A held Enter during a slow job: the presses after the first do nothing, and the log says so once
// (no line per key pushes the job's own lines out); keys act again once the job has ended.
TEST_F(FwflashTmux, KeysDuringASlowJobDoNothingAndAreToldOnce) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(scenario(2000)), kSource.native()));  // a job of eight seconds
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  const auto boot_before = read_bytes(t / "store/pcie_dma0/boot.bin", 512);
  // Arden, v1.0: past the info panel, both menus and the stage-two panel and the log to Config Boot.
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Config boot for device 0")) << tmux.capture();
  for (int i = 0; i < 20; ++i) tmux.send_keys({"Enter"});
  tmux.send_keys({"Right", "Enter"});  // on to Config Stage2, and press it
  const std::string told = "keys and clicks do nothing until the programming job has ended";
  ASSERT_TRUE(tmux.wait_for_joined(told)) << tmux.capture();  // the keys came while the job ran
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!", 60s)) << tmux.capture();
  const std::string shown = tui_testing::joined_rows(tmux.capture());
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_keys_during_job.txt", tmux.capture());
  EXPECT_EQ(shown.find(told, shown.find(told) + 1), std::string::npos) << shown;
  for (const char* line : {"BURNING ALREADY IN PROGRESS", "Config stage2 for device"})
    EXPECT_EQ(shown.find(line), std::string::npos) << line << "\n" << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
  EXPECT_EQ(read_bytes(t / "store/pcie_dma0/boot.bin", 512), boot_before);
  // The job has ended: keys act again (the focus is still on Config Boot).
  tmux.send_keys({"Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("Current Stage2 Name is s2_color.")) << tmux.capture();
}

// Two programs on one card: while the first programs it, the second refuses at once, naming the
// card, and writes nothing; the first still writes its whole image.
TEST_F(FwflashTmux, ASecondProgramRefusesACardBeingProgrammed) {
  const fs::path s = scenario(2000);  // eight seconds: the second program's presses come while it runs
  TmuxDriver first(t.path.native(), 120, 40), second(t.path.native(), 120, 40);
  ASSERT_TRUE(first.start("exec " + kFwflash, env(s), kSource.native()));
  ASSERT_TRUE(second.start("exec " + kFwflash, env(s), kSource.native()));
  ASSERT_TRUE(first.wait_for("init done")) << first.capture();
  ASSERT_TRUE(second.wait_for("init done")) << second.capture();
  const auto boot_before = read_bytes(t / "store/pcie_dma0/boot.bin", 512);
  first.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(first.wait_for("writing static addr")) << first.capture();
  // Config Boot, then Config Stage2 of the same card in the second program.
  second.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(
      second.wait_for_joined("card 0: Arden, ZA2401-0001 is being programmed by another program; nothing "
                             "written"))
      << second.capture();
  second.send_keys({"Right", "Enter"});
  ASSERT_TRUE(first.wait_for_joined("* Success! Please poweroff and reboot!", 60s)) << first.capture();
  const std::string shown = log_text(second.capture());
  EXPECT_EQ(shown.find("Start Downloading"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Start program Stage2"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
  EXPECT_EQ(read_bytes(t / "store/pcie_dma0/boot.bin", 512), boot_before);
  // Once the first job has ended the card is free again.
  second.send_keys({"Enter"});
  ASSERT_TRUE(second.wait_for_joined("Current Stage2 Name is s2_color.")) << second.capture();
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
  const std::string shown = tmux.capture_with_history();
  EXPECT_NE(shown.find("* Success! Please poweroff and reboot!"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// A storm of SIGTERM and SIGHUP from the start of a slow Config Boot until the program has gone:
// the job is not cut; the program leaves its screen, says it waits, ends after the job with status
// 0, and the whole image is on the card.
TEST_F(FwflashTmux, ASignalStormDuringAJobEndsTheProgramOnlyAfterIt) {
  TmuxDriver tmux(t.path.native(), 200, 40);  // wide: the printed log lines stay whole
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(scenario(400)), kSource.native()));
  const int pid = config_boot_under_way(tmux);
  ASSERT_GT(pid, 0) << tmux.capture();
  int sent = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (runs(pid) && std::chrono::steady_clock::now() < until) {
    ::kill(pid, sent++ % 2 ? SIGHUP : SIGTERM);
    std::this_thread::sleep_for(1ms);  // the storm's pace: about a thousand a second
  }
  EXPECT_FALSE(runs(pid)) << "fwflash still runs after " << sent << " signals";
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
  // The lines printed after the screen was left may have scrolled its first ones off the top.
  const std::string shown = tmux.capture_with_history();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_signal_storm.txt", shown);
  EXPECT_GT(sent, 100);
  const auto waiting = shown.find("waiting for the programming job to finish..."),
             success = shown.find("* Success! Please poweroff and reboot!"), ended = shown.find("fwflash-exit=0");
  ASSERT_NE(waiting, std::string::npos) << shown;
  ASSERT_NE(success, std::string::npos) << shown;
  EXPECT_LT(waiting, success) << shown;
  EXPECT_LT(success, ended) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// Signals beyond INT/TERM/HUP whose default action would end the program, sent once in the middle
// of a slow Config Boot: the job is not cut, the program says it waits, ends after the job, and the
// terminal is the shell's again (primary screen, no mouse reports, echo on).
class FwflashJobSignal : public FwflashTmux, public testing::WithParamInterface<int> {};

TEST_P(FwflashJobSignal, DuringAJobWaitsForItAndRestoresTheTerminal) {
  TmuxDriver tmux(t.path.native(), 200, 40);  // wide: the printed log lines stay whole
  ASSERT_TRUE(
      tmux.start(kFwflash + "; echo fwflash-exit=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e -echo -e echo; sleep 600",
                 env(scenario(400)), kSource.native()));
  const int pid = config_boot_under_way(tmux);
  ASSERT_GT(pid, 0) << tmux.capture();
  ::kill(pid, GetParam());
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0", 60s)) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("echo")) << tmux.capture();
  const std::string shown = tmux.capture_with_history();
  const auto waiting = shown.find("waiting for the programming job to finish..."),
             success = shown.find("* Success! Please poweroff and reboot!");
  ASSERT_NE(waiting, std::string::npos) << shown;
  ASSERT_NE(success, std::string::npos) << shown;
  EXPECT_LT(waiting, success) << shown;
  EXPECT_EQ(shown.find("-echo"), std::string::npos) << shown;
  EXPECT_EQ(tmux.tmux({"display-message", "-p", "-t", "t", "#{alternate_on} #{mouse_any_flag}"}), "0 0\n");
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}
INSTANTIATE_TEST_SUITE_P(Signals, FwflashJobSignal, testing::Values(SIGUSR1, SIGPWR, SIGUSR2, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The terminal goes away whole (its tmux session killed, as when a terminal emulator is closed)
// during a slow Config Boot: the program ends once the job has written and verified the whole
// image, with status 0 (a shell that outlives the terminal records it).
TEST_F(FwflashTmux, ClosingTheTerminalMidJobEndsTheProgramAfterIt) {
  const fs::path status = t / "status";
  TmuxDriver tmux(t.path.native(), 120, 40);
  // The recording shell ignores the hang-up; fwflash starts with the default action for it.
  ASSERT_TRUE(tmux.start("trap '' HUP; env --default-signal=HUP " + kFwflash + "; echo $? > " + status.native(),
                         env(scenario(400)), kSource.native()));
  const int pid = config_boot_under_way(tmux);
  ASSERT_GT(pid, 0) << tmux.capture();
  tmux.tmux({"kill-session", "-t", "t"});
  EXPECT_EQ(wait_file_line(status), "0");
  EXPECT_FALSE(runs(pid));
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// A state folder that cannot hold the job's note (here: a path through a plain file): the job goes
// on, the log says once that a cut could not be named, and nothing about removing a note that was
// never written.
TEST_F(FwflashTmux, AStateFolderThatCannotHoldTheNoteIsToldOnce) {
  write_file(t / "plain", "a file, not a folder");
  std::vector<std::string> e = env(scenario());
  for (auto& v : e)
    if (v.rfind("FWFLASH_STATE_DIR=", 0) == 0) v = "FWFLASH_STATE_DIR=" + (t / "plain/state").native();
  TmuxDriver tmux(t.path.native(), 200, 50);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, e, kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  const std::string shown = tui_testing::joined_rows(tmux.capture());
  EXPECT_NE(shown.find("can't note the job"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("can't remove"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
}

// Config Boot killed half-way (SIGKILL: nothing can catch it) leaves part of the image; the next
// start names the card and the image on its first screen, at the smallest size, and once Config
// Boot has succeeded the start after names nothing.
TEST_F(FwflashTmux, AConfigBootCutByAKillIsNamedAtTheNextStart) {
  const fs::path s = scenario(400);
  const auto image = read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin");
  {
    TmuxDriver tmux(t.path.native(), 120, 40);
    ASSERT_TRUE(tmux.start("exec " + kFwflash, env(s), kSource.native()));
    ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
    const int pid = tmux.pane_pid();
    ASSERT_GT(pid, 0);
    tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
    ASSERT_TRUE(tmux.wait_for("writing static addr 0X00000000")) << tmux.capture();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_exit(pid));
  }
  ASSERT_NE(read_bytes(stored_firmware(0), 200000), image);  // cut: the job did not finish
  const std::string named =
      "card 0: Arden, ZA2401-0001: the last Config Boot (fixtures/firmware/arden/v1.0/_static/arden_tp1.bin, "
      "started ";
  const std::string advice = "did not finish: the firmware area holds an unfinished image; Config Boot again";
  {
    TmuxDriver tmux(t.path.native(), 80, 24);
    ASSERT_TRUE(tmux.start("exec " + kFwflash, env(s), kSource.native()));
    ASSERT_TRUE(tmux.wait_for_joined(advice)) << tmux.capture();
    const std::string shown = tmux.capture();
    write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_unfinished_boot_image.txt", shown);
    EXPECT_NE(tui_testing::joined_rows(shown).find(named), std::string::npos) << shown;
    tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
    ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
  }
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), image);
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start("exec " + kFwflash, env(s), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  EXPECT_EQ(tui_testing::joined_rows(tmux.capture()).find("did not finish"), std::string::npos) << tmux.capture();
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

// Below 80x24 the screen shows one line and no control: the keys that press Config Boot at 80x24
// (Right x6, Enter) reach nothing, and Ctrl-C still quits.  Ctrl-C waits for a job it finds, so an
// unchanged store after the exit proves that none was started.
TEST_F(FwflashTmux, KeysBelowTheMinimumSizeReachNoControl) {
  TmuxDriver tmux(t.path.native(), 80, 24);
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(scenario()), kSource.native()));
  ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
  const auto before = read_bytes(stored_firmware(0));
  tmux.resize(79, 24);
  ASSERT_TRUE(tmux.wait_for("enlarge the terminal to at least 80x24 (it is 79x24); Ctrl-C quits")) << tmux.capture();
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
  const std::string shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_79x24_keys.txt", shown);
  EXPECT_EQ(shown.find("waiting for the programming job"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0)), before);
}

// A shell with job control in the pane: the console is started from it as a user would.
class FwflashShell : public FwflashTmux {
 protected:
  bool start_shell(TmuxDriver& tmux, const fs::path& s) {
    if (!tmux.start("exec bash --norc --noprofile -i", env(s), kSource.native())) return false;
    if (!tmux.wait_for("bash")) return false;  // the prompt
    tmux.send_text("PS1='user$ '; " + kFwflash);
    tmux.send_keys({"Enter"});
    return tmux.wait_for_joined("init done");
  }
};

// Ctrl-Z gives the terminal back to the shell: what is typed next (ls, Enter) runs there and
// presses nothing, although the focus was on Config Boot; fg draws the whole screen again.
TEST_F(FwflashShell, CtrlZHandsTheTerminalToTheShellAndFgRedraws) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(start_shell(tmux, scenario())) << tmux.capture();
  const auto before = read_bytes(stored_firmware(0));
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right"});  // Config Boot has the focus
  tmux.send_keys({"C-z"});
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_gone("Firmware Manager")) << tmux.capture();
  tmux.send_text("echo typed-at-the-shell; ls");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("typed-at-the-shell")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("fixtures")) << tmux.capture();  // ls of the component's folder
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_ctrl_z_shell.txt", tmux.capture());
  tmux.send_text("fg");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Firmware Manager")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("Device List")) << tmux.capture();
  const std::string back = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_ctrl_z_fg.txt", back);
  EXPECT_EQ(back.find("typed-at-the-shell"), std::string::npos) << back;  // the shell's rows are gone
  EXPECT_EQ(back.find("Config boot for device"), std::string::npos) << back;
  tmux.send_keys({"C-c"});
  tmux.send_text("echo shell-$((6*7))");  // the shell answers once fwflash has ended
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("shell-42")) << tmux.capture();
  EXPECT_EQ(read_bytes(stored_firmware(0)), before);
}

// While a programming job runs Ctrl-Z is refused with a log line, and the job ends well. What the
// user types next for the shell (ls, Enter: "l" is a step right, onto Config Stage2) does nothing
// in the program, and the log says so once.
TEST_F(FwflashShell, CtrlZDuringAJobIsRefusedAndTheKeysAfterItDoNothing) {
  TmuxDriver tmux(t.path.native(), 200, 40);
  ASSERT_TRUE(start_shell(tmux, scenario(2000))) << tmux.capture();  // a job of eight seconds
  const auto boot_before = read_bytes(t / "store/pcie_dma0/boot.bin", 512);
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Config boot for device 0")) << tmux.capture();
  tmux.send_keys({"C-z"});
  ASSERT_TRUE(tmux.wait_for_joined("Ctrl-Z refused: a programming job is running")) << tmux.capture();
  tmux.send_text("ls");
  tmux.send_keys({"Enter"});
  const std::string told = "keys and clicks do nothing until the programming job has ended";
  ASSERT_TRUE(tmux.wait_for(told)) << tmux.capture();  // the keys came while the job ran
  ASSERT_TRUE(tmux.wait_for("* Success! Please poweroff and reboot!", 60s)) << tmux.capture();
  const std::string shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_ctrl_z_refused_then_keys.txt", shown);
  EXPECT_EQ(shown.find("Stopped"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(told, shown.find(told) + 1), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Config stage2 for device"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0), 200000), read_bytes(kFixtures / "arden/v1.0/_static/arden_tp1.bin"));
  EXPECT_EQ(read_bytes(t / "store/pcie_dma0/boot.bin", 512), boot_before);
}

// A paste of 20,000 characters with newlines while Config Boot has the focus presses nothing.
TEST_F(FwflashTmux, APasteWithNewlinesPressesNothing) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(scenario()), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  const auto before = read_bytes(stored_firmware(0));
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right"});  // Config Boot has the focus
  std::string text;
  while (text.size() < 20000) text += "line " + std::to_string(text.size()) + " \t of a pasted text\n";
  write_file(t / "paste.txt", text);
  tmux.tmux({"load-buffer", "-b", "p", (t / "paste.txt").native()});
  tmux.tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
  const std::string shown = tmux.capture();
  EXPECT_EQ(shown.find("waiting for the programming job"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0)), before);
}

// The same paste from a terminal that does not mark pastes (tmux paste-buffer without -p sends the
// bare text, line breaks as Enter): it presses nothing either; Enter typed after it still presses.
TEST_F(FwflashTmux, AnUnmarkedPastePressesNothingAndTypingStillWorks) {
  TmuxDriver tmux(t.path.native(), 120, 40);
  ASSERT_TRUE(tmux.start(kFwflash + "; echo fwflash-exit=$?; sleep 600", env(scenario()), kSource.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  const auto before = read_bytes(stored_firmware(0));
  tmux.send_keys({"Right", "Right", "Right", "Right", "Right", "Right"});  // Config Boot has the focus
  std::string text;
  while (text.size() < 20000) text += "line " + std::to_string(text.size()) + " of a pasted text\n";
  write_file(t / "paste.txt", text);
  tmux.tmux({"load-buffer", "-b", "p", (t / "paste.txt").native()});
  tmux.tmux({"paste-buffer", "-b", "p", "-t", "t"});
  // A pause, as a user makes: the quiet that ends the paste for the program (and the time in which
  // a pressed button would have shown its job).
  std::this_thread::sleep_for(1s);
  std::string shown = tmux.capture();
  // A pressed button would show its job's lines, or (pressed again) "BURNING ALREADY IN PROGRESS!".
  for (const char* line : {"Config boot for device", "BURNING ALREADY IN PROGRESS", "writing static addr"})
    EXPECT_EQ(tui_testing::joined_rows(shown).find(line), std::string::npos) << line << "\n" << shown;
  // Nor did the text move the focus ("l" is a step right) to press Clear Log.
  EXPECT_NE(shown.find("init done"), std::string::npos) << shown;
  EXPECT_EQ(read_bytes(stored_firmware(0)), before);
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_joined("Success! Please poweroff and reboot!")) << tmux.capture();
  shown = tmux.capture();
  write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_unmarked_paste_then_enter.txt", shown);
  EXPECT_EQ(tui_testing::joined_rows(shown).find("BURNING ALREADY IN PROGRESS"), std::string::npos) << shown;
  EXPECT_NE(read_bytes(stored_firmware(0)), before) << "the Enter typed after the paste programmed the card";
}

// One stage-two folder with a 200-character name: the list keeps every other name and the ">"
// marker in view, the long name is cut there with "…" and shown whole in Stage2 Info.
TEST_F(FwflashTmux, ALongStageTwoNameHidesNoOtherEntry) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  const std::string long_name = "s2_long_" + std::string(192, 'x');
  fs::create_directories(tree / "arden/v1.0" / long_name);
  fs::copy(tree / "arden/v1.0/s2_mono/firmware_info.dat", tree / "arden/v1.0" / long_name / "firmware_info.dat");
  TmuxDriver tmux(t.path.native(), 120, 40);
  auto vars = env(scenario());
  vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
  ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
  ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
  // Past the info panel and the boot list to the stage-two list; down to the long name.
  tmux.send_keys({"Right", "Right", "Right", "Down"});
  ASSERT_TRUE(tmux.wait_for("> s2_long_xxx")) << tmux.capture();
  const std::string shown = tmux.capture();
  const std::string top = top_rows(shown);
  for (const char* entry : {"s2_color", "s2_mono", "> s2_long_xxx", "…", "> v1.0", "v2.0", "Stage2 Info"})
    EXPECT_NE(top.find(entry), std::string::npos) << entry << "\n" << shown;
  EXPECT_EQ(wrapped_value(top, "folder:"), long_name) << shown;
  expect_golden("tmux_long_stage_two_name.txt", mask(top, R"(│/\S*\s*│)", "│TMP│"));
}

// Two boot entries whose long names differ only at their end: the Boot List cuts both alike, and
// Stage2 Info names the selected one whole, at the smallest size and a large one; Config Boot
// writes that one.
TEST_F(FwflashTmux, TheSelectedBootEntryIsNamedWholeBesideTheLists) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  const std::string prefix = "customer_release_build_2026_12_15_";
  for (const char* end : {"A", "B"}) {
    const fs::path entry = tree / "arden" / (prefix + end);
    fs::create_directories(entry / "s2_profile");
    write_file(entry / "_static/arden_tp1.bin", std::string(70000, *end));
  }
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(width);
    fs::remove_all(t / "store");
    TmuxDriver tmux(t.path.native(), width, height);
    auto vars = env(scenario());
    vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
    ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
    ASSERT_TRUE(tmux.wait_for("init done")) << tmux.capture();
    tmux.send_keys({"Right", "Right", "Down"});
    ASSERT_TRUE(tmux.wait_for("2026_12_15_B")) << tmux.capture();
    tmux.send_keys({"Right", "Right", "Right", "Right"});
    const std::string focused = "\x1b[1m\x1b[97m\x1b[100mConfig Boot";
    for (int i = 0; i < 200 && tmux.capture(true).find(focused) == std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(tmux.capture(true).find(focused), std::string::npos) << tmux.capture(true);
    const std::string top = top_rows(tmux.capture());
    EXPECT_NE(top.find("> customer_release…"), std::string::npos) << top;
    EXPECT_EQ(wrapped_value(top, "boot entry:"), prefix + "B") << top;
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
    EXPECT_EQ(read_bytes(stored_firmware(0), 70000),
              read_bytes(tree / "arden" / (prefix + "B") / "_static/arden_tp1.bin"));
  }
}

// Keys that come in one read (a slow link, a macro) act as the same keys typed one by one: at
// 80x24 a burst that selects a boot entry whose whole name does not fit beside the lists and
// presses Config Boot is refused, as typed keys are; at 80x50, where the name fits, the same burst
// programs that entry.
TEST_F(FwflashTmux, ABurstThatSelectsAndPressesActsAsTypedKeysDo) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  const std::string long_name = "w" + std::string(118, 'w');  // sorts after v2.0
  fs::copy(tree / "arden/v1.0", tree / "arden" / long_name, fs::copy_options::recursive);
  const std::string image = image_bytes(70000, 7);
  write_file(tree / "arden" / long_name / "_static/arden_tp1.bin", image);
  fs::remove(tree / "arden" / long_name / "_static/arden_tp1.bin.sha256");  // names the image copied
  // The boot list, down twice to the long entry, on past the stage-two panes and the log to
  // Config Boot, Enter: written at once, so the program reads them together.
  const std::string right = "\x1b[C", down = "\x1b[B";
  write_file(t / "burst", right + right + down + down + right + right + right + right + "\r");
  for (const auto& [height, programs] : {std::pair{24, false}, std::pair{50, true}}) {
    SCOPED_TRACE(height);
    fs::remove_all(t / "store");
    TmuxDriver tmux(t.path.native(), 80, height);
    auto vars = env(scenario());
    vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
    ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
    ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
    const auto before = read_bytes(stored_firmware(0), 70000);
    tmux.tmux({"load-buffer", "-b", "burst", (t / "burst").native()});
    tmux.tmux({"paste-buffer", "-b", "burst", "-t", "t"});
    if (!programs) {
      ASSERT_TRUE(
          tmux.wait_for_joined("Config Boot refused: the selected card, image or stage-two entry is not on screen"))
          << tmux.capture();
      write_file(fs::path(FWFLASH_ARTIFACTS) / "fwflash_80x24_burst_refused.txt", tmux.capture());
      EXPECT_EQ(read_bytes(stored_firmware(0), 70000), before);
    } else {
      ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
      EXPECT_EQ(read_bytes(stored_firmware(0), 70000), std::vector<std::uint8_t>(image.begin(), image.end()));
    }
  }
}

// Two images of the flat card and two stage-two folders whose long names differ only at their end:
// at 80x24 the lists cut each pair alike and the panel beside them cannot show the whole name, so
// Config Boot and Config Stage2 refuse; on a larger terminal the name shows whole and the one
// selected is written.
TEST_F(FwflashTmux, LookAlikeNamesAreRefusedWhereTheirEndIsNotShown) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  const std::string file = "customer_release_build_2026_12_15_" + std::string(120, 'x') + "_";
  const std::string folder = "s2_customer_profile_2026_12_15_with_a_long_common_part_";
  for (const char* end : {"A", "B"}) {
    write_file(tree / "cedar" / ("cedar_" + file + end + ".bin"), std::string(70000, *end));
    fs::create_directories(tree / "arden/v1.0" / (folder + end));
    fs::copy(tree / "arden/v1.0/s2_mono/firmware_info.dat", tree / "arden/v1.0" / (folder + end) / "firmware_info.dat");
  }
  struct press {
    const char* button;
    std::vector<std::string> keys;  // from the start to the button, pressed
  };
  // Cedar, its image list down to the B image, on past the log to Config Boot.
  const press boot{"Config Boot", {"Down", "Right", "Right", "Down", "Down", "Down", "Right", "Right", "Enter"}};
  // Arden, v1.0, its stage-two list down to the B folder, on past Stage2 Info and the log.
  const press stage2{"Config Stage2",
                     {"Right", "Right", "Right", "Down", "Down", "Right", "Right", "Right", "Right", "Enter"}};
  for (const auto& [width, height, written] : {std::tuple{80, 24, false}, std::tuple{200, 60, true}}) {
    SCOPED_TRACE(width);
    fs::remove_all(t / "store");
    for (const press& p : {boot, stage2}) {
      TmuxDriver tmux(t.path.native(), width, height);
      auto vars = env(scenario());
      vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
      ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
      ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
      tmux.send_keys(p.keys);
      if (!written) {
        ASSERT_TRUE(tmux.wait_for_joined(std::string(p.button) +
                                         " refused: the selected card, image or stage-two entry is not on screen"))
            << tmux.capture();
        write_file(fs::path(FWFLASH_ARTIFACTS) / ("fwflash_80x24_look_alike_" + std::string(p.button) + ".txt"),
                   tmux.capture());
      } else {
        // At this width the line is not wrapped.
        const bool boots = std::string(p.button) == "Config Boot";
        ASSERT_TRUE(tmux.wait_for(boots ? "* Success! Please poweroff and reboot!" : "* Need PowerOFF PC and Reboot."))
            << tmux.capture();
      }
    }
    if (written) {
      EXPECT_EQ(read_bytes(stored_firmware(1), 70000), std::vector<std::uint8_t>(70000, 'B'));
      const auto block = read_bytes(t / "store/pcie_dma0/boot.bin", 4 + folder.size() + 2);
      EXPECT_EQ(std::string(block.begin() + 4, block.end()), folder + "B" + std::string(1, '\0'));
    } else {
      EXPECT_NE(read_bytes(stored_firmware(1), 70000), std::vector<std::uint8_t>(70000, 'B'));
      const auto block = read_bytes(t / "store/pcie_dma0/boot.bin", 12);
      EXPECT_EQ(std::string(block.begin() + 4, block.end()), std::string("s2_mono\0", 8));  // as it was
    }
  }
}

// Images of the flat card whose names differ only by a zero-width space, or by é composed and
// decomposed: the Image List and the file name show the hidden character escaped and the two
// spellings of é apart, at the smallest size and a large one; Config Boot writes the one chosen.
TEST_F(FwflashTmux, ImagesThatLookAlikeAreShownApartAndTheChosenOneIsWritten) {
  const fs::path tree = t / "firmware";
  fs::copy(kFixtures, tree, fs::copy_options::recursive);
  // In the list's order (by bytes): 1.0, 1.1, 2.0, 2.0 with the space, é decomposed, é composed.
  const std::string zero_width = "2.0\xE2\x80\x8B.bin", decomposed = "cafe\xCC\x81.bin", composed = "caf\xC3\xA9.bin";
  write_file(tree / "cedar/cedar_2.0.bin", std::string(70000, 'A'));
  write_file(tree / "cedar" / ("cedar_" + zero_width), std::string(70000, 'Z'));
  write_file(tree / "cedar" / ("cedar_" + decomposed), std::string(70000, 'D'));
  write_file(tree / "cedar" / ("cedar_" + composed), std::string(70000, 'C'));
  struct pick {
    int downs;          // from the first image
    const char* entry;  // the selected row as shown
    const char* file;   // the file name row
    char written;
  };
  const pick picks[] = {{3, "> 2.0\\u{200B}.bin", "cedar_2.0\\u{200B}.bin", 'Z'},
                        {4, "> cafe\\u{301}.bin", "cedar_cafe\\u{301}.bin", 'D'},
                        {5, "> caf\\u{E9}.bin", "cedar_caf\\u{E9}.bin", 'C'}};
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    for (const pick& p : picks) {
      SCOPED_TRACE(std::to_string(width) + " " + p.entry);
      fs::remove_all(t / "store");
      TmuxDriver tmux(t.path.native(), width, height);
      auto vars = env(scenario());
      vars[1] = "FWFLASH_FIRMWARE_ROOT=" + tree.native();
      ASSERT_TRUE(tmux.start("exec " + kFwflash, vars, t.path.native()));
      ASSERT_TRUE(tmux.wait_for_joined("init done")) << tmux.capture();
      std::vector<std::string> keys = {"Down", "Right", "Right"};
      keys.insert(keys.end(), static_cast<std::size_t>(p.downs), "Down");
      tmux.send_keys(keys);
      ASSERT_TRUE(tmux.wait_for(p.entry)) << tmux.capture();
      tmux.send_keys({"Right", "Right"});
      const std::string focused = "\x1b[1m\x1b[97m\x1b[100mConfig Boot";
      for (int i = 0; i < 200 && tmux.capture(true).find(focused) == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
      ASSERT_NE(tmux.capture(true).find(focused), std::string::npos) << tmux.capture(true);
      const std::string top = top_rows(tmux.capture());
      // The chosen row and its file name read differently from their twins (at 80x24 the list shows
      // three rows; at 120x40 all, each look-alike with the hidden character or its é shown).
      EXPECT_NE(top.find(p.entry), std::string::npos) << top;
      if (height == 40) {
        for (const char* row : {"  2.0.bin", "2.0\\u{200B}.bin", "cafe\\u{301}.bin", "caf\\u{E9}.bin"})
          EXPECT_NE(top.find(row), std::string::npos) << row << "\n" << top;
      }
      EXPECT_EQ(top.find("\xE2\x80\x8B"), std::string::npos) << top;
      EXPECT_EQ(wrapped_value(top, "file name: "), p.file) << top;
      write_file(fs::path(FWFLASH_ARTIFACTS) / ("fwflash_" + std::to_string(width) + "x" + std::to_string(height) +
                                                "_look_alike_" + p.written + ".txt"),
                 top);
      tmux.send_keys({"Enter"});
      ASSERT_TRUE(tmux.wait_for_joined("* Success! Please poweroff and reboot!")) << tmux.capture();
      // The log names the file as the list does, the hidden character shown.
      if (p.written == 'Z' && height == 40) {
        EXPECT_NE(log_text(tmux.capture()).find(p.file), std::string::npos) << tmux.capture();
      }
      EXPECT_EQ(read_bytes(stored_firmware(1), 70000), std::vector<std::uint8_t>(70000, std::uint8_t(p.written)));
    }
  }
}

// Under an address-space limit (ulimit -v) too small to run, the program ends with status 1 and one
// line in words naming the limit, never with an abort and no words; with room enough it starts.
TEST_F(FwflashTmux, TooSmallAnAddressSpaceIsToldInWords) {
  int own_words = 0;
  for (const int kib : {30000, 20000, 12000, 1000000}) {
    SCOPED_TRACE(kib);
    TmuxDriver tmux(t.path.native(), 200, 30);
    ASSERT_TRUE(tmux.start("ulimit -v " + std::to_string(kib) + "; " + kFwflash + "; echo fwflash-exit=$?; sleep 600",
                           env(scenario()), kSource.native()));
    for (int i = 0; i < 400; ++i) {
      const std::string shown = tmux.capture();
      if (shown.find("fwflash-exit=") != std::string::npos || shown.find("init done") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    std::string shown = tmux.capture();
    if (shown.find("init done") != std::string::npos) {
      tmux.send_keys({"C-c"});
      ASSERT_TRUE(tmux.wait_for("fwflash-exit=0")) << tmux.capture();
      continue;
    }
    ASSERT_NE(shown.find("fwflash-exit=1"), std::string::npos) << shown;
    const std::string words =
        "fwflash: not enough memory to start a thread (Resource temporarily unavailable); the "
        "address space is limited to " +
        std::to_string(kib) + " KiB (ulimit -v): allow more";
    if (tui_testing::joined_rows(shown).find(words) != std::string::npos) ++own_words;
    write_file(fs::path(FWFLASH_ARTIFACTS) / ("fwflash_ulimit_v_" + std::to_string(kib) + ".txt"), shown);
  }
  EXPECT_GT(own_words, 0) << "no limit made the program say it lacked memory";
}

// In fine steps of the address-space limit across the program's start-up need, every end is in
// words: a start (ended by Ctrl-C with status 0) or status 1 with "not enough memory", never an
// abort with none, whichever thread met the shortage.
TEST_F(FwflashTmux, EveryStepOfAnAddressSpaceLimitEndsInWords) {
  int started = 0, refused = 0;
  for (int kib = 30000; kib <= 48000; kib += 500) {
    SCOPED_TRACE(kib);
    TmuxDriver tmux(t.path.native(), 200, 30);
    ASSERT_TRUE(tmux.start("ulimit -v " + std::to_string(kib) + "; " + kFwflash + "; echo fwflash-exit=$?; sleep 600",
                           env(scenario()), kSource.native()));
    std::string shown;
    for (int i = 0; i < 400; ++i) {
      shown = tmux.capture();
      if (shown.find("fwflash-exit=") != std::string::npos || shown.find("init done") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    if (shown.find("init done") != std::string::npos) {
      tmux.send_keys({"C-c"});
      ASSERT_TRUE(tmux.wait_for("fwflash-exit=")) << tmux.capture();
      shown = tmux.capture();
    }
    if (shown.find("fwflash-exit=0") != std::string::npos) {
      ++started;
      continue;
    }
    ASSERT_NE(shown.find("fwflash-exit=1"), std::string::npos) << shown;
    EXPECT_NE(tui_testing::joined_rows(shown).find("fwflash: not enough memory"), std::string::npos) << shown;
    ++refused;
  }
  // The steps span the need: some refused, some started.
  EXPECT_GT(started, 0);
  EXPECT_GT(refused, 0);
}

// A terminal the screen cannot draw on is refused with words, before anything is drawn or read.
TEST_F(FwflashTmux, TerminalsItCannotDrawOnAreRefusedWithWords) {
  struct terminal {
    const char* env;  // given to env(1) before the program
    const char* said;
  };
  for (const terminal& c :
       {terminal{"TERM=dumb", "fwflash: TERM=dumb cannot show a full screen"},
        terminal{"-u TERM", "fwflash: TERM is not set"},
        // The advice names the variable that decides: LC_ALL over LC_CTYPE over LANG.
        terminal{"LC_ALL=C LANG=C.UTF-8",
                 "fwflash: the locale's character set is ANSI_X3.4-1968, not UTF-8 (LC_ALL=C); "
                 "set LC_ALL to a UTF-8 locale"},
        terminal{"-u LC_ALL LC_CTYPE=C LANG=C.UTF-8", "(LC_CTYPE=C); set LC_CTYPE to a UTF-8 locale"},
        terminal{"-u LC_ALL -u LC_CTYPE LANG=C", "(LANG=C); set LANG to a UTF-8 locale"},
        terminal{"-u LC_ALL -u LC_CTYPE -u LANG", "(LANG is not set); set LANG to a UTF-8 locale"}}) {
    SCOPED_TRACE(c.env);
    TmuxDriver tmux(t.path.native(), 120, 20);
    ASSERT_TRUE(tmux.start(std::string("env ") + c.env + " " + kFwflash + "; echo fwflash-exit=$?; sleep 600",
                           env(scenario()), kSource.native()));
    ASSERT_TRUE(tmux.wait_for("fwflash-exit=1")) << tmux.capture();
    const std::string shown = tmux.capture();
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Firmware Manager"), std::string::npos) << shown;
  }
}
