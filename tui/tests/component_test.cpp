// Focus and values of containers and widgets under keys and the mouse.
#include <ftxui/component/component.hpp>
#include <gtest/gtest.h>

#include <cstdint>

using namespace ftxui;

namespace {

// Returns the rows joined by newlines, blank cells included as spaces, so expected strings must be
// padded to the full width. Rendering also tells the components where they lie, which the mouse
// tests depend on.
std::string Draw(const Component& c, int w, int h) {
  auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
  Render(screen, c->Render());
  return screen.PlainText();
}

// Builds a press without a matching release. Coordinates are screen cells counted from zero, so a
// wide character takes two values of x.
Event Click(int x, int y, Mouse::Button b = Mouse::Left) {
  Mouse m;
  m.button = b;
  m.motion = Mouse::Pressed;
  m.x = x;
  m.y = y;
  return Event::Mouse("", m);
}

// A button stretched over a wider row presses only on its label's cells.
TEST(Button, BlankCellsOfAStretchedRowPressNothing) {
  int clicks = 0;
  auto short_one = Button(
      "OK", [&] { ++clicks; }, ButtonOption::Animated());
  auto long_one = Button(
      "Config Stage2", [] {}, ButtonOption::Animated());
  auto column = Container::Vertical({short_one, long_one});
  // Thirteen columns is exactly the width of "Config Stage2", which leaves eleven blank cells
  // after "OK".
  auto screen = Screen::Create(Dimension::Fixed(13), Dimension::Fixed(2));
  Render(screen, column->Render());
  EXPECT_FALSE(column->OnEvent(Click(12, 0)));  // the blank last column of the short button's row
  // Column 2 is the first blank cell and column 1 the last cell of "OK", so these two clicks pin
  // down the exact edge of the label.
  EXPECT_FALSE(column->OnEvent(Click(2, 0)));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(column->OnEvent(Click(1, 0)));
  EXPECT_EQ(clicks, 1);
}

// The steps run in order on one container, each starting from the focus the step before left
// behind, so inserting or moving a step changes what the later ones expect.
TEST(Containers, FocusMovesAmongFocusableChildren) {
  bool a = false, b = false, c = false;
  auto first = Checkbox("a", &a), second = Checkbox("b", &b), third = Checkbox("c", &c);
  auto label = Renderer([] { return text("label"); });
  auto column = Container::Vertical({first, label, second, third});

  struct Step {
    Event event;
    bool handled;
    ComponentBase* focused;
  } steps[] = {
      {Event::ArrowDown, true, second.get()},  // the renderer cannot take focus: skipped
      {Event::Character('j'), true, third.get()},
      {Event::ArrowDown, false, third.get()},  // at the end: not handled, the parent may use it
      {Event::Tab, true, first.get()},         // Tab goes round
      {Event::TabReverse, true, third.get()},
      {Event::Character('k'), true, second.get()},
      {Event::ArrowUp, true, first.get()},
      {Event::ArrowUp, false, first.get()},
      {Event::ArrowRight, false, first.get()},  // not a vertical key
  };
  for (const auto& s : steps) {
    EXPECT_EQ(column->OnEvent(s.event), s.handled) << s.event.DebugString();
    EXPECT_TRUE(s.focused->Focused()) << s.event.DebugString();
  }
  EXPECT_FALSE(a || b || c);  // moving the focus ticks nothing
}

// Tab and Shift-Tab visit every focusable component in order across nested groups, entering a
// group at its first (last) one; the outermost container goes round.  A Tab container keeps its
// page.
TEST(Containers, TabWalksEveryGroupInOrder) {
  // One flag serves all the boxes, because the test only checks at the end that it is still false.
  bool x = false;
  // Page 1 is the horizontal group of p1 and d; p0 lies on the hidden page and so is missing from
  // the expected order.
  int page = 1;
  auto a = Checkbox("a", &x), b1 = Checkbox("b1", &x), b2 = Checkbox("b2", &x), c = Checkbox("c", &x);
  auto p0 = Checkbox("p0", &x), p1 = Checkbox("p1", &x), d = Checkbox("d", &x);
  auto group = Container::Vertical({b1, Renderer([] { return text("-"); }), b2});
  auto pages = Container::Tab({p0, Container::Horizontal({p1, d})}, &page);
  // The outer Renderer replaces the drawing, so the test also shows that Tab passes through a
  // wrapping component to the container inside.
  auto root = Renderer(Container::Horizontal({a, group, c, pages}), [] { return text(""); });
  const std::vector<ComponentBase*> order = {a.get(), b1.get(), b2.get(), c.get(), p1.get(), d.get()};
  // The walk starts on a. The sixth Tab gives 6 % 6 = 0, which is a again, so the wrap is checked
  // too.
  for (std::size_t i = 1; i <= order.size(); ++i) {
    EXPECT_TRUE(root->OnEvent(Event::Tab));
    EXPECT_TRUE(order[i % order.size()]->Focused()) << "Tab " << i;
  }
  // Counts backwards from a: the first Shift-Tab gives (6 - 1) % 6 = 5, which is d, and the sixth
  // gives 0.
  for (std::size_t i = 1; i <= order.size(); ++i) {
    EXPECT_TRUE(root->OnEvent(Event::TabReverse));
    EXPECT_TRUE(order[(order.size() - i) % order.size()]->Focused()) << "Shift-Tab " << i;
  }
  EXPECT_EQ(page, 1);
  // Makes b2 the group's active child before the focus goes back to a. Tab must then land on b1,
  // not on the remembered b2.
  b2->TakeFocus();
  a->TakeFocus();
  EXPECT_TRUE(root->OnEvent(Event::Tab));  // a group is entered at its first component
  EXPECT_TRUE(b1->Focused());
  EXPECT_FALSE(x);
}

TEST(Containers, HorizontalAndNestedTakeFocus) {
  bool x = false;
  auto deep = Checkbox("deep", &x);
  auto inner = Container::Vertical({Checkbox("top", &x), deep});
  auto left = Checkbox("left", &x);
  // The container keeps its active index in this variable, so the test can read which child a key
  // selected.
  int selector = 0;
  auto row = Container::Horizontal({left, inner}, &selector);
  EXPECT_TRUE(left->Focused());
  EXPECT_TRUE(row->OnEvent(Event::ArrowRight));
  EXPECT_EQ(selector, 1);
  // Moving right enters inner at its first box, "top", so deep does not have the focus yet.
  EXPECT_FALSE(deep->Focused());
  // Taking the focus has to select deep within inner; the move back to the left afterwards changes
  // only the row's selection.
  deep->TakeFocus();
  EXPECT_TRUE(deep->Focused());
  EXPECT_TRUE(row->OnEvent(Event::Character('h')));
  EXPECT_TRUE(left->Focused());
  EXPECT_TRUE(deep->Active());  // still its own parent's active child
}

TEST(Containers, TabShowsAndFeedsOnlyTheSelectedPage) {
  int page = 1;
  bool a = false, b = false;
  auto tab = Container::Tab({Checkbox("A", &a), Checkbox("B", &b)}, &page);
  EXPECT_EQ(Draw(tab, 4, 1), "☐ B ");
  EXPECT_TRUE(tab->OnEvent(Event::Character(' ')));
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  // The page is read through the pointer, so assigning the variable is enough to switch what is
  // drawn next.
  page = 0;
  EXPECT_EQ(Draw(tab, 4, 1), "☐ A ");
  // With no children there is no page to select, and the container draws a fixed text that fills
  // these 15 columns.
  EXPECT_EQ(Draw(Container::Tab({}, &page), 15, 1), "Empty container");
}

TEST(Menu, SelectionAndCallbacks) {
  std::vector<std::string> entries = {"a", "b", "c"};
  int selected = 0, changes = 0, enters = 0;
  auto option = MenuOption::Vertical();
  option.on_change = [&] { ++changes; };
  option.on_enter = [&] { ++enters; };
  auto menu = Menu(&entries, &selected, option);
  // Each row holds the selection and the running total of changes after its key. The second
  // ArrowDown, at the last entry, leaves both alone: on_change counts real moves, not key presses.
  // Six keys therefore give five changes.
  struct Step {
    Event event;
    int selected;
    int changes;
  } steps[] = {{Event::ArrowDown, 1, 1}, {Event::Character('j'), 2, 2}, {Event::ArrowDown, 2, 2}, {Event::Home, 0, 3},
               {Event::End, 2, 4},       {Event::ArrowUp, 1, 5}};
  for (const auto& s : steps) {
    menu->OnEvent(s.event);
    EXPECT_EQ(selected, s.selected) << s.event.DebugString();
    EXPECT_EQ(changes, s.changes) << s.event.DebugString();
  }
  // Enter reports the current entry through on_enter and does not move the selection.
  EXPECT_TRUE(menu->OnEvent(Event::Return));
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(Draw(menu, 4, 3), "  a \n> b \n  c ");
}

TEST(Radiobox, ArrowsHoverSpaceChooses) {
  // Each of these characters is two cells wide, so a row takes 1 + 1 + 4 cells, plus one blank in
  // the 7 columns drawn below.
  std::vector<std::string> entries = {"自动", "关闭", "开启"};
  int selected = 0, changes = 0;
  auto option = RadioboxOption::Simple();
  option.on_change = [&] { ++changes; };
  auto radio = Radiobox(&entries, &selected, option);
  EXPECT_TRUE(radio->OnEvent(Event::ArrowDown));
  EXPECT_EQ(selected, 0);  // hovering does not choose
  EXPECT_TRUE(radio->OnEvent(Event::Character(' ')));
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(radio->OnEvent(Event::Return));  // the same entry again: no change
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Draw(radio, 7, 3), "○ 自动 \n◉ 关闭 \n○ 开启 ");
  // A click on the third row chooses it.
  EXPECT_TRUE(radio->OnEvent(Click(1, 2)));
  // The click skips the hovering stage: it chooses at once and counts as one change.
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(changes, 2);
}

