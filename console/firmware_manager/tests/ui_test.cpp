// The UI object: job slot, selection path, log panel and the screens at 120x40.
#include "ui_components.hpp"
#include "fwflash_test_util.hpp"

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <pthread.h>

using namespace fwtest;
using namespace std::chrono_literals;

namespace {

const fs::path kSource = FWFLASH_SOURCE_DIR;

// Cards of fwflash.json over the fixture tree, named by a path that does not change from run to run.
class Ui : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(kSource);
    ::setenv("FWFLASH_FIRMWARE_ROOT", "fixtures/firmware", 1);
  }
  void TearDown() override { fs::current_path(previous_); }
  // A copy of the scenario per test: a new machine, whatever earlier tests programmed.
  void use(const std::string& name) {
    fs::copy_file(std::string(EMU_SCENARIOS) + "/" + name, copies_ / name, fs::copy_options::overwrite_existing);
    use_scenario(copies_ / name);
  }
  fs::path previous_;
  temp_folder copies_;
};

std::string screen_text(ftxui::Component c, int width = 120, int height = 40) {
  ftxui::Screen screen(width, height);
  ftxui::Render(screen, c->Render());
  return screen.PlainText();
}

std::string element_text(const ftxui::Element& e) {
  ftxui::Screen screen(200, 1);
  ftxui::Render(screen, e);
  std::string row = screen.PlainRow(0);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

int& selection(ui_components& ui, std::size_t menu) { return *std::next(ui.selections.begin(), std::ptrdiff_t(menu)); }

std::string describe(const std::vector<std::any>& path) {
  std::string s;
  for (const auto& a : path) {
    if (const int* i = std::any_cast<int>(&a))
      s += std::to_string(*i) + " ";
    else
      s += std::any_cast<std::string>(a) + " ";
  }
  return s;
}

}  // namespace

TEST_F(Ui, SelectionPathPerCardAndLevel) {
  use("fwflash.json");
  ui_components ui;
  ASSERT_EQ(ui.devices.size(), 3u);
  // Menus in building order: cards; Arden's versions; v1.0's and v2.0's stage-two lists; Cedar's files.
  ASSERT_EQ(ui.entry_lists.size(), 5u);
  EXPECT_EQ(describe(ui.selection_path()), "0 v1.0 s2_color ");
  selection(ui, 2) = 1;
  EXPECT_EQ(describe(ui.selection_path()), "0 v1.0 s2_mono ");
  selection(ui, 1) = 1;
  EXPECT_EQ(describe(ui.selection_path()), "0 v2.0 s2_mono ");
  selection(ui, 0) = 1;
  EXPECT_EQ(describe(ui.selection_path()), "1 1.0.bin ");
  selection(ui, 4) = 1;
  EXPECT_EQ(describe(ui.selection_path()), "1 1.1.bin ");
  selection(ui, 0) = 2;
  EXPECT_EQ(describe(ui.selection_path()), "2 -1 ");
  selection(ui, 0) = 0;  // each card kept its own selections
  EXPECT_EQ(describe(ui.selection_path()), "0 v2.0 s2_mono ");
  selection(ui, 1) = 7;  // out of range ends the path at that level
  EXPECT_EQ(describe(ui.selection_path()), "0 ");
  selection(ui, 0) = 3;
  EXPECT_EQ(describe(ui.selection_path()), "");
}

TEST_F(Ui, NoCardButtonsDoNothing) {
  temp_folder t;
  write_file(t / "none.json", R"({"cards": []})");
  use_scenario(t / "none.json");
  ui_components ui;
  EXPECT_TRUE(ui.selection_path().empty());
  take_log();
  ui.config_boot();
  ui.config_stage2();
  EXPECT_FALSE(ui.job_exists());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"Config Boot: no card; nothing to program",
                                                  "Config Stage2: no card; nothing to program"}));
}

TEST_F(Ui, CardWithoutCatalogueAndEntryWithoutStageTwo) {
  use("fwflash.json");
  ui_components ui;
  selection(ui, 0) = 2;
  take_log();
  ui.config_boot();
  ui.config_stage2();
  EXPECT_FALSE(ui.job_exists());
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"Config Boot: no firmware found for card 2: Elmira, ZE2403-0003; nothing written",
                                      "Config Stage2: no firmware found for card 2: Elmira, ZE2403-0003; nothing "
                                      "written"}));
  selection(ui, 0) = 1;  // a flat card: Config Stage2 has nothing to write
  ui.config_stage2();
  EXPECT_FALSE(ui.job_exists());
  const auto flat = take_log();
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_NE(flat[0].find("of card 1: Cedar, ZC2402-0002 has no stage-two folder; nothing written"), std::string::npos)
      << flat[0];
}

