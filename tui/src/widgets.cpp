// Menu, radio box, check box, slider and button.
#include <ftxui/component/component.hpp>
#include <ftxui/screen/terminal.hpp>

#include <algorithm>
#include <cstdint>

namespace ftxui {
namespace {

// A press counts and the release does not, so one click acts once.
bool IsLeftPress(const Event& e) {
  return e.is_mouse() && e.mouse().button == Mouse::Left && e.mouse().motion == Mouse::Pressed;
}
bool IsWheel(const Event& e, Mouse::Button b) { return e.is_mouse() && e.mouse().button == b; }
// Reads the mouse data unchecked: call it for mouse events only.
bool Inside(const Box& box, const Event& e) { return box.Contain(e.mouse().x, e.mouse().y); }

// Moves `index` in a list of `size` entries for the usual list keys.
void MoveInList(const Event& event, int& index, int size, int page) {
  if (event == Event::ArrowUp || event == Event::Character('k')) index--;
  if (event == Event::ArrowDown || event == Event::Character('j')) index++;
  // The page may be 0, for a box of one row, and the key should still move by one.
  if (event == Event::PageUp) index -= std::max(1, page);
  if (event == Event::PageDown) index += std::max(1, page);
  if (event == Event::Home) index = 0;
  if (event == Event::End) index = size - 1;
  // An empty list leaves the index at 0, so callers must not read an entry without checking the
  // size.
  index = std::clamp(index, 0, std::max(0, size - 1));
}

// A label behind its mark; bold when active, inverted when focused.
Element MarkedEntry(const EntryState& s, const char* on, const char* off) {
  Element t = text(s.label);
  if (s.active) t |= bold;
  if (s.focused) t |= inverted;
  return hbox({text(s.state ? on : off), t});
}

// The entries of a list, one per row; the entry at `mark` carries focus (or
// select when the list is not focused), so an enclosing frame follows it.
Element RenderEntries(int size, int mark, bool list_focused, const std::function<Element(const EntryState&)>& transform,
                      const std::function<EntryState(int)>& state_of, std::vector<Box>& boxes, Box& box) {
  // reflect keeps a reference to each box and fills it during layout. The vector gets its full
  // size before the loop, since growing it inside would move boxes already referred to.
  boxes.resize(size);
  Elements elements;
  for (int i = 0; i < size; ++i) {
    Decorator focus_management = i != mark ? Decorator(nothing) : list_focused ? Decorator(focus) : Decorator(select);
    elements.push_back(transform(state_of(i)) | focus_management | reflect(boxes[i]));
  }
  return vbox(std::move(elements)) | reflect(box);
}

// ---- menu ---------------------------------------------------------------

Element DefaultMenuEntry(const EntryState& s) {
  Element e = text((s.active ? "> " : "  ") + s.label);
  if (s.focused) e |= inverted;
  if (s.active) e |= bold;
  return e;
}

// A list in which moving the cursor is choosing: selected and focused_entry are kept equal after
// each handled move, and on_change reports the new choice. Enter changes nothing and just calls
// on_enter. Clicks are matched against the boxes stored by the last render.
class MenuBase : public ComponentBase {
 public:
  explicit MenuBase(MenuOption option) : option_(std::move(option)) {}

  Element OnRender() override {
    // The entries and both indexes can be changed by the owner between calls, so they are brought
    // back into range before use, here and at the start of OnEvent.
    Clamp();
    const bool menu_focused = Focused();
    auto transform = option_.entries_option.transform ? option_.entries_option.transform : DefaultMenuEntry;
    return RenderEntries(
        Size(), *option_.selected, menu_focused, transform,
        [&](int i) {
          // The selected entry stays active when the menu loses focus; focused needs both. The
          // second field, the on or off state, has no use in a menu and is false.
          return EntryState{(*option_.entries)[i], false, *option_.selected == i,
                            menu_focused && *option_.focused_entry == i, i};
        },
        boxes_, box_);
  }
  // An empty list takes no focus, so keyboard navigation passes over it.
  bool Focusable() const override { return Size() > 0; }
  bool OnEvent(Event event) override {
    Clamp();
    if (event.is_mouse()) return OnMouse(event);
    if (!Focused()) return false;
    if (event == Event::Return) {
      if (option_.on_enter) option_.on_enter();
      return true;
    }
    const int old = *option_.selected;
    // The box's bounds are inclusive, so a page is one less than its rows: a box of 10 rows moves
    // by 9 and keeps one entry in common.
    MoveInList(event, *option_.selected, Size(), box_.y_max - box_.y_min);
    // A key that moved nothing, such as ArrowDown on the last entry, is left unhandled, so an
    // enclosing container can use it to move the focus on.
    if (old == *option_.selected) return false;
    *option_.focused_entry = *option_.selected;
    if (option_.on_change) option_.on_change();
    return true;
  }

