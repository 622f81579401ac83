// Element kinds: text, boxes, borders, style and layout decorators.
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

#include <algorithm>
#include <cmath>

#include "draw.hpp"

namespace ftxui {

Element operator|(Element element, Decorator decorator) { return decorator(std::move(element)); }
// Wraps each element separately; the list itself gets no common wrapper.
Elements operator|(Elements elements, Decorator decorator) {
  for (auto& e : elements) e = decorator(std::move(e));
  return elements;
}
// The left decorator is applied first and ends up inside: with `size(...) | borderLight` as
// decorators, the border surrounds the sized element.
Decorator operator|(Decorator a, Decorator b) {
  return [a = std::move(a), b = std::move(b)](Element e) { return b(a(std::move(e))); };
}
Element& operator|=(Element& element, Decorator decorator) {
  element = decorator(std::move(element));
  return element;
}

namespace {

// ---- text ---------------------------------------------------------------

class Text : public Node {
 public:
  // Glyphs are split and measured once here, so layout and drawing work in terminal cells rather
  // than bytes.
  explicit Text(std::string s) {
    for (auto& g : Utf8ToGlyphs(s)) {
      const int w = GlyphWidth(g);
      width_ += w;
      glyphs_.push_back({std::move(g), w});
    }
  }
  void ComputeRequirement() override {
    requirement_ = {};
    requirement_.min_x = width_;
    requirement_.min_y = 1;
  }
  void Render(Screen& screen) override {
    int x = box_.x_min;
    const int y = box_.y_min;
    if (y > box_.y_max) return;
    // Given fewer cells than it needs, the text ends in "…" so the cut shows.
    const bool cut = width_ > box_.x_max - box_.x_min + 1 && box_.x_max >= box_.x_min;
    // Keeps the last cell free for the mark. For 8 narrow glyphs in columns 0 to 4, last is 3:
    // four glyphs are drawn and the mark goes to column 4. If a wide glyph stops the loop earlier,
    // the mark follows directly after the last glyph drawn.
    const int last = cut ? box_.x_max - 1 : box_.x_max;
    for (const auto& [g, w] : glyphs_) {
      if (x + w - 1 > last) break;
      PutGlyph(screen, x, y, g, w, last);
      x += w;
    }
    if (cut) PutGlyph(screen, x, y, "…", 1, box_.x_max);
  }

 private:
  std::vector<std::pair<std::string, int>> glyphs_;
  int width_ = 0;
};

// Puts one glyph on each row; the column is as wide as the widest glyph.
class VText : public Node {
 public:
  explicit VText(std::string s) {
    for (auto& g : Utf8ToGlyphs(s)) {
      width_ = std::max(width_, GlyphWidth(g));
      glyphs_.push_back(std::move(g));
    }
  }
  void ComputeRequirement() override {
    requirement_ = {};
    requirement_.min_x = width_;
    requirement_.min_y = static_cast<int>(glyphs_.size());
  }
  void Render(Screen& screen) override {
    int y = box_.y_min;
    for (const auto& g : glyphs_) {
      if (y > box_.y_max) break;
      PutGlyph(screen, box_.x_min, y++, g, GlyphWidth(g), box_.x_max);
    }
  }

 private:
  std::vector<std::string> glyphs_;
  int width_ = 0;
};

// Words laid out left to right, wrapped at the width of the last layout.
class WrappedText : public Node {
 public:
  // The text is broken between glyphs, not at spaces, so every glyph's width is kept for counting
  // rows and for drawing them.
  explicit WrappedText(const std::string& s) {
    for (auto& g : Utf8ToGlyphs(s)) {
      const int w = GlyphWidth(g);
      full_ += w;
      glyphs_.push_back({std::move(g), w});
    }
  }
  void ComputeRequirement() override {
    requirement_ = {};
    // Asks for the whole text on one line but accepts less. The height comes from the width of the
    // previous box, as the new width is not known until SetBox; before the first box it is 1.
    requirement_.min_x = full_;
    requirement_.flex_shrink_x = 1;
    laid_width_ = width_;
    requirement_.min_y = Rows(laid_width_);
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    // At least 1, because 0 stands for "no box yet" in Rows().
    width_ = std::max(1, box.x_max - box.x_min + 1);
  }
  // True when the box just given needs another number of rows than was asked for. Ten narrow
  // glyphs first ask for 1 row; a box 4 wide needs 3, so the next pass asks for 3 and, if the
  // width holds, the layout settles.
  bool NeedsIteration() const override { return Rows(width_) != requirement_.min_y; }
  void Render(Screen& screen) override {
    int x = box_.x_min, y = box_.y_min;
    for (const auto& [g, w] : glyphs_) {
      // Must break at the same places as Rows(), or the text would not match the height it asked
      // for. The second condition keeps a glyph wider than the box from leaving an empty row
      // before it.
      if (x + w - 1 > box_.x_max && x > box_.x_min) {
        x = box_.x_min;
        ++y;
      }
      if (y > box_.y_max) return;
      PutGlyph(screen, x, y, g, w, box_.x_max);
      x += w;
    }
  }

