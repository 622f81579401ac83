#pragma once

#include <ftxui/component/mouse.hpp>

#include <string>

namespace ftxui {

// A key, a mouse report or a custom wake-up.  Events compare by their input
// sequence (and kind), so Event::ArrowUp matches both "\x1B[A" and "\x1BOA"
// once the parser has read them.
struct Event {
  static Event Character(std::string input);
  static Event Character(char c);
  static Event Character(char32_t c);
  static Event Special(std::string input);
  static Event Mouse(std::string input, struct Mouse mouse);

  static const Event ArrowLeft, ArrowRight, ArrowUp, ArrowDown;
  static const Event Backspace, Delete, Return, Escape, Tab, TabReverse;
  static const Event Home, End, PageUp, PageDown, Insert;
  static const Event F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12;
  static const Event CtrlC, CtrlZ;
  static const Event Custom;

  bool is_character() const { return type_ == Type::Character; }
  const std::string& character() const { return input_; }
  bool is_mouse() const { return type_ == Type::Mouse; }
  struct Mouse& mouse() {
    return mouse_;
  }
  const struct Mouse& mouse() const { return mouse_; }
  const std::string& input() const { return input_; }
  // Readable name for logs and tests ("ArrowUp", "Character(a)", "Mouse(WheelUp 3,4)").
  std::string DebugString() const;

  bool operator==(const Event& other) const { return type_ == other.type_ && input_ == other.input_; }
  bool operator!=(const Event& other) const { return !(*this == other); }

 private:
  enum class Type {
    Unknown,
    Character,
    Mouse,
    Special
  };
  Type type_ = Type::Unknown;
  std::string input_;
  struct Mouse mouse_;
};

}  // namespace ftxui