 private:
  int Size() const { return static_cast<int>(option_.entries->size()); }
  void Clamp() {
    *option_.selected = std::clamp(*option_.selected, 0, std::max(0, Size() - 1));
    *option_.focused_entry = std::clamp(*option_.focused_entry, 0, std::max(0, Size() - 1));
  }
  bool OnMouse(const Event& event) {
    if (!Inside(box_, event)) return false;
    const int old = *option_.selected;
    // The wheel moves the selection without taking the focus; a click takes it, even when it hits
    // no entry.
    if (IsWheel(event, Mouse::WheelUp))
      (*option_.selected)--;
    else if (IsWheel(event, Mouse::WheelDown))
      (*option_.selected)++;
    else if (IsLeftPress(event)) {
      for (int i = 0; i < static_cast<int>(boxes_.size()); ++i)
        if (Inside(boxes_[i], event)) *option_.selected = i;
      TakeFocus();
    } else {
      return false;
    }
    // A wheel step may have gone past either end, and the boxes may date from a longer list, so
    // the index is checked again before it is copied and reported.
    Clamp();
    *option_.focused_entry = *option_.selected;
    if (old != *option_.selected && option_.on_change) option_.on_change();
    // Unlike a key, a wheel step at the end of the list is still consumed.
    return true;
  }

  MenuOption option_;
  std::vector<Box> boxes_;
  Box box_;
};

// ---- radio box ----------------------------------------------------------

Element DefaultRadioEntry(const EntryState& s) { return MarkedEntry(s, "◉ ", "○ "); }

// Here the cursor and the choice are separate: arrows and the wheel move focused_entry, and
// selected follows it in Choose, on Space, Enter or a click. on_change therefore reports choices
// and not cursor moves.
class RadioboxBase : public ComponentBase {
 public:
  explicit RadioboxBase(RadioboxOption option) : option_(std::move(option)) {}

  Element OnRender() override {
    Clamp();
    const bool is_focused = Focused();
    const int hovered = *option_.focused_entry;
    auto transform = option_.transform ? option_.transform : DefaultRadioEntry;
    return RenderEntries(
        Size(), hovered, is_focused, transform,
        [&](int i) {
          // state is the chosen entry, which gets the filled mark; active is the one under the
          // cursor. They can be different rows.
          return EntryState{(*option_.entries)[i], *option_.selected == i, hovered == i, is_focused && hovered == i, i};
        },
        boxes_, box_);
  }
  bool Focusable() const override { return Size() > 0; }
  bool OnEvent(Event event) override {
    Clamp();
    if (event.is_mouse()) return OnMouse(event);
    if (!Focused()) return false;
    if (event == Event::Character(' ') || event == Event::Return) {
      Choose();
      return true;
    }
    const int old = *option_.focused_entry;
    // The cursor itself is passed in, so moving it leaves the choice alone.
    MoveInList(event, *option_.focused_entry, Size(), box_.y_max - box_.y_min);
    return old != *option_.focused_entry;
  }