 private:
  int Rows(int width) const {
    if (width <= 0 || width >= full_) return 1;
    int rows = 1, used = 0;
    for (const auto& [g, w] : glyphs_) {
      // Counted glyph by glyph, because dividing the widths would be wrong for wide glyphs: three
      // glyphs of 2 cells at width 3 take 3 rows, though 6 / 3 is 2.
      if (used + w > width && used > 0) {
        ++rows;
        used = 0;
      }
      used += w;
    }
    return rows;
  }
  std::vector<std::pair<std::string, int>> glyphs_;
  int full_ = 0;
  int width_ = 0;  // the width of the last box; 0 before the first
  int laid_width_ = 0;
};

// Picks one of two layouts from the width of the last box. Since the height depends on that
// choice, a change of form takes one more layout pass: laid_ is the form that was measured and is
// the one drawn, while Choice() is the form that suits the current box.
class WideOrNarrow : public Node {
 public:
  WideOrNarrow(Element wide, Element narrow) : Node(Elements{std::move(wide), std::move(narrow)}) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    laid_ = Choice();
    // As wide as the wide form, and willing to give that up: short of room, it takes the narrow one.
    requirement_ = children_[laid_]->requirement();
    // The wide form's width is requested even while the narrow one is in use; otherwise the
    // element could not return to the wide form when room comes back.
    requirement_.min_x = children_[0]->requirement().min_x;
    requirement_.flex_shrink_x = 1;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    width_ = box.x_max - box.x_min + 1;
    children_[Choice()]->SetBox(box);
  }
  // With a wide form of 20 cells and a box of 12, Choice() answers 1 while laid_ is still 0, so
  // another pass measures the narrow form's height. The form in use may itself hold text that
  // wraps and needs a pass.
  bool NeedsIteration() const override { return Choice() != laid_ || children_[laid_]->NeedsIteration(); }
  void Render(Screen& screen) override { children_[laid_]->Render(screen); }
  Selection FindSelection(Box& box) const override { return children_[laid_]->FindSelection(box); }

 private:
  // Before the first box the wide form is asked for: its width is what the layout should try to give.
  std::size_t Choice() const { return width_ < 0 || width_ >= children_[0]->requirement().min_x ? 0 : 1; }
  // Negative until the first box is set; 0 is a possible width of a real box.
  int width_ = -1;
  std::size_t laid_ = 0;
};

// Wraps at spaces and keeps the newlines of the text. Like WrappedText, it asks for the height
// that fits its previous width and requests another pass when the new width changes the number of
// lines.
class Paragraph : public Node {
 public:
  explicit Paragraph(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t j = s.find_first_of(" \n", i);
      const std::string word = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
      // Empty pieces are dropped, so a run of spaces counts as one.
      if (!word.empty()) words_.push_back({word, string_width(word)});
      if (j == std::string::npos) break;
      // Kept as an entry of its own with width 0, so Lines() can end the line there; two in a row
      // give a blank line.
      if (s[j] == '\n') words_.push_back({"\n", 0});
      i = j + 1;
    }
  }
  void ComputeRequirement() override {
    requirement_ = {};
    // The minimum width is that of the longest word, not of the whole text.
    for (const auto& w : words_) requirement_.min_x = std::max(requirement_.min_x, w.second);
    // Before the first box a very large width is assumed, so that in practice just the newlines
    // break lines.
    laid_width_ = width_ > 0 ? width_ : 1 << 20;
    requirement_.min_y = static_cast<int>(Lines(laid_width_).size());
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    width_ = std::max(1, box.x_max - box.x_min + 1);
  }
  bool NeedsIteration() const override {
    // The width is compared first to avoid wrapping again when nothing changed. "aaa bb cc" asks
    // for 1 line at first; at width 6 it becomes "aaa bb" and "cc", so the layout has to run
    // again.
    return width_ != laid_width_ && static_cast<int>(Lines(width_).size()) != requirement_.min_y;
  }
  void Render(Screen& screen) override {
    int y = box_.y_min;
    for (const auto& line : Lines(width_)) {
      if (y > box_.y_max) break;
      int x = box_.x_min;
      for (const auto& g : Utf8ToGlyphs(line)) {
        const int w = GlyphWidth(g);
        if (x + w - 1 > box_.x_max) break;
        PutGlyph(screen, x, y, g, w, box_.x_max);
        x += w;
      }
      ++y;
    }
  }

