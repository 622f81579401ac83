// The status reader on a fake register bus: versions, the PCIe word, power, counters, fan.
#include "fake_card.hpp"

#include <console/user_sink.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>

namespace {

// Checks how raw register words become the values the console shows, and which requests the
// console sends back to the card. A test puts a card into the fake, opens it as card 0, sets
// registers or fan state, and calls the reader or a setter. It then compares the filled dev_info,
// or the writes and fan requests the fake recorded. The fake is declared before its guard, so the
// guard is built after it and destroyed before it. Tables that need a fresh card per row build a
// local fake and guard instead.
struct Status : ::testing::Test {
  void SetUp() override { init_logger(); }
  fake_card fake;
  use_fake guard{fake};
  dev_info d;
  void open(std::uint16_t type) {
    fake.cards.push_back({});
    fake.cards.back().type = type;
    ASSERT_TRUE(open_card(d, 0));
  }
};

// The card type picks the version format. Types 384 and 385 use decimal hundreds: 305 gives 305 /
// 100 = 3 and 305 % 100 = 5, so "3.5". Types 386 and 389 use packed fields: 0x01020003 splits into
// 0x01, 0x02 and 0x0003, while 305 fits in the low 16 bits and gives "0.0.305".
TEST_F(Status, FpgaVersionsByCardType) {
  struct row {
    std::uint16_t type;
    std::uint32_t reg;
    const char* shown;
  };
  for (const row& r : {row{384, 305, "3.5"}, row{384, 123, "1.23"}, row{385, 1200, "12.0"},
                       row{386, 0x01020003, "1.2.3"}, row{389, 305, "0.0.305"}}) {
    fake_card f;
    use_fake g(f);
    f.cards.push_back({});
    f.cards[0].type = r.type;
    // Build date and time are shown as hexadecimal digits, so 0x20261211 reads "20261211" and
    // 0xABC reads "ABC"; a decimal conversion would fail here.
    f.cards[0].regs = {{273, r.reg}, {274, 7}, {275, 0x20261211}, {276, 0xABC}};
    dev_info card;
    ASSERT_TRUE(open_card(card, 0));
    EXPECT_EQ(card.fpga_version, r.shown) << r.type << " " << r.reg;
    EXPECT_EQ(card.fpga_dfx, "7");
    EXPECT_EQ(card.build_date, "20261211");
    EXPECT_EQ(card.build_time, "ABC");
    EXPECT_EQ(card.cxp_version, "1.2.10");
    EXPECT_EQ(card.io_version, "1.2.0");
    EXPECT_EQ(card.driver_version, "1.2.3");
    EXPECT_EQ(card.links.size(), 4u);
  }
}

// Bit 15 selects the encoding. With it set, the width field is an exponent (3 gives 1 << 3 = 8, 0
// gives 1) and speed code 3 means 16.0. With it clear, the width is the lane count itself and
// speed code 3 is unknown, shown as "0". The payload is 128 << code from bit 7 up in both, so code
// 2 gives 512, and code 5 gives "0".
TEST_F(Status, PcieLinkWordInBothEncodings) {
  struct row {
    std::uint32_t word;
    const char* speed;
    int width;
    const char* payload;
  };
  for (const row& r :
       {row{0x8000 | (2 << 7) | (3 << 3) | 2, "8.0", 8, "512"}, row{(1 << 7) | (4 << 3) | 4, "8.0", 4, "256"},
        row{3, "0", 0, "128"}, row{0x8000 | (3 << 7) | 3, "16.0", 1, "1024"}, row{0x8000 | (5 << 7) | 5, "0", 1, "0"},
        row{(8 << 3) | 1, "2.5", 8, "128"}}) {
    std::string speed, payload;
    // Starts at a value no row expects, so the row with width 0 passes only if the decoder writes
    // it.
    std::int32_t width = -1;
    decode_pcie_link(r.word, speed, width, payload);
    EXPECT_EQ(speed, r.speed) << std::hex << r.word;
    EXPECT_EQ(width, r.width) << std::hex << r.word;
    EXPECT_EQ(payload, r.payload) << std::hex << r.word;
  }
}

TEST_F(Status, OpenFailsWithoutCard) {
  EXPECT_FALSE(open_card(d, 0));
  EXPECT_EQ(d.dev, nullptr);
}

TEST_F(Status, PowerVoltsAndCurrent) {
  open(384);
  // Register 800 packs two state bits per link, link 0 lowest: 0xE4 is 11 10 01 00, hence states 0
  // to 3 in order. Voltage counts are 1.25 mV each, so 0x4B00 = 19200 gives 24000 mV. Current is a
  // signed 16-bit value, so 0xFFFF is -1 mA and not 65535.
  fake.cards[0].regs = {{800, 0xE4}, {816, 0x4B00}, {832, 0xFFFF}, {817, 0}, {833, 350}};
  read_status(d);
  EXPECT_EQ(d.links[0].state, 0u);
  EXPECT_EQ(d.links[1].state, 1u);
  EXPECT_EQ(d.links[2].state, 2u);
  EXPECT_EQ(d.links[3].state, 3u);
  EXPECT_FLOAT_EQ(d.links[0].voltage_mv, 24000.0f);
  EXPECT_FLOAT_EQ(d.links[0].current_ma, -1.0f);
  EXPECT_FLOAT_EQ(d.links[1].current_ma, 350.0f);
  EXPECT_STREQ(link_state_name(0), "PowerOff");
  EXPECT_STREQ(link_state_name(3), "Power24V");
  EXPECT_STREQ(link_state_name(4), "Unknown");
}

TEST_F(Status, CountersAddUpAndClear) {
  open(384);
  // The two queued values answer successive reads, so the console has to keep the sum itself: 3 +
  // 4 = 7 and 100 + 20 = 120. Register 2722 answers 9 both times, and a sum would show 18.
  fake.cards[0].link_queued[{1, 50}] = {3, 4};
  fake.cards[0].link_queued[{2, 49}] = {100, 20};
  fake.cards[0].regs[2722] = 9;
  read_status(d);
  read_status(d);
  EXPECT_EQ(d.counters[1].crc_errors, 7u);
  EXPECT_EQ(d.counters[2].packets, 120u);
  EXPECT_EQ(d.counters[3].size_errors, 9u);  // replaced, not added
  // Each link is selected on 2721 before its size and idle counts are read.
  std::vector<std::uint32_t> selected;
  for (auto& [a, v] : fake.writes)
    if (a == 2721) selected.push_back(v);
  EXPECT_EQ(selected, (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  // Drops the link selections recorded so far, so the single write checked below can only come
  // from clear_counters.
  fake.writes.clear();
  EXPECT_TRUE(clear_counters(d));
  EXPECT_EQ(d.counters[1].crc_errors, 0u);
  EXPECT_EQ(d.counters[2].packets, 0u);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0], std::make_pair(2720u, 255u));
}

TEST_F(Status, StreamFieldsAndDescriptors) {
  open(384);
  fake.cards[0].regs = {{8224, 0x80000003},
                        {2800, 0xF},
                        {8225, 30},
                        {8226, 1000},
                        {8227, 2},
                        {10288, 10},
                        {10289, 9},
                        {8272, 307200},
                        {8273, 614400},
                        {8274, 0x20003},
                        {33, 0xFFE00000 | 0x123}};
  read_status(d);
  EXPECT_EQ(d.stream_status, 0x80000003u);
  EXPECT_EQ(d.link_status, 0xFu);
  EXPECT_EQ(d.frame_rate, 30u);
  EXPECT_EQ(d.frame_count, 1000u);
  EXPECT_EQ(d.lost_frames, 2u);
  EXPECT_EQ(d.trigger_sent, 10u);
  EXPECT_EQ(d.trigger_acked, 9u);
  EXPECT_EQ(d.frame_size, 307200u);
  EXPECT_EQ(d.buffer_used, 614400u);
  EXPECT_EQ(d.buffer_state, 0x20003u);
  EXPECT_EQ(d.free_descriptors, 0xFFEu);
}

TEST_F(Status, SetPowerWritesEveryLink) {
  open(384);
  // One byte carries two bits for each of the four links: 0xAA is 10 four times, 0xFF is 11 four
  // times. Modes other than 1 and 2, negative ones included, write 0 and so fall back to off.
  for (auto [mode, word] : {std::pair{1, 0xAAu}, {2, 0xFFu}, {0, 0u}, {7, 0u}, {-1, 0u}}) {
    fake.writes.clear();
    set_power(d, mode);
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], std::make_pair(768u, word)) << mode;
  }
  // Mixed words must also map to a mode: 0xFE has 10 for link 0 and 11 for the others and reads as
  // 1, while 0x01 reads as 0.
  for (auto [reg, mode] : {std::pair{0xAAu, 1}, {0xFFu, 2}, {0u, 0}, {0x1u, 0}, {0xFEu, 1}}) {
    fake.cards[0].regs[768] = reg;
    EXPECT_EQ(read_power_mode(d), mode) << reg;
  }
}