// One slot for both actions: running, then finished but not joined, refuse; joined, a job starts.
TEST_F(Ui, JobSlot) {
  use("fwflash.json");
  ui_components ui;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ui.start_job([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  EXPECT_TRUE(ui.busy.load());
  take_log();
  ui.config_boot();
  ui.config_stage2();
  ui.start_job([] { ADD_FAILURE() << "a second job ran"; });
  EXPECT_EQ(take_log(), (std::vector<std::string>{"BURNING ALREADY IN PROGRESS!", "BURNING ALREADY IN PROGRESS!"}));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  while (ui.busy.load()) std::this_thread::sleep_for(1ms);
  ui.config_boot();  // finished, not joined yet
  EXPECT_TRUE(contains(take_log(), "BURNING ALREADY IN PROGRESS!"));
  ui.join_finished_job();
  EXPECT_FALSE(ui.job_exists());
  ui.config_stage2();
  EXPECT_TRUE(ui.job_exists());
  ui.join_job();
  EXPECT_TRUE(
      in_order(take_log(), {"Config stage2 for device 0: Arden, ZA2401-0001 with file: "
                            "fixtures/firmware/arden/v1.0/s2_color/arden_tp1.bin",
                            "Stage2 Name: s2_color", "Stage2 Prefix: arden_", "Current Stage2 Name is s2_color."}));
}

// The job's thread takes no asynchronous signal (a signal would cut a card request short); faults
// still reach it. While a job exists every key and click is dropped, and the log says so once.
TEST_F(Ui, TheJobTakesNoSignalAndInputWaitsForItsEnd) {
  use("fwflash.json");
  ui_components ui;
  sigset_t in_job;
  sigemptyset(&in_job);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ui.start_job([&] {
    pthread_sigmask(SIG_BLOCK, nullptr, &in_job);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  take_log();
  EXPECT_FALSE(ui.drops_input(ftxui::Event::Custom));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(ui.drops_input(ftxui::Event::Return));
  EXPECT_TRUE(ui.drops_input(ftxui::Event::Character('l')));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"keys and clicks do nothing until the programming job has ended"}));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ui.join_job();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE})
    EXPECT_TRUE(sigismember(&in_job, sig)) << sigabbrev_np(sig);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    EXPECT_FALSE(sigismember(&in_job, sig)) << sigabbrev_np(sig);
  EXPECT_FALSE(ui.drops_input(ftxui::Event::Return));
}

// A selection changed after the last frame (keys handed over together, before a frame could show
// them) is not programmed; once a frame has shown it, it is.
TEST_F(Ui, ASelectionChangedSinceTheLastFrameIsNotProgrammed) {
  use("fwflash.json");
  ui_components ui;
  for (int i = 0; i < 2; ++i) {  // to the boot list
    screen_text(ui.main_comp);
    ui.main_comp->OnEvent(ftxui::Event::ArrowRight);
  }
  screen_text(ui.main_comp);
  // Down to v2.0 and on to Config Boot with no frame between.
  for (const auto& e : {ftxui::Event::ArrowDown, ftxui::Event::ArrowRight, ftxui::Event::ArrowRight,
                        ftxui::Event::ArrowRight, ftxui::Event::ArrowRight})
    ui.main_comp->OnEvent(e);
  take_log();
  ui.main_comp->OnEvent(ftxui::Event::Return);
  EXPECT_FALSE(ui.job_exists());
  EXPECT_EQ(
      take_log(),
      (std::vector<std::string>{"Config Boot refused: the selected card, image or stage-two entry is not on screen"}));
  screen_text(ui.main_comp);
  ui.main_comp->OnEvent(ftxui::Event::Return);
  EXPECT_TRUE(ui.job_exists());
  ui.join_job();
  EXPECT_TRUE(contains(take_log(),
                       "Config boot for device 0: Arden, ZA2401-0001 with file: "
                       "fixtures/firmware/arden/v2.0/_static/arden_tp1.bin"));
}