 private:
  std::vector<std::string> Lines(int width) const {
    std::vector<std::string> lines;
    std::string line;
    int used = 0;
    // Whether the current line already holds a word, and so needs a space before the next one.
    bool open = false;
    for (const auto& [word, w] : words_) {
      if (word == "\n") {
        lines.push_back(line);
        line.clear();
        used = 0;
        open = false;
        continue;
      }
      // The 1 is the space that would join the word to the line.
      if (open && used + 1 + w > width) {
        lines.push_back(line);
        line.clear();
        used = 0;
        open = false;
      }
      // The line is empty here: a word this wide cannot have passed the check above on an open
      // line. At width 4, "abcdefghij" gives "abcd" and "efgh", and "ij" stays open so that a
      // following "k" makes "ij k".
      if (w > width) {
        // A word wider than the box (a long path) is broken at the box's edge, never cut off.
        for (auto& g : Utf8ToGlyphs(word)) {
          const int gw = GlyphWidth(g);
          if (used + gw > width && used > 0) {
            lines.push_back(line);
            line.clear();
            used = 0;
          }
          line += g;
          used += gw;
        }
        open = true;
        continue;
      }
      if (open) {
        line += ' ';
        ++used;
      }
      line += word;
      used += w;
      open = true;
    }
    // An empty text still yields one line, so the height is at least 1. A newline at the very end
    // adds no further line.
    if (open || lines.empty()) lines.push_back(line);
    return lines;
  }
  std::vector<std::pair<std::string, int>> words_;
  int width_ = 0;
  int laid_width_ = 0;
};

// ---- lines and borders --------------------------------------------------

struct Charset {
  const char* horizontal;
  const char* vertical;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
};

// The style's enum value is the index, so the rows must stay in the order of BorderStyle and the
// argument must be one of its enumerators.
const Charset& CharsetOf(BorderStyle style) {
  static const Charset kSets[] = {
      {"─", "│", "┌", "┐", "└", "┘"},  // LIGHT
      {"╌", "╎", "┌", "┐", "└", "┘"},  // DASHED
      {"━", "┃", "┏", "┓", "┗", "┛"},  // HEAVY
      {"═", "║", "╔", "╗", "╚", "╝"},  // DOUBLE
      {"─", "│", "╭", "╮", "╰", "╯"},  // ROUNDED
      {" ", " ", " ", " ", " ", " "},  // EMPTY
  };
  return kSets[style];
}

class Separator : public Node {
 public:
  explicit Separator(BorderStyle style) : style_(style) {}
  void ComputeRequirement() override {
    requirement_ = {};
    requirement_.min_x = 1;
    requirement_.min_y = 1;
  }
  void Render(Screen& screen) override {
    // The direction follows from the box and not from the parent: a box one column wide gets the
    // vertical line, anything wider the horizontal one. In an hbox the separator is given one
    // column and the full height, hence a vertical line.
    const bool column = box_.x_min == box_.x_max;
    const std::string c = column ? CharsetOf(style_).vertical : CharsetOf(style_).horizontal;
    ForEachCell(screen, box_, [&](Pixel& p) { p.character = c; });
  }

 private:
  BorderStyle style_;
};

// Child 0 is the content; an optional child 1 is the title, which lies on the top line and adds no
// height.
class Border : public Node {
 public:
  Border(Elements children, BorderStyle style) : Node(std::move(children)), style_(style) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    // Starts from the content's requirement, so the border grows and shrinks as its content does.
    // The title can widen it: content of 5 cells under a title of 9 asks for 9 + 2 = 11.
    requirement_ = children_[0]->requirement();
    if (children_.size() > 1) requirement_.min_x = std::max(requirement_.min_x, children_[1]->requirement().min_x);
    requirement_.min_x += 2;
    requirement_.min_y += 2;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox({box.x_min + 1, box.x_max - 1, box.y_min + 1, box.y_max - 1});
    if (children_.size() > 1) children_[1]->SetBox({box.x_min + 1, box.x_max - 1, box.y_min, box.y_min});
  }
  void Render(Screen& screen) override {
    children_[0]->Render(screen);
    // Two opposite lines need at least 2 cells in both directions; in a smaller box neither lines
    // nor title are drawn.
    if (box_.x_min >= box_.x_max || box_.y_min >= box_.y_max) return;
    const Charset& cs = CharsetOf(style_);
    auto put = [&](int x, int y, const char* c) {
      if (Pixel* p = Cell(screen, x, y)) p->character = c;
    };
    for (int x = box_.x_min + 1; x < box_.x_max; ++x) {
      put(x, box_.y_min, cs.horizontal);
      put(x, box_.y_max, cs.horizontal);
    }
    for (int y = box_.y_min + 1; y < box_.y_max; ++y) {
      put(box_.x_min, y, cs.vertical);
      put(box_.x_max, y, cs.vertical);
    }
    put(box_.x_min, box_.y_min, cs.top_left);
    put(box_.x_max, box_.y_min, cs.top_right);
    put(box_.x_min, box_.y_max, cs.bottom_left);
    put(box_.x_max, box_.y_max, cs.bottom_right);
    // Drawn last because the loop above has already filled the top row with line glyphs.
    if (children_.size() > 1) children_[1]->Render(screen);
  }

 private:
  BorderStyle style_;
};

