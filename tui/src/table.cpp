/*
 * Lays out tables in two ways. Table keeps a grid of doubled coordinates, with cells at odd
 * positions and lines at even ones; a TableSelection writes line styles and decorators into that
 * grid, and Render turns it into a gridbox, so selections must be styled before Render is called.
 * text_table goes without such a grid: its node measures the rows once, caches where each row
 * starts and builds elements just for the rows in view, wrapping a row's last cell when room is
 * short.
 */
#include <ftxui/dom/table.hpp>

#include <ftxui/screen/string.hpp>

#include <algorithm>

#include "draw.hpp"

namespace ftxui {
namespace {

// One bit per side on which a line meets a junction; their sum indexes the glyph tables. kDown |
// kRight is 10, the top left corner.
enum Arm {
  kUp = 1,
  kDown = 2,
  kLeft = 4,
  kRight = 8
};

// Weight of a line style: light-looking styles draw as light.
int Weight(int style) {
  switch (style) {
    case HEAVY: return 2;
    case DOUBLE: return 3;
    case EMPTY: return 4;
    default: return 1;
  }
}

// Junction glyphs by arm mask, for each pair (vertical weight, horizontal weight).
const char* JunctionGlyph(int mask, int vertical, int horizontal) {
  static const char* kLight[16] = {" ", "│", "│", "│", "─", "┘", "┐", "┤", "─", "└", "┌", "├", "─", "┴", "┬", "┼"};
  static const char* kHeavy[16] = {" ", "┃", "┃", "┃", "━", "┛", "┓", "┫", "━", "┗", "┏", "┣", "━", "┻", "┳", "╋"};
  static const char* kDouble[16] = {" ", "║", "║", "║", "═", "╝", "╗", "╣", "═", "╚", "╔", "╠", "═", "╩", "╦", "╬"};
  static const char* kLightDouble[16] = {" ", "│", "│", "│", "═", "╛", "╕", "╡",
                                         "═", "╘", "╒", "╞", "═", "╧", "╤", "╪"};
  static const char* kDoubleLight[16] = {" ", "║", "║", "║", "─", "╜", "╖", "╢",
                                         "─", "╙", "╓", "╟", "─", "╨", "╥", "╫"};
  // A line without vertical arms takes the horizontal weight for both, and the other way round, so
  // that a straight piece or an end is looked up in the table of its own style and not in a mixed
  // one.
  if (!(mask & (kUp | kDown))) vertical = horizontal;
  if (!(mask & (kLeft | kRight))) horizontal = vertical;
  // Weight 4 is EMPTY: the line keeps its room in the grid but shows blanks.
  if (vertical == 4 || horizontal == 4) return " ";
  if (vertical == horizontal) return vertical == 2 ? kHeavy[mask] : vertical == 3 ? kDouble[mask] : kLight[mask];
  if (vertical == 1 && horizontal == 3) return kLightDouble[mask];
  if (vertical == 3 && horizontal == 1) return kDoubleLight[mask];
  // Pairs without a table of their own, such as heavy with light, fall back to the light glyphs.
  return kLight[mask];
}

// A line segment or a junction: draws one glyph over its whole box.
class LineGlyph : public Node {
 public:
  explicit LineGlyph(std::string glyph) : glyph_(std::move(glyph)) {}
  void ComputeRequirement() override {
    requirement_ = {};
    // One cell is the least a line needs; Render repeats the glyph over whatever box the layout
    // gives, so a segment spans a wide column or a tall row.
    requirement_.min_x = 1;
    requirement_.min_y = 1;
  }
  void Render(Screen& screen) override {
    ForEachCell(screen, box_, [&](Pixel& p) { p.character = glyph_; });
  }