// The library answers the manual flag first: the console's fan_auto is its opposite.
TEST_F(Status, FanModeIsTheOppositeOfTheManualFlag) {
  open(384);
  fake.cards[0].manual = true;
  fake.cards[0].duty = 49;
  read_status(d);
  EXPECT_FALSE(d.fan_auto);
  // Both locals start at values that differ from the expected ones, so an output left unwritten
  // fails the test.
  bool fan_auto = true;
  int duty = 0;
  read_fan_control(d, &fan_auto, &duty);
  EXPECT_FALSE(fan_auto);
  EXPECT_EQ(duty, 49);
  fake.cards[0].manual = false;
  read_status(d);
  EXPECT_TRUE(d.fan_auto);
}

TEST_F(Status, FanWithoutPeriodShowsZero) {
  open(386);
  // An infinite speed from the library must be stored as 0, so that no "inf" reaches the screen.
  fake.cards[0].speed = std::numeric_limits<float>::infinity();
  read_status(d);
  EXPECT_EQ(d.fan_rps, 0.0f);
}

// A mode change is sent even at an equal duty. In manual mode a duty change is sent only when it
// exceeds 2 percent: from 50, 52 is held back and 53 goes out. With exact set, a difference of 1
// is enough. While the card stays automatic, the duty is ignored.
TEST_F(Status, SetFanSendsOnlyChanges) {
  struct row {
    bool card_manual;
    std::uint32_t card_duty;
    bool want_auto;
    int duty;
    const char* sent;  // null: nothing
    bool exact = false;
  };
  for (const row& r :
       {row{false, 40, true, 50, nullptr}, row{true, 49, false, 50, nullptr}, row{true, 50, false, 52, nullptr},
        row{true, 50, false, 53, "manual 53"}, row{true, 50, true, 50, "auto"}, row{false, 40, false, 40, "manual 40"},
        // The end of an adjustment sends any change, and still nothing when none.
        row{true, 98, false, 100, "manual 100", true}, row{true, 49, false, 50, "manual 50", true},
        row{true, 50, false, 50, nullptr, true}, row{false, 40, true, 50, nullptr, true}}) {
    fake_card f;
    use_fake g(f);
    f.cards.push_back({});
    f.cards[0].manual = r.card_manual;
    f.cards[0].duty = r.card_duty;
    dev_info card;
    ASSERT_TRUE(open_card(card, 0));
    read_status(card);
    // Empties the log of lines from opening and reading the card, so what is fetched after set_fan
    // belongs to that call alone.
    std::list<std::string> drained;
    ztlog::flush();
    fetch_log_lines(drained);
    const bool sent = set_fan(card, r.want_auto, r.duty, r.exact);
    ztlog::flush();
    std::list<std::string> lines;
    fetch_log_lines(lines);
    if (!r.sent) {
      EXPECT_FALSE(sent);
      // The streamed element is evaluated only when the check fails, so index 0 is not touched on
      // an empty list.
      EXPECT_TRUE(f.fan_requests.empty()) << f.fan_requests[0];
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      EXPECT_TRUE(sent);
      ASSERT_EQ(f.fan_requests.size(), 1u);
      EXPECT_EQ(f.fan_requests[0], r.sent);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines.front().find(std::string("set fan, auto: ") + (r.want_auto ? "true" : "false") +
                                   ", duty: " + std::to_string(r.duty)),
                std::string::npos)
          << lines.front();
    }
  }
}