TEST_F(Ui, LogTrimming) {
  use("fwflash.json");
  ui_components ui;
  struct trim_case {
    int shown, fresh;
    std::string first, last;
  };
  for (const auto& c : {trim_case{150, 80, "old 30", "new 79"}, trim_case{150, 250, "new 50", "new 249"},
                        trim_case{10, 5, "old 0", "new 4"}}) {
    take_log();  // whatever earlier steps logged
    ui.clear_log();
    for (int i = 0; i < c.shown; ++i) LOG_INFO(g_logger, "old {}", i);
    g_logger->flush();
    ui.refresh_log();
    ASSERT_EQ(ui.log_lines.size(), std::size_t(c.shown));
    for (int i = 0; i < c.fresh; ++i) LOG_INFO(g_logger, "new {}", i);
    g_logger->flush();
    ui.refresh_log();
    ASSERT_EQ(ui.log_lines.size(), std::size_t(std::min(200, c.shown + c.fresh)));
    const std::string first = element_text(ui.log_lines.front()), last = element_text(ui.log_lines.back());
    EXPECT_EQ(first.substr(first.size() - c.first.size()), c.first);
    EXPECT_EQ(last.substr(last.size() - c.last.size()), c.last);
  }
}

// The lines in the LOG window ("line N" of each), top to bottom.
std::vector<std::string> log_window_lines(const std::string& screen) {
  std::vector<std::string> shown;
  const std::regex line(R"(line (\d+)\b)");
  const std::size_t log = screen.find("LOG");
  for (std::sregex_iterator it(screen.begin() + std::ptrdiff_t(log), screen.end(), line), end; it != end; ++it)
    shown.push_back((*it)[0]);
  return shown;
}

// A log the user scrolled up keeps showing the same lines while new ones arrive and the oldest are
// dropped at the 200-line limit; one at its end follows the newest.
TEST_F(Ui, AScrolledUpLogKeepsItsLinesWhenTheOldestGo) {
  use("fwflash.json");
  ui_components ui;
  take_log();
  ui.clear_log();
  int next = 0;
  const auto log_lines = [&](int n) {
    for (int i = 0; i < n; ++i) LOG_INFO(g_logger, "line {}", next++);
    g_logger->flush();
    ui.refresh_log();
  };
  log_lines(200);
  screen_text(ui.main_comp);
  EXPECT_EQ(log_window_lines(screen_text(ui.main_comp)).back(), "line 199");
  for (int i = 0; i < 40; ++i) ui.log_comp->OnEvent(ftxui::Event::ArrowUp);
  const std::vector<std::string> read = log_window_lines(screen_text(ui.main_comp));
  ASSERT_FALSE(read.empty());
  EXPECT_NE(read.back(), "line 199");
  for (int round = 0; round < 5; ++round) {
    log_lines(7);  // 7 of the oldest go each time
    ASSERT_EQ(ui.log_lines.size(), 200u);
    EXPECT_EQ(log_window_lines(screen_text(ui.main_comp)), read) << "after round " << round;
  }
  EXPECT_TRUE(ui.log_comp->OnEvent(ftxui::Event::End));
  log_lines(30);
  EXPECT_EQ(log_window_lines(screen_text(ui.main_comp)).back(), "line " + std::to_string(next - 1));
}

TEST_F(Ui, InformationTableAndFileSize) {
  use("fwflash.json");
  temp_folder t;
  write_file(t / "cedar/cedar_big.bin", std::string(1048576, 'x'));
  ::setenv("FWFLASH_FIRMWARE_ROOT", t.path.c_str(), 1);
  ui_components ui;
  selection(ui, 0) = 1;  // Cedar: stage-two id 0
  const std::string s = screen_text(ui.main_comp);
  EXPECT_NE(s.find("stage2 id: unknown"), std::string::npos) << s;
  EXPECT_NE(s.find("firmware name: EMPTY!"), std::string::npos) << s;
  EXPECT_NE(s.find("file size: 1048576"), std::string::npos) << s;
  EXPECT_NE(s.find("stage1 ver: 1.2.3"), std::string::npos) << s;
}

// The four kinds of screen against golden text (ZT_UPDATE_GOLDENS=1 writes them anew).
TEST_F(Ui, Screens) {
  use("fwflash.json");
  {
    ui_components ui;
    expect_golden("stage_two.txt", screen_text(ui.main_comp));
    selection(ui, 0) = 1;
    expect_golden("flat.txt", screen_text(ui.main_comp));
    selection(ui, 0) = 2;
    expect_golden("empty_catalogue.txt", screen_text(ui.main_comp));
  }
  temp_folder t;
  write_file(t / "none.json", R"({"cards": []})");
  use_scenario(t / "none.json");
  ui_components none;
  expect_golden("no_card.txt", screen_text(none.main_comp));
}

