// The discovery runner over a fake link library: the arguments it hands on, the outcome lines
// and their levels, a press while one runs, and two cards at once.
#include "fake_card.hpp"
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Flushes first, so that lines still waiting in the logger reach the sink before the fetch. The
// tests count what one call returns, so a line belongs to the last step only if the log was
// drained before it.
std::list<std::string> drain_log() {
  ztlog::flush();
  std::list<std::string> lines;
  fetch_log_lines(lines);
  return lines;
}

// Every test gets two fake cards and an empty log. A test starts discoveries through the console's
// own functions, the fake records what reaches the link library, and the outcome is read back from
// the log. SetUp drains lines left by earlier tests, which would otherwise upset the line counts.
struct Discovery : ::testing::Test {
  void SetUp() override {
    init_logger();
    drain_log();
    fake.cards.resize(2);
  }
  fake_card fake;
  // Declared after the fake, so it is destroyed first and the console lets go of the fake while it
  // still exists.
  use_fake guard{fake};

  // Waits until the card's discovery thread has ended.
  static void settle(dev_info& d) {
    // Gives up after 2000 waits of 5 ms, about 10 s, so a stuck discovery fails the assertion
    // below instead of hanging the run. That assertion leaves only this helper; the calling test
    // goes on.
    for (int i = 0; i < 2000 && discovery_busy(d); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(discovery_busy(d));
  }
};

TEST_F(Discovery, ScreenSettingsBecomeArguments) {
  struct row {
    std::uint32_t mask;
    bool stage1, stage2, speed_auto, links_auto;
    int speed;
    int serdes;
    std::uint32_t stages, rate, connections;
  };
  // Stage 1 counts 1 and stage 2 counts 2, so both give 3 and neither gives 0. The connection
  // count is the highest chosen link plus one, not the number of chosen links: 0b0011 gives 2,
  // 0b1000 gives 4, an empty mask 0.
  const row rows[] = {
      {0b0011, true, true, true, true, 0, 0, 3, 0x28, 2},
      {0b0100, true, false, false, false, 3, 5, 1, 0x40, 3},  // link 2 alone: 3 connections
      {0, false, true, true, false, 6, 20, 2, 0x58, 0},
      {0, false, false, false, true, 9, 1, 0, 0x58, 0},
      {0b1000, true, true, false, false, 4, 0, 3, 0x48, 4},
  };
  dev_info d;
  ASSERT_TRUE(open_card(d, 0));
  for (const row& r : rows) {
    // Set again for each row, because starting a discovery leaves the mask at 0, as checked at the
    // end of the loop.
    d.link_mask = r.mask;
    d.stage1 = r.stage1;
    d.stage2 = r.stage2;
    d.speed_auto = r.speed_auto;
    d.links_auto = r.links_auto;
    d.speed_index = r.speed;
    d.serdes_lock_ms = r.serdes;
    start_discovery(d);
    settle(d);
    ASSERT_FALSE(fake.sent.empty());
    const _cxp_discovery_argv& a = fake.sent.back();
    EXPECT_EQ(a.init_stage, r.stages);
    EXPECT_EQ(a.bit_rate, r.rate);
    EXPECT_EQ(a.connection_num, r.connections) << r.mask;
    EXPECT_EQ(a.use_default_bit_rate, r.speed_auto ? 1 : 0);
    EXPECT_EQ(a.use_default_connections, r.links_auto ? 1 : 0);
    EXPECT_EQ(a.gth_reset_delay_ms, std::uint32_t(r.serdes));
    // 4096 comes from the fake's defaults, so this fails if the arguments are built from scratch
    // instead of from what get_argv returned.
    EXPECT_EQ(a.stream_packet_size_max, 4096u);  // the device's default stays
    EXPECT_EQ(d.link_mask, 0u);
  }
  EXPECT_EQ(fake.devices.size(), 1u);  // the link device is made once
}

TEST_F(Discovery, OutcomeLinesAndLevels) {
  struct row {
    int result;
    const char* text;
    const char* level;
  };
  // -10 is the one failure logged as a warning. -11 and 5 lie just outside the named codes and on
  // the positive side, and must show their number.
  const row rows[] = {
      {0, "CXP Discovery Success", "LOG_INFO"},
      {-1, "CXP Discovery Failed, CXP ERROR_ONE_DEVICE_ONLY", "LOG_ERROR"},
      {-2, "CXP Discovery Failed, CXP ERROR_NO_DEVICE_FOUND", "LOG_ERROR"},
      {-3, "CXP Discovery Failed, CXP ERROR_WR_REMOTE_DEVICE", "LOG_ERROR"},
      {-4, "CXP Discovery Failed, CXP ERROR_VERSION_COMPATIBLE", "LOG_ERROR"},
      {-5, "CXP Discovery Failed, CXP ERROR_SETTING_PARAMETER", "LOG_ERROR"},
      {-6, "CXP Discovery Failed, CXP ERROR_DISCOVERY_NEGOTIATE", "LOG_ERROR"},
      {-7, "CXP Discovery Failed, CXP ERROR_OVER_MAX_CTRL_SIZE", "LOG_ERROR"},
      {-8, "CXP Discovery Failed, CXP ERROR_MULTI_DEVICE_FOUND", "LOG_ERROR"},
      {-9, "CXP Discovery Failed, CXP ERROR_RT_DEV_CONFLICT", "LOG_ERROR"},
      {-10, "CXP Discovery Failed, CXP WARNING_CXP_DOWNGRADE", "LOG_WARNING"},
      {-11, "CXP Discovery Failed, Unkown Error -11!", "LOG_ERROR"},
      {5, "CXP Discovery Failed, Unkown Error 5!", "LOG_ERROR"},
  };
  dev_info d;
  ASSERT_TRUE(open_card(d, 0));
  for (const row& r : rows) {
    fake.result = r.result;
    start_discovery(d);
    settle(d);
    const auto lines = drain_log();
    // Exactly one line per discovery; draining in each round keeps the previous row's line out of
    // this count.
    ASSERT_EQ(lines.size(), 1u) << r.result;
    const std::string& line = lines.front();
    EXPECT_TRUE(line.size() >= std::strlen(r.text) && line.ends_with(r.text)) << line;
    // The trailing space makes the level match as a whole word, apart from the message checked
    // above.
    EXPECT_NE(line.find(std::string(r.level) + " "), std::string::npos) << line;
  }
}

TEST_F(Discovery, PressWhileRunningIsIgnored) {
  // Set before any discovery thread exists, so the first discovery is sure to block inside the
  // fake.
  fake.hold = true;
  ui_components ui;
  ASSERT_EQ(ui.devices.size(), 2u);
  request_discovery(ui);
  // Waits until the thread is inside discover, so the second press surely meets a running
  // discovery. The lock is dropped before each sleep, since the thread needs it to count itself.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(fake.mu);
      if (fake.discoveries == 1) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  request_discovery(ui);  // still running: nothing
  EXPECT_TRUE(discovery_busy(ui.devices[0]));
  fake.release();
  settle(ui.devices[0]);
  {
    std::lock_guard lock(fake.mu);
    EXPECT_EQ(fake.discoveries, 1);
    EXPECT_EQ(fake.sent.size(), 1u);
  }
  // One line for two presses: the ignored press logs nothing either.
  EXPECT_EQ(drain_log().size(), 1u);
  request_discovery(ui);  // after the outcome line, a new one starts
  settle(ui.devices[0]);
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(fake.discoveries, 2);
}

TEST_F(Discovery, TwoCardsAtOnce) {
  fake.hold = true;
  std::vector<dev_info> cards(2);
  ASSERT_TRUE(open_card(cards[0], 0));
  ASSERT_TRUE(open_card(cards[1], 1));
  start_discovery(cards[0]);
  start_discovery(cards[1]);
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(fake.mu);
      // Both can be counted while held only if the cards run on separate threads; were they run in
      // turn, the count would stay at 1.
      if (fake.discoveries == 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(discovery_busy(cards[0]));
  EXPECT_TRUE(discovery_busy(cards[1]));
  fake.release();
  // Joins rather than polls, so the threads are gone before the link devices they use are released
  // below.
  join_all_discoveries(cards);
  EXPECT_FALSE(cards[0].discovery_thread.joinable());
  EXPECT_FALSE(cards[1].discovery_thread.joinable());
  EXPECT_EQ(drain_log().size(), 2u);
  EXPECT_EQ(fake.devices.size(), 2u);
  release_link_devices(cards);
  EXPECT_TRUE(fake.devices.empty());
  EXPECT_EQ(cards[0].cxp, nullptr);
}

TEST_F(Discovery, NoCardNoDiscovery) {
  // Must come before ui_components is built, which opens the cards it finds.
  fake.cards.clear();
  ui_components ui;
  EXPECT_TRUE(ui.devices.empty());
  request_discovery(ui);
  ui.refresh();
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(fake.discoveries, 0);
}

}  // namespace
