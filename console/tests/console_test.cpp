// The consoles' log sink, logger set-up, refresh thread and scroller.
#include <console/layout.hpp>
#include <console/user_sink.hpp>

#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ftxui;
using namespace std::chrono_literals;

namespace {

// ---- UserSink -----------------------------------------------------------

TEST(UserSink, StoredLineTable) {
  struct Case {
    std::string statement;
    std::string stored;
  } cases[] = {
      {"line\n", "line"},      // the one final newline goes
      {"line\r\n", "line\r"},  // a carriage return stays
      {"line", "line"},        // nothing to drop
      {"", ""},                // an empty statement is an empty line
      {"\n", ""},
      {"two\n\n", "two\n"},  // only one newline is dropped
      {"  padded  \n", "  padded  "},
  };
  for (const auto& c : cases) {
    UserSink sink;
    sink.write(ztlog::record{}, c.statement);
    std::list<std::string> out;
    sink.fetch(out);
    ASSERT_EQ(out.size(), 1u) << c.statement;
    EXPECT_EQ(out.front(), c.stored) << c.statement;
  }
}

TEST(UserSink, FetchAppendsInOrderAndEmpties) {
  UserSink sink;
  sink.write(ztlog::record{}, "first\n");
  sink.write(ztlog::record{}, "second\n");
  std::list<std::string> out = {"held"};
  sink.fetch(out);
  EXPECT_EQ(out, (std::list<std::string>{"held", "first", "second"}));
  sink.fetch(out);
  EXPECT_EQ(out.size(), 3u);  // a second fetch brings nothing
}

TEST(UserSink, FetchBeforeInitDoesNothing) {
  // Each test runs in a process of its own, so the logger is not set up here.
  ASSERT_EQ(g_user_sink, nullptr);
  std::list<std::string> out = {"kept"};
  fetch_log_lines(out);
  EXPECT_EQ(out, (std::list<std::string>{"kept"}));
}

TEST(InitLogger, RootLoggerFeedsTheSink) {
  init_logger();
  ASSERT_NE(g_user_sink, nullptr);
  ASSERT_NE(g_logger, nullptr);
  EXPECT_EQ(g_logger->name(), "root");
  EXPECT_EQ(ztlog::find_sink("sink_id_1").get(), g_user_sink);
  EXPECT_TRUE(ztlog::backend_running());
  LOG_DEBUG(g_logger, "below the default level");
  LOG_INFO(g_logger, "card {} found", 0);
  LOG_WARNING(g_logger, "careful");
  g_logger->flush();
  std::list<std::string> out;
  fetch_log_lines(out);
  ASSERT_EQ(out.size(), 2u);
  // "HH:MM:SS.nnnnnnnnn [tid] console_test.cpp:NN           LOG_INFO      root         card 0 found"
  const std::string& line = out.front();
  EXPECT_EQ(line[2], ':');
  EXPECT_EQ(line[8], '.');
  EXPECT_EQ(line[18], ' ');
  EXPECT_NE(line.find("] console_test.cpp:"), std::string::npos);
  EXPECT_NE(line.find(" LOG_INFO      root         card 0 found"), std::string::npos) << line;
  EXPECT_NE(out.back().find(" LOG_WARNING   root         careful"), std::string::npos) << out.back();
  init_logger();  // a second call keeps the same sink and logger
  EXPECT_EQ(ztlog::find_sink("sink_id_1").get(), g_user_sink);
}

// ---- refresh thread -----------------------------------------------------

TEST(RefreshThread, PostsEvery300msUntilStopped) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::atomic<bool> stop_draining{false};
  std::thread drain([master, &stop_draining] {
    char buf[4096];
    while (!stop_draining) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(master, buf, sizeof buf) < 0 && errno != EINTR) return;
    }
  });
  {
    auto screen = ScreenInteractive::FullscreenOn(slave);
    std::atomic<int> customs{0};
    auto app = CatchEvent(Renderer([] { return text("x"); }), [&](Event e) {
      if (e != Event::Custom) return false;
      if (++customs == 3) screen.Exit();
      return true;
    });
    std::promise<void> stop;
    const auto start = std::chrono::steady_clock::now();
    std::thread refresher(refresh_thread, &screen, stop.get_future());
    screen.Loop(app);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop.set_value();
    refresher.join();
    EXPECT_EQ(customs, 3);
    EXPECT_GE(elapsed, 850ms);  // three ticks, the first 300 ms after the start

    // A stop ends the wait at once, not at the end of its period: with a minute's period, half of
    // it tells the two apart however loaded the machine is.
    std::promise<void> stop_slow;
    std::thread slow(refresh_thread_every, &screen, stop_slow.get_future(), std::chrono::milliseconds(60000));
    std::this_thread::sleep_for(100ms);  // most likely inside its wait by now
    const auto stop_at = std::chrono::steady_clock::now();
    stop_slow.set_value();
    slow.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 30s);
  }
  stop_draining = true;
  drain.join();
  ::close(slave);
  ::close(master);
}

