#pragma once

namespace ftxui {

// What an element asks of its parent: a minimum size and how it takes (or
// gives back) the space left over.
struct Requirement {
  int min_x = 0;
  int min_y = 0;
  int flex_grow_x = 0;
  int flex_grow_y = 0;
  int flex_shrink_x = 0;
  int flex_shrink_y = 0;
};

}  // namespace ftxui
