/*
 * Lays out a tree of nodes and draws it on a Screen, with the cell and sizing helpers that go with
 * it. The Node methods here pass each call on to children_, and the free Render function repeats
 * the layout until the tree settles, then draws once. Cell limits access to the stencil and the
 * screen. A cell with an empty character is the right half of a wide glyph, a pairing PutGlyph
 * maintains.
 */
#include <ftxui/dom/node.hpp>

#include "draw.hpp"

#include <cstdint>

namespace ftxui {

void Node::ComputeRequirement() {
  for (auto& child : children_) child->ComputeRequirement();
}

void Node::Render(Screen& screen) {
  for (auto& child : children_) child->Render(screen);
}

bool Node::NeedsIteration() const {
  for (const auto& child : children_) {
    if (child->NeedsIteration()) return true;
  }
  return false;
}

Selection Node::FindSelection(Box& box) const {
  Selection best = Selection::NORMAL;
  for (const auto& child : children_) {
    Box child_box;
    const Selection s = child->FindSelection(child_box);
    // The strict comparison lets the first child win a tie. box is written only when a child beats
    // NORMAL, so otherwise the caller's value stays.
    if (s > best) {
      best = s;
      box = child_box;
    }
  }
  return best;
}

void Render(Screen& screen, Node* node) {
  const Box whole{0, screen.dimx() - 1, 0, screen.dimy() - 1};
  // Text that wraps learns its width from one layout and asks for another.
  for (int pass = 0; pass < 4; ++pass) {
    node->ComputeRequirement();
    node->SetBox(whole);
    // Asked only after SetBox, since the answer depends on the layout just made. After the fourth
    // pass the tree is drawn even if it still asks for more.
    if (!node->NeedsIteration()) break;
  }
  screen.stencil = whole;
  node->Render(screen);
}

void Render(Screen& screen, const Element& element) {
  if (element) Render(screen, element.get());
}

Pixel* Cell(Screen& screen, int x, int y) {
  if (!screen.stencil.Contain(x, y)) return nullptr;
  // The stencil may reach past the screen, where PixelAt would hand out its scratch pixel instead
  // of a real cell.
  if (x < 0 || y < 0 || x >= screen.dimx() || y >= screen.dimy()) return nullptr;
  return &screen.PixelAt(x, y);
}

bool PutGlyph(Screen& screen, int x, int y, const std::string& glyph, int width, int x_max) {
  if (width == 2 && (x + 1 > x_max || !Cell(screen, x + 1, y))) return false;  // a half glyph is never drawn
  Pixel* p = Cell(screen, x, y);
  if (!p) return false;
  // Overwriting half of a wide glyph blanks the other half.
  if (p->character.empty()) {
    // The target is a right half, so its left half would be left without a partner.
    if (Pixel* left = Cell(screen, x - 1, y)) left->character = " ";
  }
  if (Pixel* right = Cell(screen, x + 1, y); right && right->character.empty() && width == 1) right->character = " ";
  p->character = glyph;
  if (width == 2) {
    Pixel* second = Cell(screen, x + 1, y);
    // The new right half may land on the left half of another wide glyph, whose own right half is
    // then at x + 2.
    if (Pixel* after = Cell(screen, x + 2, y); after && after->character.empty()) after->character = " ";
    second->character = "";
  }
  return true;
}

void ForEachCell(Screen& screen, const Box& box, const std::function<void(Pixel&)>& fn) {
  const Box area = Box::Intersection(box, screen.stencil);
  for (int y = area.y_min; y <= area.y_max; ++y) {
    for (int x = area.x_min; x <= area.x_max; ++x) {
      if (Pixel* p = Cell(screen, x, y)) fn(*p);
    }
  }
}

std::vector<int> Distribute(const std::vector<Extent>& items, int target) {
  std::vector<int> sizes;
  int sum_min = 0;
  for (const auto& it : items) {
    sizes.push_back(it.min);
    sum_min += it.min;
  }
  int extra = target - sum_min;
  if (extra >= 0) {
    int total = 0;
    for (const auto& it : items) total += it.grow;
    for (std::size_t i = 0; i < items.size() && total > 0; ++i) {
      // Dividing what is left by the remaining weight carries the rounding along, so no cell is
      // lost: 10 extra over three items of grow 1 gives 3, 3 and 4. The 64-bit product avoids
      // overflow.
      const int add = static_cast<int>(std::int64_t{extra} * items[i].grow / total);
      sizes[i] += add;
      extra -= add;
      total -= items[i].grow;
    }
    return sizes;
  }
  // Shrink the shrinkable items first, in proportion to their size.
  int deficit = -extra;
  int weight = 0;
  for (const auto& it : items) weight += it.shrink ? it.min : 0;
  if (weight >= deficit) {
    for (std::size_t i = 0; i < items.size() && weight > 0; ++i) {
      if (!items[i].shrink) continue;
      // Minimums 10 and 20 with a deficit of 10 lose 3 and then 7.
      const int cut = static_cast<int>(std::int64_t{deficit} * items[i].min / weight);
      sizes[i] -= cut;
      deficit -= cut;
      weight -= items[i].min;
    }
    return sizes;
  }
  // Not enough: shrinkable items vanish and the rest give way in proportion.
  deficit -= weight;
  int rest = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].shrink)
      sizes[i] = 0;
    else
      rest += items[i].min;
  }
  for (std::size_t i = 0; i < items.size() && rest > 0; ++i) {
    if (items[i].shrink) continue;
    const int cut = static_cast<int>(std::int64_t{deficit} * items[i].min / rest);
    sizes[i] -= cut;
    deficit -= cut;
    rest -= items[i].min;
  }
  return sizes;
}

}  // namespace ftxui
