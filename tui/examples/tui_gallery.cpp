// Every widget of the terminal UI layer on one screen, with a log window that
// ticks every 300 ms and says what the widgets changed.  Ctrl-C ends it.
#include <cerrno>
#include <cstdio>
#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/component/scroller.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/table.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace ftxui;

namespace {

constexpr std::size_t kLogLines = 6;  // the newest lines stay on screen

// Widgets hold pointers to the fields and callbacks capture this, so a Gallery must stay where it
// was built and outlive the loop that runs main().
class Gallery {
 public:
  Gallery() {
    // card_ is also the selector of pages_, so a choice in the menu turns the page with no
    // callback.
    menu_ = Menu(&cards_, &card_);
    auto radio_option = RadioboxOption::Simple();
    radio_option.on_change = [this] { Log("power mode " + power_modes_[power_]); };
    radio_ = Radiobox(&power_modes_, &power_, radio_option);
    auto check_option = CheckboxOption::Simple();
    check_option.on_change = [this] { Log(std::string("fan auto ") + (fan_auto_ ? "true" : "false")); };
    checks_ = Container::Vertical({
        Checkbox("自动", &fan_auto_, check_option),
        Checkbox("GPIO自检", &gpio_test_),
    });
    // The option's default increment would be (100 - 0) / 20 = 5; setting 1 lets the duty move by
    // single percents.
    SliderOption<std::uint32_t> fan;
    fan.value = &fan_duty_;
    fan.min = 0u;
    fan.max = 100u;
    fan.increment = 1u;
    sliders_ = Container::Vertical({
        Slider(fan),
        Slider("重试 ", &retries_, 1, 10, 1),
    });
    // Draw fetches these buttons by position, 0 and 1, so a change of order or number here needs
    // one there.
    buttons_ = Container::Horizontal({
        Button(
            "清除误码", [this] { Log("counters cleared"); }, ButtonOption::Animated()),
        Button(
            "开始协商", [this] { Log("discovery requested"); }, ButtonOption::Animated()),
    });
    pages_ = Container::Tab(
        {Renderer([] { return text("第一页：采集卡清单"); }), Renderer([] { return text("第二页：链接状态"); })},
        &card_);
    // The lines are rebuilt from log_lines_ on each draw, so Log only has to change the deque.
    log_ = TailScroller(Renderer([this] {
      Elements lines;
      for (const auto& l : log_lines_) lines.push_back(text(l));
      return vbox(std::move(lines));
    }));
    // This tree decides focus and events, while Draw decides the layout. pages_ is left out, so it
    // is drawn but gets no keys.
    auto root = Container::Vertical({
        Container::Horizontal({menu_, radio_, checks_, sliders_, buttons_}),
        log_,
    });
    main_ = Renderer(root, [this] { return Draw(); });
  }

  Component main() const { return main_; }

  // A line for the log window (on the UI thread, as every event).
  void Log(std::string line) {
    // No lock guards the deque, because drawing reads it on the same thread. With six lines held,
    // a seventh pushes out the oldest.
    log_lines_.push_back(std::move(line));
    while (log_lines_.size() > kLogLines) log_lines_.pop_front();
  }

 private:
  Element LinkTable() const {
    std::vector<std::vector<std::string>> rows = {{"ID", "rcved pkt", "crc err", "size err", "idle err"},
                                                  {"0", "1200", "0", "0", "0"},
                                                  {"1", "1187", "3", "0", "1"},
                                                  {"2", "1203", "0", "2", "0"},
                                                  {"3", "1199", "0", "0", "0"}};
    Table table(rows);
    table.SelectColumn(0).BorderRight(LIGHT);
    table.SelectRow(0).Decorate(bold);
    table.SelectRow(0).DecorateCells(center);
    table.SelectRow(0).SeparatorVertical(LIGHT);
    table.SelectRow(0).BorderBottom(DOUBLE);
    // -1 means the last row, so this covers rows 1 to 4 and spares the header.
    table.SelectRows(1, -1).DecorateCells(align_right);
    table.SelectRows(1, -1).DecorateAlternateRow(bgcolor(Color::Palette256(236)), 2, 0);
    // Column 2, the crc count, alone picks the colour: ID 1 with "3" turns red, ID 2 with "0" is
    // green. The bound 4 must match the data rows above.
    for (int j = 1; j <= 4; ++j) table.SelectRow(j).DecorateCells(color(rows[j][2] != "0" ? Color::Red : Color::Green));
    return table.Render();
  }

