#pragma once

#include <ftxui/dom/elements.hpp>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace ftxui {

class TableSelection;

// A grid of cells with borders and separators between them.  Internally a
// (2 * rows + 1) x (2 * columns + 1) grid: cells at odd positions, border and
// separator lines at even ones.
class Table {
 public:
  Table();
  explicit Table(std::vector<std::vector<std::string>> rows);
  explicit Table(std::vector<std::vector<Element>> rows);
  Table(std::initializer_list<std::vector<std::string>> rows);

  // Negative indices count from the end (-1 is the last row or column).
  TableSelection SelectAll();
  TableSelection SelectCell(int column, int row);
  TableSelection SelectRow(int row_index);
  TableSelection SelectRows(int row_min, int row_max);
  TableSelection SelectColumn(int column_index);
  TableSelection SelectColumns(int column_min, int column_max);
  TableSelection SelectRectangle(int column_min, int column_max, int row_min, int row_max);
  Element Render();

 private:
  void Initialize(std::vector<std::vector<Element>> rows);
  friend class TableSelection;
  std::vector<std::vector<Element>> elements_;
  std::vector<std::vector<int>> lines_;  // per grid position: the line's BorderStyle, -1 none
  std::vector<std::vector<std::vector<Decorator>>> decorators_;
  int input_dim_x_ = 0;
  int input_dim_y_ = 0;
  int dim_x_ = 0;
  int dim_y_ = 0;
};

class TableSelection {
 public:
  // Every element of the selection, lines included.
  void Decorate(Decorator decorator);
  void DecorateAlternateRow(Decorator decorator, int modulo = 2, int shift = 0);
  void DecorateAlternateColumn(Decorator decorator, int modulo = 2, int shift = 0);
  // Cells only.
  void DecorateCells(Decorator decorator);
  void DecorateCellsAlternateRow(Decorator decorator, int modulo = 2, int shift = 0);
  void DecorateCellsAlternateColumn(Decorator decorator, int modulo = 2, int shift = 0);

  void Border(BorderStyle border = LIGHT);
  void BorderLeft(BorderStyle border = LIGHT);
  void BorderRight(BorderStyle border = LIGHT);
  void BorderTop(BorderStyle border = LIGHT);
  void BorderBottom(BorderStyle border = LIGHT);
  void Separator(BorderStyle border = LIGHT);
  void SeparatorVertical(BorderStyle border = LIGHT);
  void SeparatorHorizontal(BorderStyle border = LIGHT);

 private:
  friend class Table;
  void SetLine(int x, int y, BorderStyle style);
  Table* table_ = nullptr;
  // Grid bounds, inclusive; empty (x_min_ > x_max_) on a table without cells.
  int x_min_ = 0, x_max_ = -1, y_min_ = 0, y_max_ = -1;
};

// The rows of a text table: their number, and the cells of one row.  The cells of a row must stay
// the same (and in place) for as long as the element made from them lives.
struct TextRows {
  std::size_t size = 0;
  std::function<const std::vector<std::string>&(std::size_t)> row;
};

// Draws what a Table of text cells without lines draws (every column as wide as its widest cell,
// each row's last cell a `text_wrapped`, the columns marked in `right_aligned` aligned right, a row
// without cells no row at all), but builds only the rows on screen: the column widths are measured
// once and the rows' heights once per width, so a table of many thousand rows is laid out and drawn
// at the cost of the rows in view.  Keep the element to keep what it measured.  With
// `first_row_whole`, every drawing sets it to whether the first row was drawn with all its rows,
// inside what the enclosing frames and the screen show (a heading that names what the rest describes).
Element text_table(TextRows rows, std::vector<bool> right_aligned = {}, bool* first_row_whole = nullptr);

}  // namespace ftxui
