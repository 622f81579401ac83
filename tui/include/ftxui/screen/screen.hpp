#pragma once

#include <ftxui/screen/box.hpp>
#include <ftxui/screen/color.hpp>

#include <string>
#include <vector>

namespace ftxui {

// One cell.  A wide glyph sits in the cell of its left half; the right half
// holds an empty string.
struct Pixel {
  std::string character = " ";
  Color foreground_color;
  Color background_color;
  bool bold = false;
  bool dim = false;
  bool inverted = false;
  bool underlined = false;
  bool operator==(const Pixel&) const = default;
};

namespace Dimension {
struct Size {
  int dimx;
  int dimy;
};
inline Size Fixed(int v) { return {v, v}; }
// The size of the controlling terminal (80x24 when it cannot be asked).
Size Full();
}  // namespace Dimension

class Node;

class Screen {
 public:
  Screen(int dimx, int dimy);
  static Screen Create(Dimension::Size width, Dimension::Size height) { return Screen(width.dimx, height.dimy); }
  static Screen Create(Dimension::Size size) { return Screen(size.dimx, size.dimy); }

  int dimx() const { return dimx_; }
  int dimy() const { return dimy_; }

  // The cell at (x, y); outside the screen a scratch cell is answered.
  Pixel& PixelAt(int x, int y);
  const Pixel& PixelAt(int x, int y) const;
  std::string& at(int x, int y) { return PixelAt(x, y).character; }

  // Every row with the colour and style escape sequences, rows joined by "\n".
  std::string ToString() const;
  // One row with its SGR sequences, ending with a reset.
  std::string RowToString(int y) const;
  // What turns a terminal that shows `before` into this screen: only the cells that differ are
  // written, each run of them after a cursor move, with their styles (a wide glyph is written
  // whole), and the style is reset at the end.  Empty when nothing changed.  A `before` of
  // another size counts as blank: after "\x1B[2J" the output draws every cell that is not.
  std::string ChangesSince(const Screen& before) const;
  // The text of row y without styles (a wide glyph once, its right half not repeated).
  std::string PlainRow(int y) const;
  // Every plain row joined by "\n".
  std::string PlainText() const;

  void Clear();

  // Drawing is clipped to the stencil (frames narrow it while drawing their content).
  Box stencil;

 private:
  int dimx_;
  int dimy_;
  std::vector<std::vector<Pixel>> pixels_;
  mutable Pixel scratch_;
};

}  // namespace ftxui