class Gauge : public Node {
 public:
  Gauge(float progress, Direction direction) : progress_(progress), direction_(direction) {
    // A comparison with NaN is false, so negating it catches NaN as well as negative values;
    // std::min alone would let NaN through to the rounding in Render.
    if (!(progress_ >= 0.f)) progress_ = 0.f;  // NaN too
    progress_ = std::min(progress_, 1.f);
  }
  void ComputeRequirement() override {
    requirement_ = {};
    const bool horizontal = direction_ == Direction::Left || direction_ == Direction::Right;
    requirement_.min_x = 1;
    requirement_.min_y = 1;
    (horizontal ? requirement_.flex_grow_x : requirement_.flex_grow_y) = 1;
    (horizontal ? requirement_.flex_shrink_x : requirement_.flex_shrink_y) = 1;
  }
  void Render(Screen& screen) override {
    static const char* kEighths[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
    static const char* kUpEighths[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    const bool horizontal = direction_ == Direction::Left || direction_ == Direction::Right;
    const int length = horizontal ? box_.x_max - box_.x_min + 1 : box_.y_max - box_.y_min + 1;
    // The bar's length is counted in eighths of a cell. At 0.33 over 10 cells this is 26: cells 0
    // to 2 get 8 eighths, cell 3 gets 26 - 24 = 2, and the others are clamped to 0.
    const int filled = static_cast<int>(std::lround(progress_ * length * 8));
    for (int i = 0; i < length; ++i) {
      const int eighths = std::clamp(filled - i * 8, 0, 8);
      // Partial cells exist only growing rightwards or upwards; other directions fill whole cells.
      const bool partial_ok = direction_ == Direction::Right || direction_ == Direction::Up;
      // Leftward and downward bars round to whole cells: the 2 eighths of that example leave cell
      // 3 blank, while 4 or more would fill it.
      const int shown = partial_ok ? eighths : (eighths >= 4 ? 8 : 0);
      const char* c = horizontal ? kEighths[shown] : kUpEighths[shown];
      // Repeats the same cell across the thickness of the bar.
      for (int other = horizontal ? box_.y_min : box_.x_min; other <= (horizontal ? box_.y_max : box_.x_max); ++other) {
        int x = 0, y = 0;
        // i counts from the end where the bar starts, so Left and Up run backwards through the
        // coordinates.
        switch (direction_) {
          case Direction::Right: x = box_.x_min + i, y = other; break;
          case Direction::Left: x = box_.x_max - i, y = other; break;
          case Direction::Up: x = other, y = box_.y_max - i; break;
          case Direction::Down: x = other, y = box_.y_min + i; break;
        }
        if (Pixel* p = Cell(screen, x, y)) p->character = c;
      }
    }
  }

 private:
  float progress_;
  Direction direction_;
};

// Asks for no room. With grow_ it takes a share of the leftover space, which is how the centering
// and right-aligning helpers push their content; without it, it also fills missing grid cells.
class Empty : public Node {
 public:
  explicit Empty(bool grow) : grow_(grow) {}
  void ComputeRequirement() override {
    requirement_ = {};
    if (grow_) requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
  }

 private:
  bool grow_;
};

// ---- boxes --------------------------------------------------------------

// Children side by side (horizontal) or one above the other; the main axis
// is shared out by Distribute, the cross axis is given whole to each child.
class LinearBox : public Node {
 public:
  LinearBox(Elements children, bool horizontal) : Node(std::move(children)), horizontal_(horizontal) {}
  void ComputeRequirement() override {
    // The flex values of the children are not passed up: a filler spreads the children inside this
    // box but does not make the box itself grow. For that the box has to be wrapped in one of the
    // flex decorators.
    requirement_ = {};
    for (auto& c : children_) {
      c->ComputeRequirement();
      const auto r = c->requirement();
      (horizontal_ ? requirement_.min_x : requirement_.min_y) += horizontal_ ? r.min_x : r.min_y;
      int& cross = horizontal_ ? requirement_.min_y : requirement_.min_x;
      cross = std::max(cross, horizontal_ ? r.min_y : r.min_x);
    }
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    std::vector<Extent> items;
    for (auto& c : children_) {
      const auto r = c->requirement();
      items.push_back(horizontal_ ? Extent{r.min_x, r.flex_grow_x, r.flex_shrink_x}
                                  : Extent{r.min_y, r.flex_grow_y, r.flex_shrink_y});
    }
    // Uses the requirements from the preceding ComputeRequirement pass. For an hbox 10 wide
    // holding a 3-cell text and a filler, the sizes are 3 and 7, so the children get columns 0 to
    // 2 and 3 to 9.
    const auto sizes = Distribute(items, horizontal_ ? box.x_max - box.x_min + 1 : box.y_max - box.y_min + 1);
    int at = horizontal_ ? box.x_min : box.y_min;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      // Starting from the whole box gives the child the full cross axis. Bounds are inclusive, so
      // a child of size 0 ends one before it starts, which is an empty box.
      Box child = box;
      (horizontal_ ? child.x_min : child.y_min) = at;
      (horizontal_ ? child.x_max : child.y_max) = at + sizes[i] - 1;
      children_[i]->SetBox(child);
      at += sizes[i];
    }
  }

 private:
  bool horizontal_;
};

// Gives its children the same box, one on top of another. It asks for the largest value of each
// requirement, so the biggest layer fits and one flexible layer makes the whole flexible.
class DBox : public Node {
 public:
  using Node::Node;
  void ComputeRequirement() override {
    requirement_ = {};
    for (auto& c : children_) {
      c->ComputeRequirement();
      const auto r = c->requirement();
      requirement_.min_x = std::max(requirement_.min_x, r.min_x);
      requirement_.min_y = std::max(requirement_.min_y, r.min_y);
      requirement_.flex_grow_x = std::max(requirement_.flex_grow_x, r.flex_grow_x);
      requirement_.flex_grow_y = std::max(requirement_.flex_grow_y, r.flex_grow_y);
      requirement_.flex_shrink_x = std::max(requirement_.flex_shrink_x, r.flex_shrink_x);
      requirement_.flex_shrink_y = std::max(requirement_.flex_shrink_y, r.flex_shrink_y);
    }
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    for (auto& c : children_) c->SetBox(box);
  }
};

class GridBox : public Node {
 public:
  explicit GridBox(std::vector<Elements> lines) : lines_(std::move(lines)) {
    for (auto& line : lines_) {
      columns_ = std::max(columns_, static_cast<int>(line.size()));
      // The cells are listed here too because NeedsIteration and FindSelection are inherited from
      // Node, which knows children_ but not lines_.
      for (auto& e : line) children_.push_back(e);
    }
    // Short rows can be filled up only after the loop above has found the widest one. From here on
    // lines_ is rectangular, and the loops below index it without checking row lengths.
    for (auto& line : lines_) {
      while (static_cast<int>(line.size()) < columns_) line.push_back(std::make_shared<Empty>(false));
    }
  }
  void ComputeRequirement() override {
    // Measured afresh in each pass, since a cell that wrapped asks for another height the next
    // time.
    widths_.assign(columns_, 0);
    heights_.assign(lines_.size(), 0);
    for (std::size_t y = 0; y < lines_.size(); ++y) {
      for (int x = 0; x < columns_; ++x) {
        auto& e = lines_[y][x];
        e->ComputeRequirement();
        widths_[x] = std::max(widths_[x], e->requirement().min_x);
        heights_[y] = std::max(heights_[y], e->requirement().min_y);
      }
    }
    requirement_ = {};
    for (int w : widths_) requirement_.min_x += w;
    for (int h : heights_) requirement_.min_y += h;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    // Short of room, the last column gives way (its cells cut or wrap) so that the columns before
    // it, which name what the row is, stay whole.
    int give = columns_ - 1;  // the last column that takes any room (a table's last may be a bare border)
    while (give > 0 && widths_[give] == 0) --give;
    // With widths 5, 8 and 0, column 1 gives way and the others need 5. A box of 9 leaves it 4
    // cells, one of 30 its full 8. A box of 3 still leaves it 1 cell, so the grid then reaches
    // past its box.
    int others = 0;
    for (int c = 0; c < columns_; ++c) others += c == give ? 0 : widths_[c];
    const int give_width =
        give < 0 ? 0 : std::clamp(box.x_max - box.x_min + 1 - others, std::min(1, widths_[give]), widths_[give]);
    int y = box.y_min;
    for (std::size_t r = 0; r < lines_.size(); ++r) {
      int x = box.x_min;
      for (int c = 0; c < columns_; ++c) {
        const int w = c == give ? give_width : widths_[c];
        // A cell gets the full column width and row height, not its own size, so lines and
        // backgrounds inside it reach the neighbouring cells.
        lines_[r][c]->SetBox({x, x + w - 1, y, y + heights_[r] - 1});
        x += w;
      }
      y += heights_[r];
    }
  }
  void Render(Screen& screen) override {
    for (auto& line : lines_)
      for (auto& e : line) e->Render(screen);
  }