// Stage-two descriptions that give no rows (missing, "{}", not an object, not JSON, empty, a folder,
// only booleans and reals): the program starts, and each entry shows an empty Stage2 Info table.
TEST_F(Ui, DescriptionsWithoutRowsShowEmptyTables) {
  use("fwflash.json");
  temp_folder t;
  const fs::path v = t / "firmware/arden/v1.0";
  fs::create_directories(v / "a_missing");
  write_file(v / "b_empty_object/firmware_info.dat", "{}");
  write_file(v / "c_array/firmware_info.dat", "[1,2]");
  write_file(v / "d_invalid/firmware_info.dat", "{\"name\": ");
  write_file(v / "e_empty_file/firmware_info.dat", "");
  fs::create_directories(v / "f_folder/firmware_info.dat");
  write_file(v / "g_flags/firmware_info.dat", R"({"ok": true, "gain": 1.5, "none": null, "list": [1]})");
  write_file(v / "h_good/firmware_info.dat", R"({"name": "h_good", "version": 3})");
  fs::current_path(t.path);  // the directory shown is the same relative path on every run
  ::setenv("FWFLASH_FIRMWARE_ROOT", "firmware", 1);
  ui_components ui;
  ASSERT_EQ(ui.devices.size(), 3u);
  const auto& stage2s = ui.devices[0].fw_map.at("v1.0").stage2s;
  ASSERT_EQ(stage2s.size(), 8u);
  int index = 0;
  for (const auto& [name, stage2] : stage2s) {
    SCOPED_TRACE(name);
    selection(ui, 2) = index++;
    const std::string s = screen_text(ui.main_comp);
    EXPECT_NE(s.find("> " + name), std::string::npos) << s;
    if (name == "h_good") {
      EXPECT_NE(s.find("   name:h_good"), std::string::npos) << s;
      EXPECT_NE(s.find("version:3"), std::string::npos) << s;
      continue;
    }
    EXPECT_TRUE(stage2.info.empty() || stage2.info.front().empty());
    EXPECT_EQ(s.find(":h_good"), std::string::npos) << s;
    if (name == "b_empty_object") expect_golden("empty_description.txt", s);
  }
}

// The buttons program only a selection the last frame showed whole: on a screen that draws it (from
// 80x24 up, where the panels give way instead of scrolling) they act; when the frame showed only the
// line asking for a larger terminal, Return on a button logs a refusal and starts nothing.
TEST_F(Ui, TheButtonsProgramOnlyASelectionTheLastFrameShowed) {
  use("fwflash.json");
  struct press_case {
    int width, height;
    int rights;  // from the card list to the button
    bool shown;
    const char* logged;
  };
  for (const press_case& c : {press_case{80, 24, 6, true,
                                         "Config boot for device 0: Arden, ZA2401-0001 with file: "
                                         "fixtures/firmware/arden/v1.0/_static/arden_tp1.bin"},
                              press_case{80, 24, 7, true,
                                         "Config stage2 for device 0: Arden, ZA2401-0001 with file: "
                                         "fixtures/firmware/arden/v1.0/s2_color/arden_tp1.bin"},
                              press_case{79, 24, 6, false,
                                         "Config Boot refused: the selected card, image or "
                                         "stage-two entry is not on screen"},
                              press_case{80, 23, 7, false,
                                         "Config Stage2 refused: the selected card, image or "
                                         "stage-two entry is not on screen"},
                              press_case{120, 40, 7, true,
                                         "Config stage2 for device 0: Arden, ZA2401-0001 with file: "
                                         "fixtures/firmware/arden/v1.0/s2_color/arden_tp1.bin"}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rights " + std::to_string(c.rights));
    ui_components ui;
    for (int i = 0; i < c.rights; ++i) {
      screen_text(ui.main_comp, c.width, c.height);
      ui.main_comp->OnEvent(ftxui::Event::ArrowRight);
    }
    screen_text(ui.main_comp, c.width, c.height);
    take_log();
    ui.main_comp->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(ui.job_exists(), c.shown);
    ui.join_job();
    EXPECT_TRUE(contains(take_log(), c.logged)) << c.logged;
  }
}