 private:
  int Size() const { return static_cast<int>(option_.entries->size()); }
  void Clamp() {
    *option_.selected = std::clamp(*option_.selected, 0, std::max(0, Size() - 1));
    *option_.focused_entry = std::clamp(*option_.focused_entry, 0, std::max(0, Size() - 1));
  }
  void Choose() {
    // Choosing the current choice again is no change and calls nothing.
    if (*option_.selected == *option_.focused_entry) return;
    *option_.selected = *option_.focused_entry;
    if (option_.on_change) option_.on_change();
  }
  bool OnMouse(const Event& event) {
    if (!Inside(box_, event)) return false;
    if (IsWheel(event, Mouse::WheelUp) || IsWheel(event, Mouse::WheelDown)) {
      const int old = *option_.focused_entry;
      *option_.focused_entry += IsWheel(event, Mouse::WheelUp) ? -1 : 1;
      Clamp();
      // At the end of the list the wheel event is passed on, so something around the radio box can
      // scroll.
      return old != *option_.focused_entry;
    }
    if (!IsLeftPress(event)) return false;
    TakeFocus();
    for (int i = 0; i < static_cast<int>(boxes_.size()); ++i) {
      if (Inside(boxes_[i], event)) {
        *option_.focused_entry = i;
        Choose();
      }
    }
    return true;
  }

  RadioboxOption option_;
  std::vector<Box> boxes_;
  Box box_;
};

// ---- check box ----------------------------------------------------------

Element DefaultCheckboxEntry(const EntryState& s) { return MarkedEntry(s, "▣ ", "☐ "); }

// A single entry that is its own list: it has no index (-1), and Space, Enter and a left click all
// end in Toggle.
class CheckboxBase : public ComponentBase {
 public:
  explicit CheckboxBase(CheckboxOption option) : option_(std::move(option)) {}

  Element OnRender() override {
    const bool is_focused = Focused();
    const bool is_active = Active();
    auto transform = option_.transform ? option_.transform : DefaultCheckboxEntry;
    EntryState state{*option_.label, *option_.checked, is_active, is_focused, -1};
    // When the box is not focused but is its container's active child, select still marks it as
    // the place an enclosing frame should show.
    Decorator focus_management = is_focused ? Decorator(focus) : is_active ? Decorator(select) : Decorator(nothing);
    return transform(state) | focus_management | reflect(box_);
  }
  bool Focusable() const override { return true; }
  bool OnEvent(Event event) override {
    if (event.is_mouse()) {
      // Mouse events are handled before the focus test below, so a click works on a box that is
      // not focused yet.
      if (!IsLeftPress(event) || !Inside(box_, event)) return false;
      TakeFocus();
      Toggle();
      return true;
    }
    if (!Focused()) return false;
    if (event == Event::Character(' ') || event == Event::Return) {
      Toggle();
      return true;
    }
    return false;
  }

 private:
  void Toggle() {
    *option_.checked = !*option_.checked;
    // Called after the value is flipped, so the callback reads the new one.
    if (option_.on_change) option_.on_change();
  }
  CheckboxOption option_;
  Box box_;
};

// ---- slider -------------------------------------------------------------

template <typename T>
class SliderBase : public ComponentBase {
 public:
  explicit SliderBase(SliderOption<T> option) : option_(std::move(option)) {}

