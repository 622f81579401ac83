#pragma once

namespace ftxui {

// A screen area; both bounds are inclusive.
struct Box {
  int x_min = 0;
  int x_max = 0;
  int y_min = 0;
  int y_max = 0;

  static Box Intersection(Box a, Box b);
  static Box Union(Box a, Box b);
  bool Contain(int x, int y) const { return x_min <= x && x <= x_max && y_min <= y && y <= y_max; }
  bool IsEmpty() const { return x_min > x_max || y_min > y_max; }
  bool operator==(const Box&) const = default;
};

}  // namespace ftxui
