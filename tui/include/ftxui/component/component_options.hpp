#pragma once

#include <ftxui/dom/elements.hpp>
#include <ftxui/util/ref.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace ftxui {

// What an entry's drawing depends on.
struct EntryState {
  std::string label;
  bool state = false;    // ticked / chosen
  bool active = false;   // the current entry of its list
  bool focused = false;  // active and the list has the focus
  int index = -1;
};

struct MenuEntryOption {
  std::function<Element(const EntryState&)> transform;
};

struct MenuOption {
  static MenuOption Vertical();
  static MenuOption Horizontal();

  ConstStringListRef entries;
  Ref<int> selected = 0;
  MenuEntryOption entries_option;
  Direction direction = Direction::Down;
  std::function<void()> on_change;
  std::function<void()> on_enter;
  Ref<int> focused_entry = 0;
};

struct RadioboxOption {
  static RadioboxOption Simple();

  ConstStringListRef entries;
  Ref<int> selected = 0;
  std::function<Element(const EntryState&)> transform;
  std::function<void()> on_change = [] {};
  Ref<int> focused_entry = 0;
};

struct CheckboxOption {
  static CheckboxOption Simple();

  ConstStringRef label = "Checkbox";
  Ref<bool> checked = false;
  std::function<Element(const EntryState&)> transform;
  std::function<void()> on_change = [] {};
};

struct ButtonOption {
  static ButtonOption Ascii();
  static ButtonOption Simple();
  static ButtonOption Border();
  // A bar that is light when focused and dark otherwise; drawn without the
  // animation (the colours switch at once).
  static ButtonOption Animated();
  static ButtonOption Animated(Color color);
  static ButtonOption Animated(Color background, Color foreground);
  static ButtonOption Animated(Color background, Color foreground, Color background_active, Color foreground_active);

  ConstStringRef label = "Button";
  std::function<void()> on_click = [] {};
  std::function<Element(const EntryState&)> transform;
};

template <typename T>
struct SliderOption {
  Ref<T> value;
  ConstRef<T> min = T(0);
  ConstRef<T> max = T(100);
  ConstRef<T> increment = (T(100) - T(0)) / T(20);
  Direction direction = Direction::Right;
  Color color_active = Color::White;
  Color color_inactive = Color::GrayDark;
  std::function<void()> on_change;
};

}  // namespace ftxui