// ---- Layout --------------------------------------------------------------

// Ten rows of panels, the focused one at `focused`, above a log window of the lines `log`.
Element PanelsAndLog(int focused, int log_lines) {
  Elements rows, lines;
  for (int i = 0; i < 10; ++i) rows.push_back(text("panel " + std::to_string(i)) | (i == focused ? focus : nothing));
  for (int i = 0; i < log_lines; ++i) lines.push_back(text("log " + std::to_string(i)));
  return panels_over_log(vbox(std::move(rows)), window(text("LOG"), vbox(std::move(lines))), 4);
}

TEST(Layout, LogKeepsItsRowsAndPanelsScrollToTheFocus) {
  const std::string top = "╭LOG───────╮", log0 = "│log 0     │", log1 = "│log 1     │", blank = "│          │",
                    bottom = "╰──────────╯";
  auto panel = [](int i) { return "panel " + std::to_string(i) + "     "; };
  struct Case {
    const char* name;
    int height, focused;
    std::vector<std::string> rows;
  } cases[] = {
      {"room for all: the log takes the rest",
       15,
       0,
       {panel(0), panel(1), panel(2), panel(3), panel(4), panel(5), panel(6), panel(7), panel(8), panel(9), top, log0,
        log1, blank, bottom}},
      {"short: the log keeps 4 rows, the panels show the top",
       8,
       0,
       {panel(0), panel(1), panel(2), panel(3), top, log0, log1, bottom}},
      {"short: the panels follow the focus", 8, 9, {panel(6), panel(7), panel(8), panel(9), top, log0, log1, bottom}},
      {"short: focus in the middle", 8, 5, {panel(3), panel(4), panel(5), panel(6), top, log0, log1, bottom}},
      {"shorter than the log: only the log", 3, 0, {top, log0, bottom}},
  };
  for (const auto& c : cases) {
    auto screen = Screen::Create(Dimension::Fixed(12), Dimension::Fixed(c.height));
    Render(screen, PanelsAndLog(c.focused, 2));
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(screen.PlainRow(y), c.rows[std::size_t(y)]) << c.name << ", row " << y;
  }
}

