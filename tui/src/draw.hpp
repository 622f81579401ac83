// Drawing helpers shared by the element kinds (not part of the public surface).
#pragma once

#include <ftxui/dom/node.hpp>

#include <functional>
#include <string>
#include <vector>

namespace ftxui {

// The cell at (x, y) when it lies inside the screen and its stencil, else null.
Pixel* Cell(Screen& screen, int x, int y);
// Writes a glyph of width 1 or 2 at (x, y); a wide glyph that would cross x_max
// or the stencil is not drawn.  Answers whether it was drawn.
bool PutGlyph(Screen& screen, int x, int y, const std::string& glyph, int width, int x_max);
void ForEachCell(Screen& screen, const Box& box, const std::function<void(Pixel&)>& fn);

// One child's size along the axis a box lays out.
struct Extent {
  int min = 0;
  int grow = 0;
  int shrink = 0;
};
// Sizes that add up to `target`: extra space goes to growing items in
// proportion to their weight, missing space is taken from shrinking items.
std::vector<int> Distribute(const std::vector<Extent>& items, int target);

}  // namespace ftxui