 private:
  std::string glyph_;
};

}  // namespace

Table::Table() { Initialize({}); }

Table::Table(std::vector<std::vector<std::string>> rows) {
  std::vector<std::vector<Element>> elements;
  for (auto& row : rows) {
    std::vector<Element> line;
    for (auto& cell : row) line.push_back(text(std::move(cell)));
    elements.push_back(std::move(line));
  }
  Initialize(std::move(elements));
}

Table::Table(std::vector<std::vector<Element>> rows) { Initialize(std::move(rows)); }

// The elements of an initializer_list are const and cannot be moved from, so they are copied into
// a vector whose strings the other constructor can move.
Table::Table(std::initializer_list<std::vector<std::string>> rows)
    : Table(std::vector<std::vector<std::string>>(rows)) {}

void Table::Initialize(std::vector<std::vector<Element>> rows) {
  input_dim_y_ = static_cast<int>(rows.size());
  input_dim_x_ = 0;
  for (const auto& row : rows) input_dim_x_ = std::max(input_dim_x_, static_cast<int>(row.size()));
  // Cell (x, y) sits at (2x + 1, 2y + 1), with a line position on each side. Three columns give 7
  // positions: lines at 0, 2, 4 and 6, cells at 1, 3 and 5.
  dim_x_ = 2 * input_dim_x_ + 1;
  dim_y_ = 2 * input_dim_y_ + 1;
  elements_.assign(dim_y_, std::vector<Element>(dim_x_));
  // -1 means no line here; other values are a BorderStyle.
  lines_.assign(dim_y_, std::vector<int>(dim_x_, -1));
  decorators_.assign(dim_y_, std::vector<std::vector<Decorator>>(dim_x_));
  for (int y = 0; y < input_dim_y_; ++y) {
    for (int x = 0; x < input_dim_x_; ++x) {
      // Rows may differ in length: the missing cells of a short row, and null elements, become
      // empty ones, so that a null in elements_ marks a line position.
      Element cell = x < static_cast<int>(rows[y].size()) ? rows[y][x] : nullptr;
      elements_[2 * y + 1][2 * x + 1] = cell ? cell : emptyElement();
    }
  }
}

// Takes cell indexes in either order and returns grid bounds that include the lines around the
// cells. With 4 columns, columns 1 to -1 become cells 1 to 3 and x from 2 to 8. The selection
// points back to this table, which must outlive it.
TableSelection Table::SelectRectangle(int column_min, int column_max, int row_min, int row_max) {
  TableSelection s;
  s.table_ = this;
  // A table without rows or without columns has no cell to select: the selection is empty
  // (x_min_ > x_max_), so decorating it or drawing its lines changes nothing.
  if (input_dim_x_ == 0 || input_dim_y_ == 0) return s;
  // A negative index counts from the end, and one out of range is moved to the nearest cell: with
  // 4 columns, -1 gives 3, 9 gives 3 and -6 gives 0.
  auto resolve = [](int v, int dim) { return std::clamp(v < 0 ? dim + v : v, 0, dim - 1); };
  column_min = resolve(column_min, input_dim_x_);
  column_max = resolve(column_max, input_dim_x_);
  row_min = resolve(row_min, input_dim_y_);
  row_max = resolve(row_max, input_dim_y_);
  s.x_min_ = 2 * std::min(column_min, column_max);
  s.x_max_ = 2 * std::max(column_min, column_max) + 2;
  s.y_min_ = 2 * std::min(row_min, row_max);
  s.y_max_ = 2 * std::max(row_min, row_max) + 2;
  return s;
}

TableSelection Table::SelectAll() { return SelectRectangle(0, -1, 0, -1); }
TableSelection Table::SelectCell(int column, int row) { return SelectRectangle(column, column, row, row); }
TableSelection Table::SelectRow(int row) { return SelectRectangle(0, -1, row, row); }
TableSelection Table::SelectRows(int row_min, int row_max) { return SelectRectangle(0, -1, row_min, row_max); }
TableSelection Table::SelectColumn(int column) { return SelectRectangle(column, column, 0, -1); }
TableSelection Table::SelectColumns(int column_min, int column_max) {
  return SelectRectangle(column_min, column_max, 0, -1);
}

Element Table::Render() {
  // Outside the grid there is no line, so junctions on the edge need no special case.
  auto line_at = [&](int x, int y) { return y >= 0 && y < dim_y_ && x >= 0 && x < dim_x_ ? lines_[y][x] : -1; };
  // A line row (column) takes space only when a segment runs along it;
  // junction marks alone do not open it.
  std::vector<bool> row_open(dim_y_, false), column_open(dim_x_, false);
  for (int y = 0; y < dim_y_; ++y) {
    for (int x = 0; x < dim_x_; ++x) {
      if (lines_[y][x] < 0) continue;
      // Even y with odd x is a horizontal segment, odd y with even x a vertical one; a position
      // with both even is a junction and opens neither.
      if (y % 2 == 0 && x % 2 == 1) row_open[y] = true;
      if (x % 2 == 0 && y % 2 == 1) column_open[x] = true;
    }
  }
  // Line rows and columns that stay closed take no room: they are left out of the grid, so a table
  // of many rows without lines is one element per cell.
  std::vector<Elements> grid;
  grid.reserve(static_cast<std::size_t>(dim_y_));
  for (int y = 0; y < dim_y_; ++y) {
    if (y % 2 == 0 && !row_open[y]) continue;
    grid.emplace_back();
    for (int x = 0; x < dim_x_; ++x) {
      if (x % 2 == 0 && !column_open[x]) continue;
      Element e = elements_[y][x];
      if (!e) {
        const int style = lines_[y][x];
        const bool closed = (y % 2 == 0 && !row_open[y]) || (x % 2 == 0 && !column_open[x]);
        if (style < 0 || closed) {
          e = emptyElement();
        } else if (x % 2 == 0 && y % 2 == 0) {
          // A junction's arms come from its neighbours and not from its own style, so borders and
          // separators drawn in separate calls connect. A mark without a neighbouring segment
          // stays blank.
          const int up = line_at(x, y - 1), down = line_at(x, y + 1);
          const int left = line_at(x - 1, y), right = line_at(x + 1, y);
          const int mask =
              (up >= 0 ? kUp : 0) | (down >= 0 ? kDown : 0) | (left >= 0 ? kLeft : 0) | (right >= 0 ? kRight : 0);
          // The two weights may differ, as where a double border meets light separators. If up and
          // down disagree, up wins; the junction's own style counts when neither is set.
          const int vertical = Weight(up >= 0 ? up : down >= 0 ? down : style);
          const int horizontal = Weight(left >= 0 ? left : right >= 0 ? right : style);
          e = mask ? std::make_shared<LineGlyph>(JunctionGlyph(mask, vertical, horizontal)) : emptyElement();
        } else {
          e = std::make_shared<LineGlyph>(
              JunctionGlyph(y % 2 == 0 ? kLeft | kRight : kUp | kDown, Weight(style), Weight(style)));
        }
      }
      // Decorators wrap the element in the order they were added, the latest outermost. They apply
      // to this copy of the pointer, so elements_ keeps the undecorated element for the next
      // Render.
      for (const auto& d : decorators_[y][x]) e = d(std::move(e));
      grid.back().push_back(std::move(e));
    }
  }
  return gridbox(std::move(grid));
}

// Ignores cell positions and anything outside the grid, so callers can sweep whole ranges. Where
// two lines share a position the later call wins.
void TableSelection::SetLine(int x, int y, BorderStyle style) {
  if (y >= 0 && y < table_->dim_y_ && x >= 0 && x < table_->dim_x_ && (x % 2 == 0 || y % 2 == 0))
    table_->lines_[y][x] = style;
}

// Covers the line positions in the selection as well as the cells, so a background colour runs on
// across the separators; DecorateCells leaves the lines alone.
void TableSelection::Decorate(Decorator d) {
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x) table_->decorators_[y][x].push_back(d);
}

