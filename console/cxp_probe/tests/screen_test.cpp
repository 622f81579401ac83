// The console's panels drawn at 160x50 on a fake card: headers by card type, row colours from
// the cells, the PCIe and card list texts, the empty screen without a card, and log trimming.
#include "fake_card.hpp"
#include "card_programmer.hpp"
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <list>

using namespace ftxui;

namespace {

Screen draw(const Element& e, int w = 160, int h = 50) {
  Screen s = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
  Render(s, e);
  return s;
}

// Row y of the screen whose text holds `needle`; -1 when none.
int row_of(const Screen& s, const std::string& needle) {
  for (int y = 0; y < s.dimy(); ++y)
    if (s.PlainRow(y).find(needle) != std::string::npos) return y;
  return -1;
}

// Foreground colour of the first cell of `needle`'s row whose glyph is `glyph`.
Color colour_of(const Screen& s, int y, const std::string& glyph) {
  for (int x = 0; x < s.dimx(); ++x)
    if (s.PixelAt(x, y).character == glyph) return s.PixelAt(x, y).foreground_color;
  ADD_FAILURE() << "no " << glyph << " on row " << y;
  return Color::Default;
}

struct Screens : ::testing::Test {
  void SetUp() override {
    init_logger();
    fake.cards.push_back({});
  }
  fake_card fake;
  use_fake guard{fake};
};

TEST_F(Screens, LinkHeadersByCardType) {
  for (auto [type, third, fourth] :
       {std::tuple{389, "FEC corrected", "FEC uncorrected"}, std::tuple{388, "FEC corrected", "FEC uncorrected"},
        std::tuple{386, "size err", "idle err"}, std::tuple{384, "size err", "idle err"}}) {
    fake.cards[0].type = static_cast<std::uint16_t>(type);
    ui_components ui;
    const std::string shown = draw(ui.draw_link_status()).PlainText();
    EXPECT_NE(shown.find(third), std::string::npos) << type << "\n" << shown;
    EXPECT_NE(shown.find(fourth), std::string::npos) << type;
    EXPECT_NE(shown.find("rcved pkt"), std::string::npos);
  }
}

TEST_F(Screens, LinkRowColoursFollowCrcAndFec) {
  fake.cards[0].type = 386;
  ui_components ui;
  auto& c = ui.devices[0].counters;
  c[0].size_errors = 5;     // size errors alone: green
  c[1].fec_corrected = 11;  // hidden on this card type, still red
  c[2].crc_errors = 22;
  c[3].idle_errors = 33;
  c[3].packets = 44;
  const Screen s = draw(ui.draw_link_status());
  const int rows[4] = {row_of(s, " 0│"), row_of(s, " 1│"), row_of(s, " 2│"), row_of(s, " 3│")};
  for (int y : rows) ASSERT_GE(y, 0) << s.PlainText();
  EXPECT_EQ(colour_of(s, rows[0], "5"), Color::Green);
  EXPECT_EQ(colour_of(s, rows[1], "1"), Color::Red) << s.PlainText();
  EXPECT_EQ(colour_of(s, rows[2], "2"), Color::Red);
  EXPECT_EQ(colour_of(s, rows[3], "4"), Color::Green);
  EXPECT_EQ(colour_of(s, row_of(s, "ID"), "I"), Color::Default);
  // Every other link row on dark grey.
  EXPECT_NE(s.PixelAt(5, rows[0]).background_color, Color::Palette256(236));
  EXPECT_EQ(s.PixelAt(5, rows[1]).background_color, Color::Palette256(236));
  EXPECT_NE(s.PixelAt(5, rows[2]).background_color, Color::Palette256(236));
  EXPECT_EQ(s.PixelAt(5, rows[3]).background_color, Color::Palette256(236));
}

TEST_F(Screens, TriggerRowsRedWhenCountsDiffer) {
  ui_components ui;
  for (auto [sent, acked, want] :
       {std::tuple{10u, 9u, Color::Red}, std::tuple{0u, 0u, Color::Green}, std::tuple{7u, 7u, Color::Green}}) {
    ui.devices[0].trigger_sent = sent;
    ui.devices[0].trigger_acked = acked;
    const Screen s = draw(ui.draw_stream_status());
    const int y5 = row_of(s, "trigger 发送数"), y6 = row_of(s, "trigger 响应数");
    ASSERT_GE(y5, 0);
    ASSERT_GE(y6, 0);
    EXPECT_EQ(colour_of(s, y5, "t"), want) << sent << "/" << acked;
    EXPECT_EQ(colour_of(s, y6, std::to_string(acked).substr(0, 1)), want);
    EXPECT_EQ(colour_of(s, row_of(s, "总帧数"), "总"), Color::Default);
  }
}

TEST_F(Screens, CardInfoAndListTexts) {
  fake.cards[0].name = "X";
  fake.cards[0].serial = "0123456789ABCDEF";  // fills its field without a NUL
  fake.cards[0].regs[16] = (1 << 7) | (4 << 3) | 4;
  ui_components ui;
  const std::string info = draw(ui.draw_card_info()).PlainText();
  EXPECT_NE(info.find("x4, 8.0Gb/s"), std::string::npos) << info;
  EXPECT_NE(info.find("256 字节"), std::string::npos);
  EXPECT_NE(info.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(info.find("0123456789ABCDEF1"), std::string::npos);
  ASSERT_EQ(ui.card_entries.size(), 1u);
  EXPECT_EQ(ui.card_entries[0], "0: X");
  const std::string whole = draw(ui.draw_screen()).PlainText();
  EXPECT_NE(whole.find("0: X"), std::string::npos) << whole;
  for (const char* title : {"采集卡清单", "采集卡信息", "电源状态", "电源控制", "自检控制", "风扇控制", "STREAM 状态",
                            "链接状态", "协商控制", "杂项", "日志", "清除误码", "开始协商", "Serdes Lock 时间：   0ms",
                            "重连间隔：  10ms", "重试次数：   3次"})
    EXPECT_NE(whole.find(title), std::string::npos) << title;
}

TEST_F(Screens, FanAndPowerLines) {
  ui_components ui;
  dev_info& d = ui.devices[0];
  d.chip_temp = 45.25f;
  d.fan_duty = 60;
  d.fan_rps = 0;
  d.links[1] = {3, 24000, 350};
  const std::string fan = draw(ui.draw_fan_status()).PlainText();
  EXPECT_NE(fan.find("芯片温度:45.2℃    风扇功率: 60%    风扇速度:  0rps"), std::string::npos) << fan;
  const std::string power = draw(ui.draw_power_status()).PlainText();
  EXPECT_NE(power.find("Link 1: Power24V  24.000V  0.350A"), std::string::npos) << power;
  EXPECT_NE(power.find("Link 0: PowerOff  0.000V  0.000A"), std::string::npos) << power;
}

// No card: every window is drawn with empty panels, and the log says why (the refresh runs without
// a selected card too).
TEST_F(Screens, NoCardEmptyPanels) {
  fake.cards.clear();
  std::list<std::string> earlier;
  fetch_log_lines(earlier);
  ::unsetenv("PCIE_DMA_EMULATION");
  ui_components ui;
  g_logger->flush();
  ui.refresh();
  const Screen s = draw(ui.draw_screen());
  const std::string whole = s.PlainText();
  EXPECT_NE(whole.find("LOG_WARNING root no card found (no /dev/pcie_dma0)"), std::string::npos) << whole;
  EXPECT_NE(whole.find("Ctrl-C 退出"), std::string::npos);
  EXPECT_NE(whole.find("采集卡信息"), std::string::npos);
  EXPECT_EQ(whole.find("序 列 号"), std::string::npos);
  EXPECT_EQ(whole.find("rcved pkt"), std::string::npos);
  EXPECT_EQ(whole.find("stream 状态"), std::string::npos);
  EXPECT_EQ(whole.find("Link 0"), std::string::npos);
}

// Space held on the fan's 自动 box toggles it on every repeat; the card gets one request, for the
// value the box settles on, and none when it settles where it was. A change not yet written when
// another card is chosen goes to the card it was made on.
TEST_F(Screens, TheFanBoxWritesOnlyTheValueItSettlesOn) {
  fake.cards.push_back({});
  ui_components ui;
  // A key repeat every 30 ms; the refresh ticks come between the repeats.
  auto now = std::chrono::steady_clock::time_point{};
  ui.clock = [&now] { return now; };
  ASSERT_TRUE(ui.fan_auto);
  auto frame = [&] { draw(ui.main_comp->Render()); };
  frame();
  for (int i = 0; i < 5; ++i) ui.main_comp->OnEvent(Event::Tab);  // past the panes and boxes to 自动
  const auto held = [&](int presses) {
    for (int i = 0; i < presses; ++i) {
      ui.main_comp->OnEvent(Event::Character(' '));
      if (i % 30 == 0) frame();
      now += std::chrono::milliseconds(30);
      ui.settle_fan_box();
    }
  };
  const auto released = [&] {
    now += ui_components::kFanBoxSettle;
    ui.settle_fan_box();
  };
  held(1999);
  EXPECT_TRUE(fake.fan_requests.empty());
  released();
  EXPECT_EQ(fake.fan_requests, (std::vector<std::string>{"manual 50"}));
  held(2000);  // an even count: back where it was
  released();
  EXPECT_EQ(fake.fan_requests.size(), 1u);
  // Toggled, then the second card chosen at once: the first card gets the change.
  held(1);
  for (int i = 0; i < 5; ++i) ui.main_comp->OnEvent(Event::TabReverse);  // back to the card list
  frame();
  ui.main_comp->OnEvent(Event::ArrowDown);
  ui.main_comp->OnEvent(Event::Character(' '));
  ASSERT_EQ(ui.selected_card, 1);
  EXPECT_EQ(fake.fan_requests, (std::vector<std::string>{"manual 50", "auto"}));
  EXPECT_FALSE(fake.cards[0].manual);
  EXPECT_FALSE(fake.cards[1].manual);
}

std::vector<Element> shown_lines(int n) {
  std::vector<Element> v;
  for (int i = 0; i < n; ++i) v.push_back(text("old " + std::to_string(i)));
  return v;
}

std::string first_line(const std::vector<Element>& lines) { return draw(lines.front(), 20, 1).PlainRow(0); }

TEST(LogLines, KeepsTheNewest200) {
  {
    auto shown = shown_lines(150);
    std::list<std::string> fetched;
    for (int i = 0; i < 100; ++i) fetched.push_back("new " + std::to_string(i));
    log_repeats().append(shown, fetched, kMaxLogLines);
    ASSERT_EQ(shown.size(), 200u);
    EXPECT_EQ(first_line(shown).substr(0, 6), "old 50");
    EXPECT_EQ(draw(shown.back(), 20, 1).PlainRow(0).substr(0, 6), "new 99");
  }
  {
    auto shown = shown_lines(150);
    std::list<std::string> fetched;
    for (int i = 0; i < 260; ++i) fetched.push_back("new " + std::to_string(i));
    log_repeats().append(shown, fetched, kMaxLogLines);
    ASSERT_EQ(shown.size(), 200u);
    EXPECT_EQ(first_line(shown).substr(0, 6), "new 60");
    EXPECT_EQ(draw(shown.back(), 20, 1).PlainRow(0).substr(0, 7), "new 259");
  }
  {
    auto shown = shown_lines(3);
    std::list<std::string> fetched = {"a", "b"};
    log_repeats().append(shown, fetched, kMaxLogLines);
    EXPECT_EQ(shown.size(), 5u);
  }
}

// A change of the 自动 box that the card refuses (another program holds the card for a burn) is
// not shown as made: the box goes back to what the card holds. Once the card is free the same
// change is written.
TEST_F(Screens, ARefusedFanBoxShowsWhatTheCardHolds) {
  ui_components ui;
  auto now = std::chrono::steady_clock::time_point{};
  ui.clock = [&now] { return now; };
  dev_info& d = ui.devices.at(0);
  card_programmer programmer(d.index, d.channel.card_type, d.channel.serial, sizeof d.channel.serial);
  ASSERT_TRUE(programmer.holds);
  draw(ui.main_comp->Render());
  for (int i = 0; i < 5; ++i) ui.main_comp->OnEvent(Event::Tab);  // past the panes and boxes to 自动
  ASSERT_TRUE(ui.fan_auto);
  ui.main_comp->OnEvent(Event::Character(' '));
  EXPECT_FALSE(ui.fan_auto);  // as the user left it, until it settles
  now += ui_components::kFanBoxSettle;
  EXPECT_FALSE(ui.settle_fan_box());
  EXPECT_TRUE(ui.fan_auto) << "the box shows a change the card refused";
  const std::uint32_t card_duty = ui.fan_duty;  // the slider, too, shows the card's duty
  EXPECT_TRUE(fake.fan_requests.empty());
  programmer.end();
  ui.main_comp->OnEvent(Event::Character(' '));
  now += ui_components::kFanBoxSettle;
  EXPECT_TRUE(ui.settle_fan_box());
  EXPECT_FALSE(ui.fan_auto);
  EXPECT_EQ(fake.fan_requests, (std::vector<std::string>{"manual " + std::to_string(card_duty)}));
}

}  // namespace