  Element OnRender() override {
    const bool is_focused = Focused();
    // The focus can be taken away without an event arriving here, so drawing also ends adjusting.
    if (!is_focused) adjusting_ = false;
    // Converted before subtracting, so an unsigned type cannot wrap and a narrow one cannot
    // overflow. An empty or reversed range draws as 0 instead of dividing by it.
    const double range = static_cast<double>(*option_.max) - static_cast<double>(*option_.min);
    const double percent =
        range > 0 ? (static_cast<double>(*option_.value) - static_cast<double>(*option_.min)) / range : 0;
    Decorator focus_management = is_focused ? Decorator(focus) : Active() ? Decorator(select) : Decorator(nothing);
    const Color shown = adjusting_ ? kAdjusting : is_focused ? option_.color_active : option_.color_inactive;
    // Without colours an adjusting slider is drawn inverted: its colour alone would not show.
    const bool mark = adjusting_ && Terminal::ColorSupport() == Terminal::Palette1;
    // reflect stands right on the gauge so that gauge_box_ holds the cells OnMouse maps to values.
    return gaugeDirection(static_cast<float>(percent), option_.direction) | flex | reflect(gauge_box_) | color(shown) |
           (mark ? Decorator(inverted) : Decorator(nothing)) | focus_management;
  }
  bool Focusable() const override { return true; }
  // The arrow keys change the value only after Enter: moving the focus across a slider never
  // changes it (a slider may drive hardware).  Enter again, Escape or leaving it ends adjusting.
  bool OnEvent(Event event) override {
    // Kept to tell a real change from a key or click that leaves the value as it was: on_change is
    // called for the former alone.
    const T old = *option_.value;
    if (event.is_mouse()) {
      if (!OnMouse(event)) return false;
    } else {
      if (!Focused()) {
        adjusting_ = false;
        return false;
      }
      if (event == Event::Return) {
        adjusting_ = !adjusting_;
        return true;
      }
      if (event == Event::Escape && adjusting_) {
        adjusting_ = false;
        return true;
      }
      // Outside adjusting each key counts as no step, which hands the arrows back to the container
      // for moving the focus.
      const int step = adjusting_ ? Step(event) : 0;
      if (step == 0) return false;  // the focus may move on: leaving ends adjusting
      const double increment = static_cast<double>(*option_.increment);
      Set(static_cast<double>(*option_.value) + (step > 0 ? increment : -increment));
      if (old == *option_.value) return true;  // at its end: the slider keeps the key
    }
    // Keys that changed nothing have returned above, so this is a click on the value already set:
    // consumed, without a callback.
    if (old == *option_.value) return event.is_mouse();
    if (option_.on_change) option_.on_change();
    return true;
  }

 private:
  static constexpr Color::Palette16 kAdjusting = Color::YellowLight;
  // +1 or -1 for the keys along the slider, 0 for any other.
  int Step(const Event& event) const {
    const bool horizontal = option_.direction == Direction::Right || option_.direction == Direction::Left;
    // The sign makes keys follow the picture. With Direction::Up the gauge grows upward, so the
    // sign is -1: ArrowDown returns -1 and ArrowUp returns 1.
    const int sign = option_.direction == Direction::Left || option_.direction == Direction::Up ? -1 : 1;
    if (horizontal && (event == Event::ArrowRight || event == Event::Character('l'))) return sign;
    if (horizontal && (event == Event::ArrowLeft || event == Event::Character('h'))) return -sign;
    if (!horizontal && (event == Event::ArrowDown || event == Event::Character('j'))) return sign;
    if (!horizontal && (event == Event::ArrowUp || event == Event::Character('k'))) return -sign;
    return 0;
  }
  // Clamped to [min, max] in double precision, so unsigned values cannot wrap below zero.
  void Set(double v) {
    // clamp needs min to be no greater than max. The cast then drops any fraction for whole-number
    // types: 7.9 is stored as 7.
    v = std::clamp(v, static_cast<double>(*option_.min), static_cast<double>(*option_.max));
    *option_.value = static_cast<T>(v);
  }
  bool OnMouse(const Event& event) {
    const auto& m = event.mouse();
    // Everything but the release passes, so holding the left button and moving along the gauge
    // drags the value, as long as the pointer stays inside it.
    if (m.button != Mouse::Left || m.motion == Mouse::Released) return false;
    if (!Inside(gauge_box_, event)) return false;
    TakeFocus();
    const bool horizontal = option_.direction == Direction::Right || option_.direction == Direction::Left;
    const int length = horizontal ? gauge_box_.x_max - gauge_box_.x_min : gauge_box_.y_max - gauge_box_.y_min;
    int pos = horizontal ? m.x - gauge_box_.x_min : m.y - gauge_box_.y_min;
    // Left and Up gauges start at the far end, so the distance is measured from there.
    if (option_.direction == Direction::Left || option_.direction == Direction::Up) pos = length - pos;
    const double min = static_cast<double>(*option_.min), max = static_cast<double>(*option_.max);
    // Maps the first cell to min and the last to max. For 0 to 100 on x from 5 to 25, a click at
    // 10 gives position 5 of 20 and the value 25; with Direction::Left it is position 15 and 75. A
    // gauge one cell long has no distance to divide by and gives min.
    Set(length > 0 ? min + (max - min) * pos / length : min);
    return true;
  }