  Element Draw() const {
    // The menu gets at most four rows for its five cards, so frame scrolls it to keep the current
    // entry in view.
    auto top = hbox({
        window(text("采集卡清单"), menu_->Render() | frame | vscroll_indicator | size(HEIGHT, LESS_THAN, 4)),
        window(text("电源控制"), radio_->Render()),
        window(text("自检"), checks_->Render()),
        window(text("风扇控制"), vbox({text("风扇功率：" + std::to_string(fan_duty_) + "%"), sliders_->Render()})) |
            xflex,
        window(text("按钮"),
               vcenter(hbox({buttons_->ChildAt(0)->Render(), text(" "), buttons_->ChildAt(1)->Render()}))),
    });
    // In the dbox the later child is painted over the earlier one, so "ab" covers the first two of
    // the five marks.
    auto middle = hbox({
        window(text("链接状态"), LinkTable()),
        window(text("文本"), vbox({
                                 hbox({text("芯片温度：") | align_right, text("45.5℃") | color(Color::Yellow)}),
                                 separator(),
                                 paragraph("Paragraph text wraps at the width of its window, word by word."),
                                 gauge(0.6f) | color(Color::Cyan),
                             })) |
            xflex,
        window(text("分页"), vbox({pages_->Render(), separatorEmpty(), text("dbox:"),
                                   dbox({text("#####"), text("ab") | inverted}) | size(WIDTH, EQUAL, 5)})),
    });
    return window(text("tui_gallery"), vbox({top, middle, window(text("日志"), log_->Render()) | yflex}));
  }

  std::vector<std::string> cards_ = {"0: 采集卡 A", "1: 采集卡 B", "2: 采集卡 C", "3: 采集卡 D", "4: 采集卡 E"};
  int card_ = 0;
  std::vector<std::string> power_modes_ = {"自动", "关闭", "开启"};
  int power_ = 0;
  bool fan_auto_ = true;
  bool gpio_test_ = false;
  std::uint32_t fan_duty_ = 50;
  int retries_ = 3;
  std::deque<std::string> log_lines_;
  // Declared last, so these are destroyed before the fields they point to.
  Component menu_, radio_, checks_, sliders_, buttons_, pages_, log_, main_;
};

}  // namespace

int main() {
  // A terminal that cannot show the screen is refused in words before anything is drawn.
  if (const std::string why = ftxui::ScreenInteractive::Refusal(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    return 1;
  }
  auto screen = ScreenInteractive::Fullscreen();
  std::promise<void> stop;
  // The tick: a custom event every 300 ms until the loop has ended.
  std::thread refresher(
      [&screen](std::future<void> stopped) {
        // The wait is both timer and stop check: a timeout posts a tick, and set_value ends the
        // wait at once. Ticks posted before Loop starts are kept for it.
        while (stopped.wait_for(std::chrono::milliseconds(300)) != std::future_status::ready)
          screen.PostEvent(Event::Custom);
      },
      stop.get_future());
  Gallery gallery;
  int ticks = 0;
  auto app = CatchEvent(gallery.main(), [&](Event event) {
    // Returning false passes keys and mouse reports on to the widgets; a tick is used up here.
    if (event != Event::Custom) return false;
    gallery.Log("tick " + std::to_string(++ticks));
    return true;
  });
  screen.Loop(app);
  // This must come before join, or the thread would go on ticking and join would never return.
  stop.set_value();
  refresher.join();
  return 0;
}
