// The consoles' log sink, logger set-up, refresh thread and scroller.
#include <console/layout.hpp>
#include <console/scroller.hpp>
#include <console/user_sink.hpp>

#include <ftxui/component/component.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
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
        {"line\n", "line"},          // the one final newline goes
        {"line\r\n", "line\r"},      // a carriage return stays
        {"line", "line"},            // nothing to drop
        {"", ""},                    // an empty statement is an empty line
        {"\n", ""},
        {"two\n\n", "two\n"},        // only one newline is dropped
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
        const auto stop_at = std::chrono::steady_clock::now();
        stop.set_value();
        refresher.join();
        EXPECT_EQ(customs, 3);
        EXPECT_GE(elapsed, 850ms);  // three ticks, the first 300 ms after the start
        EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 250ms);  // ends without waiting a full period
    }
    stop_draining = true;
    drain.join();
    ::close(slave);
    ::close(master);
}

// ---- Scroller -----------------------------------------------------------

// Content of `rows` rows, each "row N".
struct Content {
    int rows = 0;
    Component Make() {
        return Renderer([this] {
            Elements lines;
            for (int i = 0; i < rows; ++i) lines.push_back(text("row " + std::to_string(i)));
            return vbox(std::move(lines));
        });
    }
};

Event Wheel(Mouse::Button b, int x, int y) {
    Mouse m;
    m.button = b;
    m.motion = Mouse::Pressed;
    m.x = x;
    m.y = y;
    return Event::Mouse("", m);
}

std::string Draw(const Component& c, int w, int h) {
    auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
    Render(screen, c->Render());
    return screen.PlainText();
}

struct ScrollStep {
    const char* name;
    int content_rows;   // before the step's render
    bool render;        // render before the event
    int start_row;      // marker set by Home + ArrowDown presses (after a render)
    Event event;
    bool handled;
    int row_after;
};

TEST(Scroller, EventTable) {
    const ScrollStep steps[] = {
        {"empty content: arrow down", 0, true, 0, Event::ArrowDown, false, 0},
        {"empty content: End", 0, true, 0, Event::End, false, 0},
        {"top: arrow up", 10, true, 0, Event::ArrowUp, false, 0},
        {"top: k", 10, true, 0, Event::Character('k'), false, 0},
        {"top: wheel up", 10, true, 0, Wheel(Mouse::WheelUp, 1, 1), false, 0},
        {"down", 10, true, 0, Event::ArrowDown, true, 1},
        {"j", 10, true, 3, Event::Character('j'), true, 4},
        {"wheel down inside", 10, true, 3, Wheel(Mouse::WheelDown, 1, 1), true, 4},
        {"last row: arrow down", 10, true, 9, Event::ArrowDown, false, 9},
        {"last row: j", 10, true, 9, Event::Character('j'), false, 9},
        {"last row: wheel down", 10, true, 9, Wheel(Mouse::WheelDown, 1, 1), false, 9},
        {"Home at 0", 10, true, 0, Event::Home, false, 0},
        {"End on 10 rows", 10, true, 0, Event::End, true, 9},
        {"End at the last row", 10, true, 9, Event::End, false, 9},
        {"Home", 10, true, 5, Event::Home, true, 0},
        {"page down: visible height minus one", 50, true, 0, Event::PageDown, true, 4},
        {"page up", 50, true, 10, Event::PageUp, true, 6},
        {"x leaves it", 10, true, 3, Event::Character('x'), false, 3},
        {"Return leaves it", 10, true, 3, Event::Return, false, 3},
        {"wheel outside the area", 10, true, 3, Wheel(Mouse::WheelDown, 30, 1), false, 3},
    };
    for (const auto& s : steps) {
        Content content;
        content.rows = s.content_rows;
        auto scroller = Scroller(content.Make());
        auto* base = static_cast<ScrollerBase*>(scroller.get());
        Draw(scroller, 12, 5);
        for (int i = 0; i < s.start_row; ++i) scroller->OnEvent(Event::ArrowDown);
        if (s.render) Draw(scroller, 12, 5);
        EXPECT_EQ(scroller->OnEvent(s.event), s.handled) << s.name;
        EXPECT_EQ(base->marker_row(), s.row_after) << s.name;
    }
}