 private:
  std::vector<Elements> lines_;
  int columns_ = 0;
  std::vector<int> widths_;
  std::vector<int> heights_;
};

// ---- decorators ---------------------------------------------------------

// One child, same requirement and box.
class Decorated : public Node {
 public:
  explicit Decorated(Element child) : Node(Elements{std::move(child)}) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = children_[0]->requirement();
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox(box);
  }
};

class Styled : public Decorated {
 public:
  Styled(Element child, std::function<void(Pixel&)> style) : Decorated(std::move(child)), style_(std::move(style)) {}
  void Render(Screen& screen) override {
    // The child draws first and the style is laid over its whole box. With nested decorators the
    // outer one therefore runs last: in `text("x") | color(Color::Red) | color(Color::Blue)` the
    // result is blue.
    Node::Render(screen);
    ForEachCell(screen, box_, style_);
  }

 private:
  std::function<void(Pixel&)> style_;
};

class Flexed : public Decorated {
 public:
  Flexed(Element child, std::function<void(Requirement&)> change)
      : Decorated(std::move(child)), change_(std::move(change)) {}
  void ComputeRequirement() override {
    Decorated::ComputeRequirement();
    // Alters this node's copy of the requirement; the child's own stays unchanged.
    change_(requirement_);
  }

 private:
  std::function<void(Requirement&)> change_;
};