  SliderOption<T> option_;
  Box gauge_box_;
  bool adjusting_ = false;
};

// Adds a label and brackets around a slider. It handles no events itself: the slider is added as
// its child, and the base class passes events and focus on to it.
template <typename T>
class SliderWithLabel : public ComponentBase {
 public:
  SliderWithLabel(ConstStringRef label, Component inner) : label_(std::move(label)) { Add(std::move(inner)); }
  Element OnRender() override {
    return hbox({text(*label_) | dim | vcenter,
                 hbox({text("["), children_[0]->Render() | underlined, text("]")}) | xflex}) |
           xflex;
  }

 private:
  ConstStringRef label_;
};

// ---- button -------------------------------------------------------------

class ButtonBase : public ComponentBase {
 public:
  explicit ButtonBase(ButtonOption option) : option_(std::move(option)) {}
  Element OnRender() override {
    const bool is_focused = Focused();
    EntryState state{*option_.label, false, Active(), is_focused, -1};
    auto transform = option_.transform ? option_.transform : ButtonOption::Simple().transform;
    // Kept after drawing because HitBox asks this element for the width it needed.
    drawn_ = transform(state);
    return drawn_ | (is_focused ? Decorator(focus) : Decorator(nothing)) | reflect(box_);
  }
  bool Focusable() const override { return true; }
  bool OnEvent(Event event) override {
    if (event.is_mouse()) {
      // Tested against the label's cells and not the whole box, and before any focus test, so the
      // first click both focuses and presses.
      if (!IsLeftPress(event) || !Inside(HitBox(), event)) return false;
      TakeFocus();
      Click();
      return true;
    }
    if (Focused() && event == Event::Return) {
      Click();
      return true;
    }
    return false;
  }