TEST(Scroller, BeforeTheFirstRenderNothingMoves) {
    Content content;
    content.rows = 10;
    auto scroller = Scroller(content.Make());
    EXPECT_FALSE(scroller->OnEvent(Event::ArrowDown));
    EXPECT_FALSE(scroller->OnEvent(Event::End));
    EXPECT_EQ(static_cast<ScrollerBase*>(scroller.get())->marker_row(), 0);
}

TEST(Scroller, PageDownInAOneRowArea) {
    Content content;
    content.rows = 10;
    auto scroller = Scroller(content.Make());
    Draw(scroller, 12, 1);
    EXPECT_FALSE(scroller->OnEvent(Event::PageDown));
}

TEST(Scroller, ChildNeverGetsEvents) {
    int seen = 0;
    auto child = CatchEvent(Renderer([] { return text("a"); }), [&](Event) {
        ++seen;
        return true;
    });
    auto scroller = Scroller(child);
    Draw(scroller, 5, 3);
    for (const auto& e : {Event::Character('x'), Event::Return, Event::ArrowDown, Event::Custom}) scroller->OnEvent(e);
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(scroller->Focusable());
}

TEST(Scroller, WheelInsideTakesFocus) {
    Content a, b;
    a.rows = b.rows = 10;
    auto first = Scroller(a.Make());
    auto second = Scroller(b.Make());
    auto column = Container::Vertical({first | Renderer([](Element e) { return e | size(HEIGHT, EQUAL, 3); }),
                                       second | Renderer([](Element e) { return e | size(HEIGHT, EQUAL, 3); })});
    Draw(column, 10, 6);
    EXPECT_TRUE(first->Focused());
    EXPECT_TRUE(column->OnEvent(Wheel(Mouse::WheelDown, 2, 4)));  // over the second scroller
    EXPECT_TRUE(second->Focused());
    EXPECT_EQ(static_cast<ScrollerBase*>(second.get())->marker_row(), 1);
    EXPECT_EQ(static_cast<ScrollerBase*>(first.get())->marker_row(), 0);
}

TEST(Scroller, FocusedMarkerIsAnInvertedRowAndTheViewFollows) {
    Content content;
    content.rows = 20;
    auto scroller = Scroller(content.Make());
    auto screen = Screen::Create(Dimension::Fixed(8), Dimension::Fixed(4));
    Render(screen, scroller->Render());
    EXPECT_EQ(screen.PlainRow(0), "row 0  ╹");  // 4 of 20 rows: a thumb of 1.6 half rows, at the top
    EXPECT_TRUE(screen.PixelAt(0, 0).inverted);
    EXPECT_TRUE(screen.PixelAt(6, 0).inverted);  // across the full width
    EXPECT_FALSE(screen.PixelAt(0, 1).inverted);
    for (int i = 0; i < 12; ++i) scroller->OnEvent(Event::ArrowDown);
    Render(screen, scroller->Render());
    EXPECT_EQ(screen.PlainText(), "row 10  \nrow 11  \nrow 12 ╹\nrow 13  ");  // marker centred, thumb half way
    EXPECT_TRUE(screen.PixelAt(0, 2).inverted);
}

TEST(Scroller, UnfocusedMarkerHighlightsNothingButIsFollowed) {
    Content a, b;
    a.rows = 3;
    b.rows = 20;
    auto other = Scroller(a.Make());
    auto log = Scroller(b.Make());
    auto column = Container::Vertical({other, log});
    column->Render();
    log->OnEvent(Event::End);  // sent directly, as the log refresh does
    auto screen = Screen::Create(Dimension::Fixed(8), Dimension::Fixed(6));
    Render(screen, column->Render());
    EXPECT_EQ(screen.PlainRow(5), "row 19 ╹");
    EXPECT_FALSE(screen.PixelAt(0, 5).inverted);
}

TEST(Scroller, ShrunkContentKeepsTheMarkerUntilTheNextEvent) {
    Content content;
    content.rows = 50;
    auto scroller = Scroller(content.Make());
    auto* base = static_cast<ScrollerBase*>(scroller.get());
    Draw(scroller, 10, 5);
    for (int i = 0; i < 40; ++i) scroller->OnEvent(Event::ArrowDown);
    content.rows = 3;
    const std::string view = Draw(scroller, 10, 5);
    EXPECT_EQ(view.find("row"), std::string::npos);  // blank rows around row 40
    EXPECT_EQ(base->marker_row(), 40);
    EXPECT_TRUE(scroller->OnEvent(Event::Character('x')));  // any event clamps
    EXPECT_EQ(base->marker_row(), 2);
}