// Limits one axis in three places: the size asked for, the box accepted and the area drawn in. A
// negative value counts as 0.
class Sized : public Decorated {
 public:
  Sized(Element child, WidthOrHeight direction, Constraint constraint, int value)
      : Decorated(std::move(child)), direction_(direction), constraint_(constraint), value_(std::max(0, value)) {}
  void ComputeRequirement() override {
    Decorated::ComputeRequirement();
    int& min = direction_ == WIDTH ? requirement_.min_x : requirement_.min_y;
    int& grow = direction_ == WIDTH ? requirement_.flex_grow_x : requirement_.flex_grow_y;
    int& shrink = direction_ == WIDTH ? requirement_.flex_shrink_x : requirement_.flex_shrink_y;
    // For a child that asks for 12 and a value of 8, LESS_THAN and EQUAL give 8 and GREATER_THAN
    // keeps 12.
    switch (constraint_) {
      case LESS_THAN: min = std::min(min, value_); break;
      case EQUAL: min = value_; break;
      case GREATER_THAN: min = std::max(min, value_); break;
    }
    // An exact size must not flex. The other two constraints keep the child's flex values.
    if (constraint_ == EQUAL) grow = shrink = 0;
  }
  void SetBox(Box box) override {
    // A parent may hand over more than was asked, for instance along the cross axis of a box, so
    // the limit is applied again: with value 8 and x_min 2, x_max is at most 9. GREATER_THAN sets
    // no upper bound and passes the box on.
    if (constraint_ != GREATER_THAN) {
      if (direction_ == WIDTH)
        box.x_max = std::min(box.x_max, box.x_min + value_ - 1);
      else
        box.y_max = std::min(box.y_max, box.y_min + value_ - 1);
    }
    Decorated::SetBox(box);
  }
  void Render(Screen& screen) override {
    // The child may need more than the limit, so its drawing is clipped to the box. Intersecting
    // with the old stencil keeps the limits of outer elements, and restoring it lets the siblings
    // draw normally.
    const Box saved = screen.stencil;
    screen.stencil = Box::Intersection(saved, box_);
    Node::Render(screen);
    screen.stencil = saved;
  }

 private:
  WidthOrHeight direction_;
  Constraint constraint_;
  int value_;
};

class Focus : public Decorated {
 public:
  Focus(Element child, Selection kind) : Decorated(std::move(child)), kind_(kind) {}
  // Answers for itself without asking the child, so an outer mark hides an inner one:
  // `select(focus(x))` counts as selected, not focused.
  Selection FindSelection(Box& box) const override {
    box = box_;
    return kind_;
  }

 private:
  Selection kind_;
};

// A window onto content that may be larger than its box. It still asks for the content's full size
// and scrolls when it is given less.
class Frame : public Decorated {
 public:
  Frame(Element child, bool x, bool y) : Decorated(std::move(child)), x_(x), y_(y) {}
  void SetBox(Box box) override {
    Node::SetBox(box);
    const auto r = requirement_;
    const int ext_x = box.x_max - box.x_min + 1;
    const int ext_y = box.y_max - box.y_min + 1;
    // On a scrolling axis the content keeps the size it needs, such as 100 rows in a box of 20; on
    // the other axis it has to fit the box.
    const int int_x = x_ ? std::max(r.min_x, ext_x) : ext_x;
    const int int_y = y_ ? std::max(r.min_y, ext_y) : ext_y;
    Box inner{box.x_min, box.x_min + int_x - 1, box.y_min, box.y_min + int_y - 1};
    // Laid out unscrolled first, because the marked part can be found only after the boxes are
    // set. Without a mark the content stays at its start.
    children_[0]->SetBox(inner);
    Box sel;
    if (children_[0]->FindSelection(sel) == Selection::NORMAL) return;
    // Rows scroll so that the marked part sits in the middle, within the content.  Columns scroll
    // only as far as needed to show the marked part, and never past its first column: a long line
    // must not carry the start of every other line (and a list's marker) out of view.
    const int sel_w = sel.x_max - sel.x_min + 1;
    // In a view of 20 columns over 50, a mark at offset 30 with width 5 gives min(30, 15) = 15, so
    // it ends at the right edge. A mark wider than the view, at offset 10 with width 40, gives
    // min(10, 30) = 10 and shows its first column.
    const int dx = std::clamp(std::min(sel.x_min - box.x_min, sel.x_min - box.x_min + sel_w - ext_x), 0,
                              std::max(0, int_x - ext_x));
    // With 100 rows in a view of 20, a mark of one row at 50 gives 50 - 10 = 40, which puts it
    // mid-view. Row 95 would give 85 and is held at 80; row 3 would give -7 and is held at 0.
    const int dy = std::clamp(sel.y_min - box.y_min - ext_y / 2 + (sel.y_max - sel.y_min + 1) / 2, 0, int_y - ext_y);
    if (dx == 0 && dy == 0) return;
    inner.x_min -= dx;
    inner.x_max -= dx;
    inner.y_min -= dy;
    inner.y_max -= dy;
    // The second layout moves the boxes of the whole content, so that drawing and reflected boxes
    // use screen positions.
    children_[0]->SetBox(inner);
  }
  Selection FindSelection(Box& box) const override {
    const Selection s = children_[0]->FindSelection(box);
    if (s != Selection::NORMAL) {
      // An enclosing frame should scroll to what this one really shows of the mark. If none of it
      // is visible, the frame's own box is reported instead.
      const Box clipped = Box::Intersection(box, box_);
      box = clipped.IsEmpty() ? box_ : clipped;
    }
    return s;
  }
  void Render(Screen& screen) override {
    const Box saved = screen.stencil;
    screen.stencil = Box::Intersection(saved, box_);
    if (!screen.stencil.IsEmpty()) Node::Render(screen);
    screen.stencil = saved;
  }

