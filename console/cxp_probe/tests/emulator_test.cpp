// The console's card functions on the emulated cards of emulator/scenarios/cxp_probe.json:
// identity, the power walk, discovery with the power off and on, counters, fan.
#include "card_programmer.hpp"
#include "dev_info.hpp"
#include "ui_components.hpp"

#include <busmaster/card_identity.hpp>
#include <console/user_sink.hpp>
#include <linkstack/log.hpp>

#include <ftxui/dom/node.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::list<std::string> drain_log() {
  ztlog::flush();
  std::list<std::string> lines;
  fetch_log_lines(lines);
  return lines;
}

bool has_line(const std::list<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

struct OnEmulator : ::testing::Test {
  void SetUp() override {
    init_logger();
    linkstack::set_logger(g_logger);
    drain_log();
  }
  dev_info& card(std::uint32_t i) {
    if (cards.empty()) cards.resize(3);
    if (!cards[i].dev) {
      EXPECT_TRUE(open_card(cards[i], i));
    }
    return cards[i];
  }
  // Reads the card until its power word is `word` (false after 5 s); the states seen go to `seen`.
  static bool wait_power(dev_info& d, std::uint32_t word, std::vector<std::uint32_t>* seen = nullptr) {
    for (int i = 0; i < 1000; ++i) {
      read_status(d);
      if (seen) seen->push_back(d.links[0].state);
      if (d.power_word == word) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  static void run_discovery(dev_info& d) {
    d.stage1 = d.stage2 = d.speed_auto = d.links_auto = true;
    start_discovery(d);
    ASSERT_TRUE(d.discovery_thread.joinable());
    join_discovery(d);
  }
  std::vector<dev_info> cards;
  ~OnEmulator() override {
    join_all_discoveries(cards);
    release_link_devices(cards);
  }
};

TEST_F(OnEmulator, IdentityOfTheThreeCards) {
  struct row {
    const char* fpga;
    const char* speed;
    int width;
    const char* payload;
    const char* serial;
  };
  const row rows[] = {{"3.5", "8.0", 4, "256", "ZA2401-0001"},
                      {"1.4.2", "8.0", 8, "512", "ZF2402-0002"},
                      {"1.2.3", "8.0", 8, "256", "ZC2403-0003"}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    dev_info& d = card(i);
    EXPECT_EQ(d.fpga_version, rows[i].fpga) << i;
    EXPECT_EQ(d.pcie_speed, rows[i].speed) << i;
    EXPECT_EQ(d.pcie_width, rows[i].width) << i;
    EXPECT_EQ(d.pcie_payload, rows[i].payload) << i;
    EXPECT_EQ(std::string(d.channel.serial, strnlen(d.channel.serial, 16)), rows[i].serial);
  }
  EXPECT_EQ(card(0).fpga_dfx, "7");
  EXPECT_EQ(card(0).build_date, "20261211");
  EXPECT_EQ(card(0).build_time, "123456");
  dev_info none;
  EXPECT_FALSE(open_card(none, 3));
}

TEST_F(OnEmulator, PowerWalk) {
  dev_info& d = card(0);
  read_status(d);
  EXPECT_EQ(d.power_word, 0xFFu);  // automatic, camera on all four links
  EXPECT_FLOAT_EQ(d.links[2].voltage_mv, 24000.0f);
  EXPECT_FLOAT_EQ(d.links[2].current_ma, 350.0f);
  EXPECT_EQ(read_power_mode(d), 0);
  set_power(d, 1);
  read_status(d);
  EXPECT_EQ(d.power_word, 0u);
  EXPECT_FLOAT_EQ(d.links[0].voltage_mv, 0.0f);
  EXPECT_EQ(read_power_mode(d), 1);
  set_power(d, 2);
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(wait_power(d, 0xFF, &seen));
  EXPECT_NE(seen.front(), 0u);                            // the walk starts at once
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));  // Sensing, PoInit, Power24V in order
  EXPECT_EQ(read_power_mode(d), 2);
  // The 386's camera has two links: automatic powers those two only.
  dev_info& small = card(2);
  set_power(small, 0);
  read_status(small);
  EXPECT_EQ(small.power_word, 0x0Fu);
  EXPECT_FLOAT_EQ(small.links[1].current_ma, 280.0f);
  EXPECT_FLOAT_EQ(small.links[2].voltage_mv, 0.0f);
}

TEST_F(OnEmulator, DiscoveryFollowsThePower) {
  dev_info& d = card(0);
  set_power(d, 1);
  run_discovery(d);
  EXPECT_TRUE(has_line(drain_log(), "CXP Discovery Failed, CXP ERROR_NO_DEVICE_FOUND"));
  set_power(d, 2);
  ASSERT_TRUE(wait_power(d, 0xFF));
  run_discovery(d);
  const auto lines = drain_log();
  EXPECT_TRUE(has_line(lines, "CXP Discovery Success"));
  read_status(d);
  EXPECT_EQ(d.link_status, 0xFu);  // all four links detected
}

TEST_F(OnEmulator, CountersGrowAndClear) {
  dev_info& d = card(0);
  run_discovery(d);  // control packets on the links
  std::this_thread::sleep_for(600ms);
  read_status(d);
  EXPECT_GT(d.counters[0].packets, 0u);
  EXPECT_GT(d.counters[1].crc_errors, 0u);
  EXPECT_GT(d.counters[1].size_errors, 0u);
  EXPECT_EQ(d.counters[0].crc_errors, 0u);
  EXPECT_EQ(d.counters[2].size_errors, 0u);
  const std::uint64_t crc = d.counters[1].crc_errors;
  std::this_thread::sleep_for(600ms);
  read_status(d);
  EXPECT_GT(d.counters[1].crc_errors, crc);  // running totals
  EXPECT_TRUE(clear_counters(d));
  EXPECT_EQ(d.counters[1].crc_errors, 0u);
  EXPECT_EQ(d.counters[0].packets, 0u);
  read_status(d);  // the next refresh shows what came after the clear
  EXPECT_LT(d.counters[1].crc_errors, crc);
  EXPECT_LT(d.counters[1].size_errors, 3u);
}

TEST_F(OnEmulator, FanModeAndDuty) {
  dev_info& d = card(0);
  read_status(d);
  EXPECT_TRUE(d.fan_auto);  // the scenario's fan runs automatically
  bool fan_auto = false;
  int duty = 0;
  read_fan_control(d, &fan_auto, &duty);
  EXPECT_TRUE(fan_auto);
  EXPECT_FALSE(set_fan(d, true, 10));  // already automatic: nothing sent
  EXPECT_TRUE(set_fan(d, false, 70));
  read_status(d);
  EXPECT_FALSE(d.fan_auto);
  EXPECT_EQ(d.fan_duty, 70);
  EXPECT_NEAR(d.fan_rps, 70.0f, 0.5f);
  EXPECT_TRUE(set_fan(d, true, 70));
  read_status(d);
  EXPECT_TRUE(d.fan_auto);
  const auto lines = drain_log();
  EXPECT_TRUE(has_line(lines, "set fan, auto: false, duty: 70"));
  EXPECT_TRUE(has_line(lines, "set fan, auto: true, duty: 70"));
}

TEST_F(OnEmulator, FanWithoutPeriodReadsZero) {
  dev_info& d = card(2);
  read_status(d);
  EXPECT_FALSE(d.fan_auto);
  EXPECT_EQ(d.fan_duty, 60);
  EXPECT_EQ(d.fan_rps, 0.0f);
}

// The whole screen walked with every key that moves the focus (Tab, Shift-Tab, the arrows and
// h/j/k/l at every stop), on the card whose fan runs under manual control: nothing is written to
// the card, and its fan keeps its duty.
TEST_F(OnEmulator, MovingWithTheKeysNeverWritesTheCard) {
  using ftxui::Event;
  ui_components ui;
  ASSERT_EQ(ui.devices.size(), 3u);
  ftxui::Screen screen(160, 50);
  auto draw = [&] { ftxui::Render(screen, ui.main_comp->Render()); };
  auto press = [&](const Event& e) { ui.main_comp->OnEvent(e); };
  draw();
  for (const Event& e : {Event::ArrowDown, Event::ArrowDown, Event::Return}) press(e);  // the 386
  ASSERT_EQ(ui.selected_card, 2);
  ASSERT_FALSE(ui.fan_auto);
  ASSERT_EQ(ui.fan_duty, 60u);
  drain_log();
  const std::vector<Event> around = {
      Event::ArrowRight,     Event::ArrowRight,     Event::ArrowLeft,      Event::ArrowDown,      Event::ArrowUp,
      Event::Character('l'), Event::Character('h'), Event::Character('j'), Event::Character('k'), Event::ArrowRight};
  for (const Event& step : {Event::Tab, Event::TabReverse}) {
    for (int stop = 0; stop < 40; ++stop) {
      press(step);
      for (const Event& e : around) press(e);
      draw();  // as the loop draws after a batch of keys
    }
  }
  for (int i = 0; i < 30; ++i) press(Event::ArrowRight);
  for (int i = 0; i < 30; ++i) press(Event::ArrowLeft);
  EXPECT_EQ(ui.fan_duty, 60u);
  EXPECT_FALSE(ui.fan_auto);
  dev_info& d = ui.devices[2];
  read_status(d);
  EXPECT_FALSE(d.fan_auto);
  EXPECT_EQ(d.fan_duty, 60);
  for (const auto& line : drain_log()) {
    EXPECT_EQ(line.find("set fan"), std::string::npos) << line;
    EXPECT_EQ(line.find("set power"), std::string::npos) << line;
  }
}

// While another program programs the card (it holds the card's writes alone, as fwflash and the
// flash console do), every control refuses in words naming the card and writes nothing; once that
// program is gone, the controls write again. The cards keep their areas in a store, so they are one
// card for every process on the scenario.
TEST_F(OnEmulator, ControlsAreRefusedWhileAnotherProgramProgramsTheCard) {
  char folder[] = "/tmp/cxp_probe_lock_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  {
    std::ifstream in(std::string(CXP_PROBE_SCENARIO_DIR) + "/cxp_probe.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.insert(text.find('{') + 1, "\"store\": \"" + dir + "/store\",");
    std::ofstream(dir + "/s.json") << text;
  }
  ::setenv("PCIE_DMA_EMULATION", (dir + "/s.json").c_str(), 1);
  ::setenv("ZT_CARD_LOCK_DIR", dir.c_str(), 1);
  dev_info& d = card(0);
  read_status(d);
  const std::uint32_t power = d.power_word;
  card_programmer programmer(d.index, d.channel.card_type, d.channel.serial, sizeof d.channel.serial);
  ASSERT_TRUE(programmer.holds);
  drain_log();
  EXPECT_FALSE(set_power(d, 1));
  EXPECT_TRUE(d.control_refused);
  EXPECT_FALSE(set_fan(d, false, 77));
  EXPECT_FALSE(clear_counters(d));
  start_discovery(d);
  EXPECT_FALSE(d.discovery_thread.joinable());
  const auto lines = drain_log();
  for (const char* not_done :
       {"link power not changed", "fan not changed", "counters not cleared", "discovery not started"})
    EXPECT_TRUE(
        has_line(lines, "card 0: Arden, ZA2401-0001 is being programmed by another program; " + std::string(not_done)))
        << not_done;
  read_status(d);
  EXPECT_EQ(d.power_word, power);
  programmer.end();
  EXPECT_TRUE(set_power(d, 1));
  EXPECT_FALSE(d.control_refused);
  read_status(d);
  EXPECT_EQ(d.power_word, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