void TableSelection::DecorateCells(Decorator d) {
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x)
      if (x % 2 == 1 && y % 2 == 1) table_->decorators_[y][x].push_back(d);
}

// y / 2 is the row's index in the whole table, not in the selection. With modulo 2 and shift 1 the
// rows 1, 3 and 5 match, at y 3, 7 and 11. Vertical line positions on those rows are decorated
// too.
void TableSelection::DecorateAlternateRow(Decorator d, int modulo, int shift) {
  // A modulo of zero would divide by zero below.
  if (modulo <= 0) return;
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x)
      if (y % 2 == 1 && (y / 2) % modulo == shift) table_->decorators_[y][x].push_back(d);
}

// The same rule turned by 90 degrees: x / 2 is the column's index in the table, and the horizontal
// line positions along a matching column are included.
void TableSelection::DecorateAlternateColumn(Decorator d, int modulo, int shift) {
  if (modulo <= 0) return;
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x)
      if (x % 2 == 1 && (x / 2) % modulo == shift) table_->decorators_[y][x].push_back(d);
}

// Picks rows as DecorateAlternateRow does but skips the line positions between their cells.
void TableSelection::DecorateCellsAlternateRow(Decorator d, int modulo, int shift) {
  if (modulo <= 0) return;
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x)
      if (x % 2 == 1 && y % 2 == 1 && (y / 2) % modulo == shift) table_->decorators_[y][x].push_back(d);
}