 private:
  bool x_;
  bool y_;
};

// Draws a scroll bar in a column reserved at the right. It belongs inside a frame: its own box is
// then the whole content and the stencil is the part in view, and the bar is computed from the
// two.
class VScrollIndicator : public Decorated {
 public:
  using Decorated::Decorated;
  void ComputeRequirement() override {
    Decorated::ComputeRequirement();
    requirement_.min_x += 1;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    // Keeps the content out of the bar's column, which ComputeRequirement added to the width.
    box.x_max -= 1;
    children_[0]->SetBox(box);
  }
  void Render(Screen& screen) override {
    Node::Render(screen);
    // Drawn in the visible part (the enclosing frame's stencil), in half rows.
    const Box& view = screen.stencil;
    const int inner = box_.y_max - box_.y_min + 1;
    const int outer = view.y_max - view.y_min + 1;
    if (inner <= 0 || outer <= 0) return;
    // In half rows: 100 rows of content in a view of 20, scrolled by 40, give start 2 * 40 * 20 /
    // 100 = 16 and length 2 * 20 * 20 / 100 = 8, so the bar covers rows 8 to 11 of the view.
    const int start = 2 * (view.y_min - box_.y_min) * outer / inner;
    // At least one half row, so that the bar does not vanish for very long content, where the
    // division gives 0.
    const int length = std::max(1, 2 * outer * outer / inner);
    const int x = box_.x_max;
    for (int y = view.y_min; y <= view.y_max; ++y) {
      // A row covers the halves 2n and 2n + 1; testing them separately lets the bar begin or end
      // in the middle of a cell.
      const int half = 2 * (y - view.y_min);
      const bool up = half >= start && half < start + length;
      const bool down = half + 1 >= start && half + 1 < start + length;
      if (Pixel* p = Cell(screen, x, y)) p->character = up && down ? "┃" : up ? "╹" : down ? "╻" : " ";
    }
  }
};

class Reflect : public Decorated {
 public:
  Reflect(Element child, Box& box) : Decorated(std::move(child)), target_(box) {}
  void SetBox(Box box) override {
    Decorated::SetBox(box);
    // This is the full box; Render later narrows it to the part inside the stencil, so that a
    // mouse test against it ignores what is scrolled out of view.
    target_ = box;
  }
  void Render(Screen& screen) override {
    target_ = Box::Intersection(box_, screen.stencil);
    Node::Render(screen);
  }

 private:
  // Written at layout and again at drawing, so the caller's box has to outlive the element.
  Box& target_;
};

Element Style(Element child, std::function<void(Pixel&)> fn) {
  return std::make_shared<Styled>(std::move(child), std::move(fn));
}
Element Flex(Element child, std::function<void(Requirement&)> fn) {
  return std::make_shared<Flexed>(std::move(child), std::move(fn));
}

}  // namespace

Element text(std::string s) { return std::make_shared<Text>(std::move(s)); }
Element vtext(std::string s) { return std::make_shared<VText>(std::move(s)); }
Element paragraph(const std::string& s) { return std::make_shared<Paragraph>(s); }
Element text_wrapped(const std::string& s) { return std::make_shared<WrappedText>(s); }
Element wide_or_narrow(Element wide, Element narrow) {
  return std::make_shared<WideOrNarrow>(std::move(wide), std::move(narrow));
}
Element paragraphAlignLeft(const std::string& s) { return paragraph(s); }
Element separator() { return separatorStyled(LIGHT); }
Element separatorLight() { return separatorStyled(LIGHT); }
Element separatorDouble() { return separatorStyled(DOUBLE); }
Element separatorHeavy() { return separatorStyled(HEAVY); }
Element separatorEmpty() { return separatorStyled(EMPTY); }
Element separatorStyled(BorderStyle style) { return std::make_shared<Separator>(style); }
Element border(Element child) { return borderStyled(ROUNDED, std::move(child)); }
Element borderStyled(BorderStyle style, Element child) {
  return std::make_shared<Border>(Elements{std::move(child)}, style);
}
Decorator borderStyled(BorderStyle style) {
  return [style](Element child) { return borderStyled(style, std::move(child)); };
}
Element borderLight(Element child) { return borderStyled(LIGHT, std::move(child)); }
Element borderRounded(Element child) { return borderStyled(ROUNDED, std::move(child)); }
Element borderDouble(Element child) { return borderStyled(DOUBLE, std::move(child)); }
Element borderEmpty(Element child) { return borderStyled(EMPTY, std::move(child)); }
Element window(Element title, Element content, BorderStyle style) {
  // The content goes first and the title second, the order Border relies on.
  return std::make_shared<Border>(Elements{std::move(content), std::move(title)}, style);
}
Element gauge(float p) { return gaugeDirection(p, Direction::Right); }
Element gaugeRight(float p) { return gaugeDirection(p, Direction::Right); }
Element gaugeLeft(float p) { return gaugeDirection(p, Direction::Left); }
Element gaugeUp(float p) { return gaugeDirection(p, Direction::Up); }
Element gaugeDown(float p) { return gaugeDirection(p, Direction::Down); }
Element gaugeDirection(float p, Direction d) { return std::make_shared<Gauge>(p, d); }
Element emptyElement() { return std::make_shared<Empty>(false); }
Element filler() { return std::make_shared<Empty>(true); }