TEST(Checkbox, ToggleOncePerChange) {
  bool ticked = true;
  int changes = 0;
  auto option = CheckboxOption::Simple();
  option.on_change = [&] { ++changes; };
  // Both boxes share one flag, but only the second has a callback, so the count shows which box
  // was toggled.
  auto box = Container::Vertical({Checkbox("x", &ticked), Checkbox("自动", &ticked, option)});
  box->OnEvent(Event::ArrowDown);
  // The focus is on the second box by now. This drawing also fixes the positions that the click
  // further down relies on.
  EXPECT_EQ(Draw(box, 8, 2), "▣ x     \n▣ 自动  ");
  EXPECT_TRUE(box->OnEvent(Event::Character(' ')));
  EXPECT_FALSE(ticked);
  EXPECT_EQ(changes, 1);
  // A letter that is no toggle key is left unhandled for the parent.
  EXPECT_FALSE(box->OnEvent(Event::Character('x')));
  EXPECT_EQ(changes, 1);
  // A click on the first box takes the focus there and toggles it.
  EXPECT_TRUE(box->OnEvent(Click(0, 0)));
  EXPECT_TRUE(ticked);
  // Still 1, because the box that was clicked has no on_change.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(box->ChildAt(0)->Focused());
}

// A fan duty slider, 0 to 100 in steps of 1, counting its changes.
Component DutySlider(std::uint32_t* duty, int* changes) {
  // The unsigned type matters here: subtracting below the minimum would wrap around instead of
  // going negative.
  SliderOption<std::uint32_t> option;
  option.value = duty;
  option.min = 0u;
  option.max = 100u;
  option.increment = 1u;
  // Captures the pointer by value, so the counter, like the duty, must outlive the slider.
  option.on_change = [changes] { ++*changes; };
  return Slider(option);
}