// A held arrow key on an entered duty slider: every repeat asks for one more percent while the card
// still reads the old duty.  Writes come only when the asked duty leaves the dead band around the
// duty last sent: 2,000 repeats from 50 to 100 and back make a bounded number of writes.
TEST_F(Status, HeldSliderKeyWritesAreBoundedByWhatWasSent) {
  fake_card f;
  use_fake g(f);
  f.cards.push_back({});
  f.cards[0].manual = true;
  f.cards[0].duty = 50;
  dev_info card;
  ASSERT_TRUE(open_card(card, 0));
  read_status(card);
  int duty = 50, step = 1;
  for (int repeat = 0; repeat < 2000; ++repeat) {
    // Turns round at 100 and at 50, except on the first repeat, which starts at 50 and must go up.
    // 2,000 repeats make 20 round trips of 100 steps.
    if (duty == 100 || (duty == 50 && repeat > 0)) step = -step;
    duty += step;
    set_fan(card, false, duty);  // no status read between repeats: the read-back lags
  }
  // 2,000 one-percent steps: at most one write per 3 percent moved.
  EXPECT_LE(f.fan_requests.size(), std::size_t(2000 / 3 + 1));
  EXPECT_GE(f.fan_requests.size(), std::size_t(100));
  for (std::size_t i = 1; i < f.fan_requests.size(); ++i) {
    // Skips the seven characters of "manual " to reach the duty.
    const int before = std::stoi(f.fan_requests[i - 1].substr(7)), now = std::stoi(f.fan_requests[i].substr(7));
    EXPECT_GT(std::abs(now - before), 2) << f.fan_requests[i - 1] << " then " << f.fan_requests[i];
  }
  ztlog::flush();
  std::list<std::string> drained;
  fetch_log_lines(drained);
}

}  // namespace