Element hbox(Elements children) { return std::make_shared<LinearBox>(std::move(children), true); }
Element vbox(Elements children) { return std::make_shared<LinearBox>(std::move(children), false); }
Element dbox(Elements children) { return std::make_shared<DBox>(std::move(children)); }
Element gridbox(std::vector<Elements> lines) { return std::make_shared<GridBox>(std::move(lines)); }

Element bold(Element c) {
  return Style(std::move(c), [](Pixel& p) { p.bold = true; });
}
Element dim(Element c) {
  return Style(std::move(c), [](Pixel& p) { p.dim = true; });
}
Element inverted(Element c) {
  // Sets the flag rather than toggling it, so nesting two of these still gives inverted cells.
  return Style(std::move(c), [](Pixel& p) { p.inverted = true; });
}
Element underlined(Element c) {
  return Style(std::move(c), [](Pixel& p) { p.underlined = true; });
}
Element color(Color c, Element child) {
  return Style(std::move(child), [c](Pixel& p) { p.foreground_color = c; });
}
Element bgcolor(Color c, Element child) {
  return Style(std::move(child), [c](Pixel& p) { p.background_color = c; });
}
Decorator color(Color c) {
  return [c](Element child) { return color(c, std::move(child)); };
}
Decorator bgcolor(Color c) {
  return [c](Element child) { return bgcolor(c, std::move(child)); };
}
// The neutral decorator, for choosing between a decoration and none in one expression.
Element nothing(Element child) { return child; }

// These helpers set the fields they name and leave the others as the child has them. They run
// after the child's own requirement is known, so the outermost wins: `flex` followed by `notflex`
// does not flex.
Element flex(Element c) {
  return Flex(std::move(c),
              [](Requirement& r) { r.flex_grow_x = r.flex_grow_y = r.flex_shrink_x = r.flex_shrink_y = 1; });
}
Element flex_grow(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_grow_x = r.flex_grow_y = 1; });
}
Element flex_shrink(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_shrink_x = r.flex_shrink_y = 1; });
}
Element xflex(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_grow_x = r.flex_shrink_x = 1; });
}
Element xflex_grow(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_grow_x = 1; });
}
Element xflex_shrink(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_shrink_x = 1; });
}
Element yflex(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_grow_y = r.flex_shrink_y = 1; });
}
Element yflex_grow(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_grow_y = 1; });
}
Element yflex_shrink(Element c) {
  return Flex(std::move(c), [](Requirement& r) { r.flex_shrink_y = 1; });
}
Element notflex(Element c) {
  return Flex(std::move(c),
              [](Requirement& r) { r.flex_grow_x = r.flex_grow_y = r.flex_shrink_x = r.flex_shrink_y = 0; });
}
Decorator size(WidthOrHeight direction, Constraint constraint, int value) {
  return [=](Element child) { return std::make_shared<Sized>(std::move(child), direction, constraint, value); };
}
// The two fillers have equal weight and so share the leftover width. The row itself does not ask
// to grow, so centering shows only where the parent gives it more room than its content needs.
Element hcenter(Element c) { return hbox({filler(), std::move(c), filler()}); }
Element vcenter(Element c) { return vbox({filler(), std::move(c), filler()}); }
// The inner column can center vertically because an hbox gives its children its full height.
Element center(Element c) { return hcenter(vcenter(std::move(c))); }
Element align_right(Element c) { return hbox({filler(), std::move(c)}); }

Element frame(Element c) { return std::make_shared<Frame>(std::move(c), true, true); }
// Scrolls sideways only; the content gets the height of the box and has to fit into it.
Element xframe(Element c) { return std::make_shared<Frame>(std::move(c), true, false); }
Element yframe(Element c) { return std::make_shared<Frame>(std::move(c), false, true); }
Element focus(Element c) { return std::make_shared<Focus>(std::move(c), Selection::FOCUSED); }
Element select(Element c) { return std::make_shared<Focus>(std::move(c), Selection::SELECTED); }
Element vscroll_indicator(Element c) { return std::make_shared<VScrollIndicator>(std::move(c)); }
Decorator reflect(Box& box) {
  // Captures the box by reference, so it must still exist when the decorator is applied and while
  // the resulting element is in use.
  return [&box](Element child) { return std::make_shared<Reflect>(std::move(child), box); };
}

}  // namespace ftxui