TEST(Slider, UnsignedStepsAndLimits) {
  std::uint32_t duty = 50;
  int changes = 0;
  auto slider = DutySlider(&duty, &changes);
  struct Step {
    Event event;
    std::uint32_t value;
    bool handled;
  } steps[] = {{Event::ArrowRight, 50, false},  // not adjusting: the key is the container's
               {Event::Return, 50, true},       // Enter starts adjusting
               {Event::ArrowRight, 51, true},  {Event::Character('l'), 52, true},
               {Event::ArrowLeft, 51, true},   {Event::ArrowUp, 51, false},  // not along the slider
               {Event::Return, 51, true},                                    // Enter ends it
               {Event::ArrowLeft, 51, false},  {Event::Return, 51, true},
               {Event::Escape, 51, true},      {Event::Character('h'), 51, false}};
  for (const auto& s : steps) {
    EXPECT_EQ(slider->OnEvent(s.event), s.handled) << s.event.DebugString();
    EXPECT_EQ(duty, s.value) << s.event.DebugString();
  }
  // The three are 50 to 51, 51 to 52 and back to 51; arrows outside adjusting and the Enter and
  // Escape keys count nothing.
  EXPECT_EQ(changes, 3);
  // Escape ended adjusting in the table above, so this Enter starts it again for both limit
  // checks.
  slider->OnEvent(Event::Return);
  // Set from outside through the shared variable, which does not call on_change.
  duty = 0;
  // Unclamped, 0u - 1u would be 4294967295, far past the maximum.
  EXPECT_TRUE(slider->OnEvent(Event::ArrowLeft));  // no wrap below zero; kept while adjusting
  EXPECT_EQ(duty, 0u);
  duty = 100;
  EXPECT_TRUE(slider->OnEvent(Event::ArrowRight));
  EXPECT_EQ(duty, 100u);
  // A key that leaves the value at its limit is handled but does not count as a change.
  EXPECT_EQ(changes, 3);
}

