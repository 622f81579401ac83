#pragma once

namespace ftxui {

struct Mouse {
  enum Button {
    Left = 0,
    Middle = 1,
    Right = 2,
    None = 3,
    WheelUp = 4,
    WheelDown = 5,
    WheelLeft = 6,
    WheelRight = 7
  };
  enum Motion {
    Released = 0,
    Pressed = 1,
    Moved = 2
  };

  Button button = Button::None;
  Motion motion = Motion::Pressed;
  bool shift = false;
  bool meta = false;
  bool control = false;
  // Cell of the pointer, 0-based from the top left corner.
  int x = 0;
  int y = 0;
};

}  // namespace ftxui