void TableSelection::DecorateCellsAlternateColumn(Decorator d, int modulo, int shift) {
  if (modulo <= 0) return;
  for (int y = y_min_; y <= y_max_; ++y)
    for (int x = x_min_; x <= x_max_; ++x)
      if (x % 2 == 1 && y % 2 == 1 && (x / 2) % modulo == shift) table_->decorators_[y][x].push_back(d);
}

void TableSelection::Border(BorderStyle s) {
  BorderLeft(s);
  BorderRight(s);
  BorderTop(s);
  BorderBottom(s);
}
void TableSelection::BorderLeft(BorderStyle s) {
  for (int y = y_min_; y <= y_max_; ++y) SetLine(x_min_, y, s);
}
void TableSelection::BorderRight(BorderStyle s) {
  for (int y = y_min_; y <= y_max_; ++y) SetLine(x_max_, y, s);
}
void TableSelection::BorderTop(BorderStyle s) {
  for (int x = x_min_; x <= x_max_; ++x) SetLine(x, y_min_, s);
}
void TableSelection::BorderBottom(BorderStyle s) {
  for (int x = x_min_; x <= x_max_; ++x) SetLine(x, y_max_, s);
}
void TableSelection::Separator(BorderStyle s) {
  SeparatorVertical(s);
  SeparatorHorizontal(s);
}
// Draws strictly inside the bounds, so the outer lines stay as Border left them. For three whole
// columns, x runs from 0 to 6 and the separators are at 2 and 4. Crossings with horizontal
// separators are marked here too, which gives them a junction glyph.
void TableSelection::SeparatorVertical(BorderStyle s) {
  for (int x = x_min_ + 1; x < x_max_; ++x)
    if (x % 2 == 0)
      for (int y = y_min_ + 1; y < y_max_; ++y) SetLine(x, y, s);
}
void TableSelection::SeparatorHorizontal(BorderStyle s) {
  for (int y = y_min_ + 1; y < y_max_; ++y)
    if (y % 2 == 0)
      for (int x = x_min_ + 1; x < x_max_; ++x) SetLine(x, y, s);
}

}  // namespace ftxui