// Squeezed panels: the rows give way first to last down to their floors, a list keeps its selection
// in view, and `mark_shown` tells whether the selected entry was drawn whole.
TEST(Layout, SqueezedPanelsGiveWayInTurnAndKeepTheSelectionShown) {
  struct Case {
    const char* name;
    int height;                     // of the screen
    std::vector<std::string> rows;  // the panels' rows; the log window follows
    bool shown;
  } cases[] = {
      {"room for all", 13, {"top 0", "top 1", "top 2", "top 3", "╭──────╮", "│  a   │", "│> b   │", "╰──────╯"}, true},
      {"the first row gives way to its floor",
       9,
       {"top 0", "top 1", "╭──────╮", "│  a   │", "│> b   │", "╰──────╯"},
       true},
      {"then the list, which keeps its selection", 8, {"top 0", "top 1", "╭──────╮", "│> b   │", "╰──────╯"}, true},
      {"a list with no row left shows no selection", 7, {"top 0", "top 1", "╭──────╮", "╰──────╯"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> entries = {"a", "b"};
    int selected = 1;
    bool shown = false;
    MenuOption option = MenuOption::Vertical();
    option.entries_option.transform = [&shown](const EntryState& e) {
      Element t = text((e.active ? "> " : "  ") + e.label);
      return e.active ? t | mark_shown(shown) : t;
    };
    auto list = Menu(&entries, &selected, option);
    Elements top;
    for (int i = 0; i < 4; ++i) top.push_back(text("top " + std::to_string(i)));
    auto panels =
        vbox({give_way({vbox(std::move(top)), window(text(""), list->Render() | yframe) | yflex_shrink}, {2})}) |
        yflex_shrink;
    auto screen = Screen::Create(Dimension::Fixed(8), Dimension::Fixed(c.height));
    Render(screen, panels_over_log(panels, window(text("L"), text("x")), 3, true));
    for (std::size_t y = 0; y < c.rows.size(); ++y) {
      std::string want = c.rows[y];
      const std::string got = screen.PlainRow(int(y));
      EXPECT_EQ(got.substr(0, want.size()), want) << c.name << ", row " << y;
    }
    EXPECT_EQ(screen.PlainRow(int(c.rows.size())).substr(0, 4), "╭L") << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// Below the minimum the screen asks for a larger terminal: the longest request that fits, broken
// at spaces over the rows there are, and on a terminal a few columns wide the size alone, downwards.
TEST(Layout, TooSmallATerminalAsksForALargerOne) {
  const auto screen_of = [](int w, int h) {
    auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
    Render(screen, fit_terminal(window(text("CXP"), text("panels")), 80, 24));
    return screen;
  };
  const auto trimmed = [](std::string row) { return row.substr(0, row.find_last_not_of(' ') + 1); };
  struct Case {
    int width, height;
    std::vector<std::string> rows;  // the first rows, without trailing blanks; every other row is blank
  } cases[] = {
      {70, 20, {"enlarge the terminal to at least 80x24 (it is 70x20); Ctrl-C quits"}},
      {60, 18, {"enlarge the terminal to at least 80x24 (it is 60x18); Ctrl-C", "quits"}},
      {20, 3, {"enlarge the terminal", "to at least 80x24;", "Ctrl-C quits"}},
      {12, 2, {"enlarge to", "80x24"}},
      {3, 2, {"80x", "24!"}},
      {1, 24, {"8", "0", "x", "2", "4", "!"}},
  };
  for (const auto& c : cases) {
    const Screen screen = screen_of(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
      const std::string want = std::size_t(y) < c.rows.size() ? c.rows[std::size_t(y)] : "";
      EXPECT_EQ(trimmed(screen.PlainRow(y)), want) << c.width << "x" << c.height << ", row " << y;
    }
  }
  EXPECT_EQ(screen_of(80, 24).PlainRow(1).substr(0, 9), "│panels");
}

// While the terminal is too small the controls cannot be clicked where they were drawn before.
TEST(Layout, TooSmallATerminalTakesNoClicks) {
  int pressed = 0;
  auto button = Button("press", [&] { ++pressed; });
  auto screen_comp = Renderer(button, [&] { return fit_terminal(button->Render(), 80, 24); });
  const auto draw = [&](int w, int h) {
    auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
    Render(screen, screen_comp->Render());
  };
  Mouse m;
  m.button = Mouse::Left;
  m.motion = Mouse::Pressed;
  m.x = 1;
  m.y = 0;
  draw(80, 24);
  EXPECT_TRUE(screen_comp->OnEvent(Event::Mouse("", m)));
  EXPECT_EQ(pressed, 1);
  draw(60, 20);
  EXPECT_FALSE(screen_comp->OnEvent(Event::Mouse("", m)));
  EXPECT_EQ(pressed, 1);
}

TEST(Layout, NoCardMessage) {
  ::unsetenv("PCIE_DMA_EMULATION");
  EXPECT_EQ(no_card_message(ENOENT), "no card found (no /dev/pcie_dma0)");
  EXPECT_EQ(no_card_message(EACCES), "no card found (/dev/pcie_dma0: Permission denied)");
  ::setenv("PCIE_DMA_EMULATION", "/x/none.json", 1);
  EXPECT_EQ(no_card_message(ENOENT), "no card found (no /dev/pcie_dma0 in the emulated machine /x/none.json)");
  ::unsetenv("PCIE_DMA_EMULATION");
  // Under an address-space limit (ulimit -v) a card that could not be set up looks like none: the
  // limit is named.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = rlim_t(64) << 30;
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limited.rlim_cur) GTEST_SKIP() << "hard limit below 64 GiB";
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  const std::string limited_message = no_card_message(ENOMEM);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
  EXPECT_EQ(limited_message,
            "no card found (/dev/pcie_dma0: Cannot allocate memory; the address space is limited to 67108864 KiB "
            "(ulimit -v))");
}

// A list entry cut with "…" counts as told apart only where what shows of it differs from what
// each other entry would show in the same cells.
TEST(Layout, ListEntriesCutAlikeAreNotToldApart) {
  const std::vector<std::string> labels = {"customer_release_2026_A", "customer_release_2026_B", "other"};
  struct Case {
    int width;
    std::size_t selected;
    bool told_apart;
  } cases[] = {
      {30, 0, true},                   // whole
      {30, 1, true},  {12, 1, false},  // "> customer…" like the first
      {12, 2, true},                   // "> other" stays whole
      {24, 0, false},                  // the cut falls before the last letter
      {26, 0, true},
  };
  for (const auto& c : cases) {
    entry_seen seen;
    auto screen = Screen::Create(Dimension::Fixed(c.width), Dimension::Fixed(1));
    Render(screen, text("> " + labels[c.selected]) | mark_told_apart(seen, labels, c.selected, "> "));
    EXPECT_TRUE(seen.drawn) << c.width << " " << c.selected;
    EXPECT_EQ(seen.told_apart, c.told_apart) << c.width << " " << c.selected << ": " << screen.PlainRow(0);
  }
  // Scrolled out of view: not drawn, so not told apart either.
  entry_seen seen;
  auto screen = Screen::Create(Dimension::Fixed(30), Dimension::Fixed(1));
  Render(screen, vbox({text("first") | focus, text("> other") | mark_told_apart(seen, labels, 2, "> ")}) | yframe);
  EXPECT_FALSE(seen.drawn);
  EXPECT_FALSE(seen.told_apart);
}

// What a log window shows of its lines: a run of repeats (the same after the time stamp) is one
// line, the newest, counted; the count goes on across fetches; the window's limit counts shown lines.
TEST(Layout, RepeatedLogLinesShowOnceCounted) {
  const auto line = [](int t, const std::string& message) {
    return "12:00:" + std::to_string(10 + t) + ".000 [7] ui.cpp:9 LOG_ERROR root " + message;
  };
  const auto shown_text = [](const Element& e) {
    auto screen = Screen::Create(Dimension::Fixed(120), Dimension::Fixed(1));
    Render(screen, e);
    std::string row = screen.PlainRow(0);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  log_repeats repeats;
  std::vector<Element> shown;
  std::list<std::string> fetched;
  for (int i = 0; i < 1999; ++i) fetched.push_back(line(i % 40, "BURNING ALREADY IN PROGRESS!"));
  EXPECT_TRUE(repeats.append(shown, fetched, 200));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown_text(shown[0]), line(1998 % 40, "BURNING ALREADY IN PROGRESS! … ×1999"));
  fetched = {line(1, "BURNING ALREADY IN PROGRESS!"), line(2, "writing static addr 0X00000000")};
  EXPECT_TRUE(repeats.append(shown, fetched, 200));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown_text(shown[0]), line(1, "BURNING ALREADY IN PROGRESS! … ×2000"));
  EXPECT_EQ(shown_text(shown[1]), line(2, "writing static addr 0X00000000"));
  fetched = {line(3, "BURNING ALREADY IN PROGRESS!")};  // not next to its earlier run
  repeats.append(shown, fetched, 200);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown_text(shown[2]), line(3, "BURNING ALREADY IN PROGRESS!"));
  // An emptied window starts afresh.
  shown.clear();
  repeats.clear();
  fetched = {line(4, "BURNING ALREADY IN PROGRESS!")};
  repeats.append(shown, fetched, 200);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown_text(shown[0]), line(4, "BURNING ALREADY IN PROGRESS!"));
  // 300 different lines, each repeated: 200 shown, the newest.
  for (int i = 0; i < 300; ++i) {
    fetched.push_back(line(5, "line " + std::to_string(i)));
    fetched.push_back(line(6, "line " + std::to_string(i)));
  }
  repeats.append(shown, fetched, 200);
  ASSERT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown_text(shown.front()), line(6, "line 100 … ×2"));
  EXPECT_EQ(shown_text(shown.back()), line(6, "line 299 … ×2"));
  EXPECT_FALSE(repeats.append(shown, fetched, 200));  // nothing fetched: nothing changes
}

}  // namespace