// Moving the focus with the arrows and Tab across a slider never changes it; after Enter the arrows
// adjust it, and leaving it ends adjusting.
TEST(Slider, MovingAcrossNeverChangesIt) {
  bool ticked = false;
  std::uint32_t duty = 50;
  int changes = 0;
  auto box = Checkbox("auto", &ticked);
  auto slider = DutySlider(&duty, &changes);
  auto after = Checkbox("after", &ticked);
  auto row = Container::Horizontal({box, Renderer([] { return separatorEmpty(); }), slider, after});
  // None of these keys is Enter, so each only moves the focus: slider, after, slider, box, slider,
  // after, slider, after, slider. The letters l and h act as right and left.
  for (const Event& e : {Event::ArrowRight, Event::ArrowRight, Event::ArrowLeft, Event::ArrowLeft, Event::Tab,
                         Event::Tab, Event::TabReverse, Event::Character('l'), Event::Character('h')}) {
    row->OnEvent(e);
    // Drawing after each key would also show a change made while rendering.
    Draw(row, 40, 1);
  }
  EXPECT_EQ(duty, 50u);
  EXPECT_EQ(changes, 0);
  slider->TakeFocus();
  EXPECT_TRUE(row->OnEvent(Event::Return));
  // The focus stays on the slider while adjusting, and three steps of 1 take the duty from 50 to
  // 53.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(row->OnEvent(Event::ArrowRight));
  EXPECT_EQ(duty, 53u);
  EXPECT_TRUE(row->OnEvent(Event::Tab));  // leaves the slider
  EXPECT_TRUE(after->Focused());
  Draw(row, 40, 1);
  EXPECT_TRUE(row->OnEvent(Event::ArrowLeft));  // back on the slider, not adjusting any more
  EXPECT_TRUE(slider->Focused());
  EXPECT_TRUE(row->OnEvent(Event::ArrowLeft));  // passes on to the box
  EXPECT_TRUE(box->Focused());
  // Two more ArrowLeft keys have reached the row since adjusting ended, and neither lowered the
  // duty.
  EXPECT_EQ(duty, 53u);
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(ticked);
}

TEST(Slider, LabelledIntSteps) {
  struct Case {
    int min, max, step, start;
    int presses;
    Event key;
    int expected;
  } cases[] = {
      {1, 10, 1, 3, 20, Event::ArrowRight, 10},    // retry count stops at 10
      {1, 10, 1, 3, 20, Event::ArrowLeft, 1},      // and at 1
      {0, 500, 10, 10, 3, Event::ArrowRight, 40},  // reconnect interval in steps of 10
      {0, 500, 10, 10, 5, Event::ArrowLeft, 0},
  };
  // In the first case seven presses go from 3 to 10 and the other thirteen must change nothing; in
  // the last, one press reaches 0 and four more stay there.
  for (const auto& c : cases) {
    int value = c.start;
    auto slider = Slider("", &value, c.min, c.max, c.step);
    // Without this Enter the arrows would not adjust, and the value would stay at its start.
    slider->OnEvent(Event::Return);
    for (int i = 0; i < c.presses; ++i) slider->OnEvent(c.key);
    EXPECT_EQ(value, c.expected);
  }
  int value = 50;
  auto slider = Slider("v", &value, 0, 100, 5);
  // Label and brackets take 3 of the 13 columns, leaving a track of 10; 50 of 100 fills half of
  // it.
  EXPECT_EQ(Draw(slider, 13, 1), "v[█████     ]");
}

TEST(Slider, MouseSetsTheValue) {
  int value = 0;
  SliderOption<int> option;
  option.value = &value;
  option.min = 0;
  option.max = 100;
  auto slider = Slider(option);
  // The slider needs a drawn position to turn a column into a value. Eleven columns number 0 to
  // 10, so column 10 means 100 and column 5 means 50.
  Draw(slider, 11, 1);
  // A click sets the value directly; no Enter is needed first.
  EXPECT_TRUE(slider->OnEvent(Click(10, 0)));
  EXPECT_EQ(value, 100);
  EXPECT_TRUE(slider->OnEvent(Click(5, 0)));
  EXPECT_EQ(value, 50);
}

