// The scrolling pane: its marker under keys and the mouse, the view that
// follows it, and the tail scroller that follows a growing log.
#include <ftxui/component/component.hpp>
#include <ftxui/component/scroller.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftxui;

namespace {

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
  int content_rows;  // before the step's render
  bool render;       // render before the event
  int start_row;     // marker set by Home + ArrowDown presses (after a render)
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

}  // namespace

namespace {

// A log view the user scrolled up: rows added below (as log lines arrive) leave the view where it
// was; the view moves only when the marker leaves it.
TEST(TailScroller, AScrolledUpViewStaysPutAsRowsArrive) {
  Content content;
  content.rows = 30;
  auto log = TailScroller(content.Make());
  log->TakeFocus();
  Draw(log, 10, 7);
  for (int i = 0; i < 2; ++i) log->OnEvent(Event::ArrowUp);  // near the end: a centred view would move
  // The rows in view, without the scroll indicator (which moves as the content grows).
  const auto rows = [&log] {
    std::string out, view = Draw(log, 10, 7);
    for (std::size_t at = 0; at < view.size(); at = view.find('\n', at) + 1) {
      out += view.substr(at, 6) + "|";
      if (view.find('\n', at) == std::string::npos) break;
    }
    return out;
  };
  const std::string scrolled = rows();
  EXPECT_EQ(scrolled, "row 23|row 24|row 25|row 26|row 27|row 28|row 29|");
  for (int added = 0; added < 6; ++added) {
    ++content.rows;
    EXPECT_EQ(rows(), scrolled) << "after " << added + 1 << " new rows";
  }
  log->OnEvent(Event::ArrowDown);  // the marker moves inside the view: the view stays
  EXPECT_EQ(rows(), scrolled);
}

}  // namespace