TEST(Scroller, EndUsesTheHeightOfTheLastRender) {
    Content content;
    content.rows = 50;
    auto scroller = Scroller(content.Make());
    Draw(scroller, 10, 5);
    content.rows = 53;
    EXPECT_TRUE(scroller->OnEvent(Event::End));
    EXPECT_EQ(static_cast<ScrollerBase*>(scroller.get())->marker_row(), 49);
}

// The rows shown in a 3-row view, without the scroll indicator.
std::string Shown(const Component& c) {
    auto screen = Screen::Create(Dimension::Fixed(8), Dimension::Fixed(3));
    Render(screen, c->Render());
    std::string out;
    for (int y = 0; y < 3; ++y) out += (y ? "|" : "") + screen.PlainRow(y).substr(0, 6);
    return out;
}

// A log window: at its end it follows new lines without any event; scrolled up, it stays; back at
// the end, it follows again.
TEST(TailScroller, FollowsNewLinesOnlyFromItsEnd) {
    Content content;
    auto log = TailScroller(content.Make());
    auto* base = static_cast<ScrollerBase*>(log.get());
    EXPECT_EQ(Shown(log), "      |      |      ");
    content.rows = 5;
    EXPECT_EQ(Shown(log), "row 2 |row 3 |row 4 ");
    content.rows = 9;
    EXPECT_EQ(Shown(log), "row 6 |row 7 |row 8 ");
    EXPECT_EQ(base->marker_row(), 8);
    for (int i = 0; i < 5; ++i) log->OnEvent(Event::ArrowUp);  // the user reads row 3
    content.rows = 12;
    EXPECT_EQ(Shown(log), "row 2 |row 3 |row 4 ");
    EXPECT_EQ(base->marker_row(), 3);
    EXPECT_TRUE(log->OnEvent(Event::End));
    content.rows = 14;
    EXPECT_EQ(Shown(log), "row 11|row 12|row 13");
    // A plain scroller never follows.
    Content other;
    other.rows = 5;
    auto plain = Scroller(other.Make());
    Shown(plain);
    plain->OnEvent(Event::End);
    other.rows = 9;
    EXPECT_EQ(Shown(plain), "row 3 |row 4 |row 5 ");
}

// Lines that wrap: the frame that brings them already shows the last one.
TEST(TailScroller, WrappedNewLinesShowAtOnce) {
    std::vector<Element> lines;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) lines.push_back(paragraph("line " + std::to_string(lines.size()) + " wraps here"));
    };
    auto log = TailScroller(Renderer([&] { return vbox(Elements(lines.begin(), lines.end())); }));
    auto draw = [&] {
        auto screen = Screen::Create(Dimension::Fixed(12), Dimension::Fixed(3));
        Render(screen, log->Render());
        return screen;
    };
    add(2);
    draw();
    for (int round = 0; round < 3; ++round) {
        add(3);
        const Screen screen = draw();
        const std::string last = "line " + std::to_string(lines.size() - 1) + " ";
        EXPECT_EQ(screen.PlainRow(1).substr(0, last.size()), last) << round;
        EXPECT_EQ(screen.PlainRow(2).substr(0, 10), "wraps here") << round;
    }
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
        {"room for all: the log takes the rest", 15, 0,
         {panel(0), panel(1), panel(2), panel(3), panel(4), panel(5), panel(6), panel(7), panel(8), panel(9), top, log0,
          log1, blank, bottom}},
        {"short: the log keeps 4 rows, the panels show the top", 8, 0,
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

TEST(Layout, TooSmallATerminalGetsOneLine) {
    const auto screen_of = [](int w, int h) {
        auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
        Render(screen, fit_terminal(window(text("CXP"), text("panels")), 80, 24));
        return screen;
    };
    const Screen small = screen_of(70, 20);
    EXPECT_EQ(small.PlainRow(0), "enlarge the terminal to at least 80x24 (it is 70x20); Ctrl-C quits    ");
    for (int y = 1; y < 20; ++y) EXPECT_EQ(small.PlainRow(y), std::string(70, ' ')) << y;
    EXPECT_EQ(screen_of(100, 23).PlainRow(0).substr(0, 40), "enlarge the terminal to at least 80x24 (");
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
}

}  // namespace