TEST(Button, ReturnAndClick) {
  int clicks = 0;
  bool other = false;
  auto button = Button(
      "清除误码", [&] { ++clicks; }, ButtonOption::Animated());
  auto row = Container::Horizontal({Checkbox("o", &other), button});
  EXPECT_TRUE(row->OnEvent(Event::Return));  // the box has the focus: it is ticked, nothing clicked
  EXPECT_TRUE(other);
  EXPECT_EQ(clicks, 0);
  row->OnEvent(Event::ArrowRight);
  EXPECT_TRUE(row->OnEvent(Event::Return));
  EXPECT_EQ(clicks, 1);
  auto screen = Screen::Create(Dimension::Fixed(12), Dimension::Fixed(1));
  Render(screen, row->Render());
  // The box takes columns 0 to 2 and the four wide characters columns 3 to 10, so column 3 in the
  // checks below is the button's first cell.
  EXPECT_EQ(screen.PlainRow(0), "▣ o清除误码 ");
  // Focused: the active colours, bold.
  EXPECT_EQ(screen.PixelAt(3, 0).background_color, Color(Color::GrayDark));
  EXPECT_EQ(screen.PixelAt(3, 0).foreground_color, Color(Color::White));
  EXPECT_TRUE(screen.PixelAt(3, 0).bold);
  // Moves the focus back to the box, so the same cell must now have the inactive colours.
  row->OnEvent(Event::ArrowLeft);
  Render(screen, row->Render());
  EXPECT_EQ(screen.PixelAt(3, 0).background_color, Color(Color::Black));
  EXPECT_EQ(screen.PixelAt(3, 0).foreground_color, Color(Color::GrayLight));
  // Column 4 is the second half of the first wide character; it must press too, and the click
  // brings the focus along.
  EXPECT_TRUE(row->OnEvent(Click(4, 0)));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(button->Focused());
}

TEST(CatchEvent, HandlerFirstThenChild) {
  bool ticked = false;
  int custom = 0;
  auto app = CatchEvent(Checkbox("x", &ticked), [&](Event e) {
    // Returning false lets the event go on to the wrapped component; returning true ends it here.
    if (e != Event::Custom) return false;
    ++custom;
    return true;
  });
  EXPECT_TRUE(app->OnEvent(Event::Custom));
  EXPECT_EQ(custom, 1);
  EXPECT_TRUE(app->OnEvent(Event::Character(' ')));  // reaches the box
  EXPECT_TRUE(ticked);
}

TEST(Renderer, FormsAndFocus) {
  // A drawing function that takes no argument gives a component that cannot have the focus.
  auto plain = Renderer([] { return text("plain"); });
  EXPECT_FALSE(plain->Focusable());
  bool ticked = false;
  // The function decides only what is drawn, while events still go to the wrapped box. That is why
  // Enter ticks it although the box is not visible.
  auto wrapped = Renderer(Checkbox("x", &ticked), [] { return text("drawn"); });
  EXPECT_TRUE(wrapped->Focusable());
  EXPECT_EQ(Draw(wrapped, 5, 1), "drawn");
  EXPECT_TRUE(wrapped->OnEvent(Event::Return));
  EXPECT_TRUE(ticked);
  // A function taking a bool makes the component focusable. It has no parent here, so it counts as
  // focused and draws "yes".
  auto focusable = Renderer([](bool focused) { return text(focused ? "yes" : "no"); });
  EXPECT_EQ(Draw(focusable, 3, 1), "yes");
}

TEST(Frame, MenuInAFrameFollowsTheSelection) {
  std::vector<std::string> entries;
  for (int i = 0; i < 20; ++i) entries.push_back("entry " + std::to_string(i));
  int selected = 0;
  auto menu = Menu(&entries, &selected);
  // Fifteen presses from entry 0 select entry 15, well outside the first three rows.
  for (int i = 0; i < 15; ++i) menu->OnEvent(Event::ArrowDown);
  auto screen = Screen::Create(Dimension::Fixed(10), Dimension::Fixed(3));
  // The frame scrolls so that the selected row lies in the middle, with one neighbour on each
  // side.
  Render(screen, menu->Render() | frame);
  EXPECT_EQ(screen.PlainText(), "  entry 14\n> entry 15\n  entry 16");
  // Column 2 of the middle row is the first letter of the selected entry, after the "> " marker.
  EXPECT_TRUE(screen.PixelAt(2, 1).inverted);
}

}  // namespace