 private:
  void Click() {
    if (option_.on_click) option_.on_click();
  }
  // The cells the label needs, from the left of the laid-out box: a box stretched wider by its
  // container has blank cells that press nothing.
  Box HitBox() const {
    Box hit = box_;
    // With a box from x 0 to 29 and a label that needs 8 cells, the last cell that reacts is 7.
    // The minimum keeps a box narrower than the label as it is. Before the first render there is
    // no element and the box is used unchanged.
    if (drawn_) hit.x_max = std::min(hit.x_max, hit.x_min + drawn_->requirement().min_x - 1);
    return hit;
  }
  ButtonOption option_;
  Element drawn_;
  Box box_;
};

}  // namespace

MenuOption MenuOption::Vertical() {
  MenuOption option;
  option.entries_option.transform = DefaultMenuEntry;
  option.direction = Direction::Down;
  return option;
}
MenuOption MenuOption::Horizontal() {
  MenuOption option = Vertical();
  option.direction = Direction::Right;
  return option;
}

RadioboxOption RadioboxOption::Simple() {
  RadioboxOption option;
  option.transform = DefaultRadioEntry;
  return option;
}

CheckboxOption CheckboxOption::Simple() {
  CheckboxOption option;
  option.transform = DefaultCheckboxEntry;
  return option;
}

ButtonOption ButtonOption::Ascii() {
  ButtonOption option;
  option.transform = [](const EntryState& s) {
    // Both forms have the same width, so gaining focus does not shift what stands beside the
    // button.
    return text(s.focused ? "> " + s.label + " <" : "  " + s.label + "  ");
  };
  return option;
}
ButtonOption ButtonOption::Simple() {
  ButtonOption option;
  option.transform = [](const EntryState& s) {
    Element e = text(s.label) | borderLight;
    if (s.focused) e |= inverted;
    return e;
  };
  return option;
}
ButtonOption ButtonOption::Border() {
  ButtonOption option;
  option.transform = [](const EntryState& s) {
    Element e = text(s.label) | border;
    // active marks the container's current child, so the button stays bold after the focus has
    // gone to another container.
    if (s.active) e |= bold;
    if (s.focused) e |= inverted;
    return e;
  };
  return option;
}
ButtonOption ButtonOption::Animated() {
  return Animated(Color::Black, Color::GrayLight, Color::GrayDark, Color::White);
}
// The focused look swaps the two colours: white on c becomes c on white.
ButtonOption ButtonOption::Animated(Color c) { return Animated(c, Color::White, Color::White, c); }
ButtonOption ButtonOption::Animated(Color background, Color foreground) {
  return Animated(background, foreground, foreground, background);
}
ButtonOption ButtonOption::Animated(Color background, Color foreground, Color background_active,
                                    Color foreground_active) {
  ButtonOption option;
  // Captured by value: the transform is called long after this function's parameters are gone.
  option.transform = [=](const EntryState& s) {
    Element e = text(s.label);
    if (s.focused) e |= bold;
    // Without colours the focus would show only as bold: it is inverted as well.
    if (s.focused && Terminal::ColorSupport() == Terminal::Palette1) e |= inverted;
    return e | bgcolor(s.focused ? background_active : background) | color(s.focused ? foreground_active : foreground);
  };
  return option;
}

Component Menu(MenuOption options) { return std::make_shared<MenuBase>(std::move(options)); }
// The list and pointer given here replace those in options. The menu reads and writes the caller's
// int through the pointer, so it must outlive the component.
Component Menu(ConstStringListRef entries, int* selected, MenuOption options) {
  options.entries = std::move(entries);
  options.selected = selected;
  return Menu(std::move(options));
}

Component Radiobox(RadioboxOption options) { return std::make_shared<RadioboxBase>(std::move(options)); }
Component Radiobox(ConstStringListRef entries, int* selected, RadioboxOption options) {
  options.entries = std::move(entries);
  options.selected = selected;
  // Starts the cursor on the current choice instead of the first entry. This reads through
  // selected at once, so it must not be null.
  options.focused_entry = *selected;
  return Radiobox(std::move(options));
}

Component Checkbox(CheckboxOption options) { return std::make_shared<CheckboxBase>(std::move(options)); }
Component Checkbox(ConstStringRef label, bool* checked, CheckboxOption options) {
  options.label = std::move(label);
  options.checked = checked;
  return Checkbox(std::move(options));
}

Component Button(ButtonOption options) { return std::make_shared<ButtonBase>(std::move(options)); }
// The label and callback given here override any in options; an empty callback is allowed, as
// Click tests it.
Component Button(ConstStringRef label, std::function<void()> on_click, ButtonOption options) {
  options.label = std::move(label);
  options.on_click = std::move(on_click);
  return Button(std::move(options));
}

// The template is defined in a source file, so the instantiations below are the value types other
// files can link against; a new type needs a line of its own.
template <typename T>
Component Slider(SliderOption<T> options) {
  return std::make_shared<SliderBase<T>>(std::move(options));
}
template Component Slider(SliderOption<std::int8_t>);
template Component Slider(SliderOption<std::int16_t>);
template Component Slider(SliderOption<std::int32_t>);
template Component Slider(SliderOption<std::int64_t>);
template Component Slider(SliderOption<std::uint8_t>);
template Component Slider(SliderOption<std::uint16_t>);
template Component Slider(SliderOption<std::uint32_t>);
template Component Slider(SliderOption<std::uint64_t>);
template Component Slider(SliderOption<float>);
template Component Slider(SliderOption<double>);

// Builds the plain slider first and wraps it with the label, so the component returned is the
// wrapper and the slider its child. The direction and colours keep the defaults of SliderOption.
Component Slider(ConstStringRef label, Ref<int> value, ConstRef<int> min, ConstRef<int> max, ConstRef<int> increment) {
  SliderOption<int> option;
  option.value = std::move(value);
  option.min = std::move(min);
  option.max = std::move(max);
  option.increment = std::move(increment);
  return std::make_shared<SliderWithLabel<int>>(std::move(label), Slider(std::move(option)));
}
Component Slider(ConstStringRef label, Ref<float> value, ConstRef<float> min, ConstRef<float> max,
                 ConstRef<float> increment) {
  SliderOption<float> option;
  option.value = std::move(value);
  option.min = std::move(min);
  option.max = std::move(max);
  option.increment = std::move(increment);
  return std::make_shared<SliderWithLabel<float>>(std::move(label), Slider(std::move(option)));
}

}  // namespace ftxui