namespace ftxui {
namespace {

// Width in cells of text as `text` draws it; plain ASCII (the bulk of large tables) is its length.
int TextWidth(const std::string& s) {
  // Bytes from 0x80 on fail one of the two tests whether char is signed (negative) or not (above
  // 0x7E), so UTF-8 text takes the slow path.
  for (const char c : s)
    if (c < 0x20 || c > 0x7E) return string_width(s);
  return static_cast<int>(s.size());
}

bool IsPlain(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A table as a single node. ComputeRequirement reports the height for the width known so far,
// SetBox learns the real width, and NeedsIteration asks for another pass if that moves any row.
// Width changes fall on one column, the giving one; a row's height depends on its last cell alone.
class TextTable : public Node {
 public:
  TextTable(TextRows rows, std::vector<bool> right_aligned, bool* first_row_whole)
      : rows_(std::move(rows)), right_aligned_(std::move(right_aligned)), first_row_whole_(first_row_whole) {}

  void ComputeRequirement() override {
    Measure();
    // On the first pass no box is known and the width is -1: each row with cells counts as one
    // line high.
    laid_ = give_width_;
    requirement_ = {};
    for (int w : widths_) requirement_.min_x += w;
    requirement_.min_y = Tops(laid_).back();
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    give_width_ = GiveWidth(box.x_max - box.x_min + 1);
  }
  // Again when a row's height changes with the new width, even where the total stays.
  bool NeedsIteration() const override {
    if (give_width_ == laid_) return false;
    Tops(laid_);
    Tops(give_width_);  // both kept now: the newest first
    return tops_[0].second != tops_[1].second;
  }

  void Render(Screen& screen) override {
    const Box area = Box::Intersection(box_, screen.stencil);
    // Cleared before the early return, so a table scrolled out of view reports false.
    if (first_row_whole_) *first_row_whole_ = false;
    if (area.IsEmpty() || rows_.size == 0) return;
    // After a width change that moved no row, NeedsIteration ends the layout and laid_ keeps the
    // old width; its row starts are the same, so they still fit the box.
    const std::vector<int>& tops = Tops(laid_);
    if (first_row_whole_)
      *first_row_whole_ = tops[1] > tops[0] && area.x_min == box_.x_min && area.x_max == box_.x_max &&
                          box_.y_min + tops[0] >= area.y_min && box_.y_min + tops[1] - 1 <= area.y_max;
    // The first row that reaches into the area, then every row that starts in it.
    std::size_t r = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), area.y_min - box_.y_min) -
                                             tops.begin() - 1);
    // With tops 0, 1, 3, 4 and the area starting 2 rows into the table, upper_bound finds 3 at
    // index 2, so r starts at 1, the row that covers rows 1 and 2. As tops[0] is 0 and the offset
    // is not negative, r cannot fall below 0.
    for (; r < rows_.size && box_.y_min + tops[r] <= area.y_max; ++r) {
      const int height = tops[r + 1] - tops[r];
      if (height == 0) continue;
      const std::vector<std::string>& cells = rows_.row(r);
      int x = box_.x_min;
      const int y = box_.y_min + tops[r];
      for (int c = 0; c < columns_ && c < static_cast<int>(cells.size()); ++c) {
        const int w = c == give_ ? give_width_ : widths_[c];
        // Only the last cell wraps, which must agree with Height: it reserves lines for that cell
        // alone.
        Element e = c + 1 == static_cast<int>(cells.size()) ? text_wrapped(cells[c]) : text(cells[c]);
        if (c < static_cast<int>(right_aligned_.size()) && right_aligned_[c]) e = align_right(std::move(e));
        e->ComputeRequirement();
        e->SetBox({x, x + w - 1, y, y + height - 1});
        e->Render(screen);
        x += w;
      }
    }
  }

 private:
  // What every layout needs, measured once: the columns' widths and, per row, its last cell.
  void Measure() {
    // The rows are measured on the first layout and the result is reused, so later passes cost no
    // width computation for columns.
    if (measured_) return;
    measured_ = true;
    last_.resize(rows_.size);
    for (std::size_t r = 0; r < rows_.size; ++r) {
      const std::vector<std::string>& cells = rows_.row(r);
      if (static_cast<int>(cells.size()) > columns_) {
        columns_ = static_cast<int>(cells.size());
        widths_.resize(cells.size(), 0);
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const int w = TextWidth(cells[c]);
        widths_[c] = std::max(widths_[c], w);
        if (c + 1 == cells.size()) last_[r] = {static_cast<int>(c), w, IsPlain(cells[c])};
      }
    }
    // Short of room the last column that takes any room gives way, as in a gridbox.
    give_ = columns_ - 1;
    while (give_ > 0 && widths_[give_] == 0) --give_;
  }

