#pragma once

namespace ftxui {
namespace Terminal {

// How many colours the terminal the screen is written to can show.  Colours beyond them are
// written as the nearest it has; with Palette1 none is written at all (styles stay).
enum Color {
  Palette1,
  Palette16,
  Palette256,
  TrueColor,
};

// TrueColor until a program's full screen sets what its terminal has
// (ScreenInteractive::Fullscreen, from TERM's terminfo entry and NO_COLOR).
Color ColorSupport();
void SetColorSupport(Color color);

}  // namespace Terminal
}  // namespace ftxui