  int GiveWidth(int box_width) const {
    if (give_ < 0) return 0;
    int others = 0;
    for (int c = 0; c < columns_; ++c) others += c == give_ ? 0 : widths_[c];
    // The giving column gets what the others leave, between 1 cell and its full width. With widths
    // 10 and 20, a box of 25 leaves it 15 and a box of 8 still leaves 1. A column of width 0 stays
    // at 0.
    return std::clamp(box_width - others, std::min(1, widths_[give_]), widths_[give_]);
  }

  // Rows a row takes when the giving column is `give_width` wide (-1: not laid out yet).
  int Height(std::size_t r, int give_width) const {
    const Last& last = last_[r];
    if (last.column < 0) return 0;
    if (give_width < 0) return 1;
    // At least 1, so the division below is defined even for a column without width.
    const int width = std::max(1, last.column == give_ ? give_width : widths_[last.column]);
    if (width >= last.width) return 1;
    // Plain text fills each line fully, so rounding up is exact: 25 cells at width 10 take (25 +
    // 9) / 10 = 3 rows.
    if (last.plain) return (last.width + width - 1) / width;
    int rows = 1, used = 0;  // as text_wrapped breaks: at any glyph
    for (const auto& g : Utf8ToGlyphs(rows_.row(r)[static_cast<std::size_t>(last.column)])) {
      const int w = GlyphWidth(g);
      // A wide glyph cannot be split, so division would be wrong here: three glyphs of 2 cells at
      // width 3 take 3 rows, not 2. The test on used keeps a glyph wider than the column from
      // leaving an empty row before it.
      if (used + w > width && used > 0) {
        ++rows;
        used = 0;
      }
      used += w;
    }
    return rows;
  }

  // The first content row of every row (and the total at the end), at a width; the last two
  // widths asked for are kept, the newest first.
  const std::vector<int>& Tops(int give_width) const {
    // The test for an empty vector tells an unused slot, whose width is 0, from a real answer for
    // width 0. The returned reference is to slot 0, so a call with another width changes what it
    // shows.
    if (tops_[1].first == give_width && !tops_[1].second.empty()) std::swap(tops_[0], tops_[1]);
    if (tops_[0].first == give_width && !tops_[0].second.empty()) return tops_[0].second;
    // A miss overwrites the older of the two answers.
    std::swap(tops_[0], tops_[1]);
    auto& [width, tops] = tops_[0];
    width = give_width;
    tops.assign(rows_.size + 1, 0);
    for (std::size_t r = 0; r < rows_.size; ++r) tops[r + 1] = tops[r] + Height(r, give_width);
    return tops;
  }

  struct Last {
    int column = -1;  // none: a row without cells
    int width = 0;
    bool plain = true;  // one cell per byte
  };

  TextRows rows_;
  std::vector<bool> right_aligned_;
  bool* first_row_whole_;
  bool measured_ = false;
  int columns_ = 0;
  int give_ = -1;
  std::vector<int> widths_;
  std::vector<Last> last_;
  int give_width_ = -1;  // from the last box
  int laid_ = -1;        // the width the requirement was computed at
  // Pairs of a width and its row starts; mutable because const methods fill them on demand.
  mutable std::pair<int, std::vector<int>> tops_[2];
};

}  // namespace

// first_row_whole may be null. Otherwise each Render writes through it, so the bool must live as
// long as the element can be drawn.
Element text_table(TextRows rows, std::vector<bool> right_aligned, bool* first_row_whole) {
  return std::make_shared<TextTable>(std::move(rows), std::move(right_aligned), first_row_whole);
}

}  // namespace ftxui
