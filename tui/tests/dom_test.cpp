// Layout and drawing of elements at fixed sizes, as exact text and per-cell attributes.
#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/table.hpp>
#include <ftxui/screen/string.hpp>
#include <gtest/gtest.h>

using namespace ftxui;

namespace {

// Renders small element trees onto screens of fixed size and compares the result with exact text,
// or with the style of single cells. Draw is the usual path: it makes a blank screen, renders the
// element into it and returns the rows as plain text padded to the full width. Plain layout cases
// are entries of a parameterized list; styles, measured sizes and tables have tests of their own,
// which keep the screen to read its cells. The later tests use Table as the reference for
// text_table: both get the same rows, are put into the same scrolled frame by InFrame, and have to
// draw identical text.
std::string Draw(const Element& e, int w, int h) {
  auto screen = Screen::Create(Dimension::Fixed(w), Dimension::Fixed(h));
  Render(screen, e);
  return screen.PlainText();
}

// One layout case. The element is held as a function, so the tree is built when the case runs and
// not while the list of cases is being registered. The expected text has exactly `height` rows of
// `width` cells, with trailing blanks written out, rows joined by a newline and none after the
// last; a wide glyph counts as two cells although it is one character.
struct RenderCase {
  const char* name;
  std::function<Element()> element;
  int width;
  int height;
  std::string expected;
};

class RenderTable : public ::testing::TestWithParam<RenderCase> {};

// The case name goes into the failure message because the generated test name carries only an
// index.
TEST_P(RenderTable, ExactText) {
  const auto& c = GetParam();
  EXPECT_EQ(Draw(c.element(), c.width, c.height), c.expected) << c.name;
}

// The generator at the end names the tests case0, case1 and so on, since the descriptions contain
// spaces and punctuation that GoogleTest does not accept in names. Inserting a case in the middle
// therefore renumbers those after it, which matters to anyone running a single case by filter.
INSTANTIATE_TEST_SUITE_P(
    Elements, RenderTable,
    ::testing::Values(
        RenderCase{"window title on the top border", [] { return window(text("日志"), text("ab")); }, 8, 3,
                   "╭日志──╮\n"
                   "│ab    │\n"
                   "╰──────╯"},
        RenderCase{"centred title", [] { return window(hcenter(text("T")), text("")); }, 7, 2,
                   "╭──T──╮\n"
                   "╰─────╯"},
        RenderCase{"flex children share the extra width equally",
                   [] {
                     // The three texts need 3 of the 9 cells. The 6 left over are split between
                     // the two flex children, 3 each, so a and b take 4 cells and c keeps 1.
                     return hbox({text("a") | flex, text("b") | flex, text("c")});
                   },
                   9, 1, "a   b   c"},
        RenderCase{"flex in a vbox takes the remaining height",
                   [] {
                     // The flex sits inside the border, so this also checks that border passes the
                     // stretch on to its own box. The children need 1 + 3 + 1 rows of 6; the spare
                     // row goes to the bordered one, whose inside grows from one row to two.
                     return vbox({text("top"), text("mid") | yflex | border, text("end")});
                   },
                   5, 6,
                   "top  \n"
                   "╭───╮\n"
                   "│mid│\n"
                   "│   │\n"
                   "╰───╯\n"
                   "end  "},
        RenderCase{"size EQUAL fixes the width, LESS_THAN caps the height",
                   [] {
                     // Two limits side by side: six characters in 3 cells become two and an
                     // ellipsis, and the column of three rows is cut to two, so the 3 is not drawn
                     // and the last screen row stays blank.
                     return hbox({text("abcdef") | size(WIDTH, EQUAL, 3),
                                  vbox({text("1"), text("2"), text("3")}) | size(HEIGHT, LESS_THAN, 2)});
                   },
                   6, 3,
                   "ab…1  \n"
                   "   2  \n"
                   "      "},
        RenderCase{"size GREATER_THAN widens",
                   [] {
                     // The text needs one cell but gets at least 3, so the bar lands in column 3
                     // and not in column 1.
                     return hbox({text("a") | size(WIDTH, GREATER_THAN, 3), text("|")});
                   },
                   5, 1, "a  | "},
        RenderCase{"CJK glyphs take two cells, ： and ℃ one and two as East Asian width says",
                   [] {
                     // The first line is 5 glyphs of 2 cells, 10 in all. The second is 2 + 2 + 2
                     // for the glyphs and the fullwidth colon, 2 for the digits, 1 for ℃ and 1 for
                     // the bar, also 10. Both leave two blanks of the 12, so a wrong width for one
                     // glyph would shift the end of its row.
                     return vbox({text("采集卡清单"), text("温度：45℃|")});
                   },
                   12, 2,
                   "采集卡清单  \n"
                   "温度：45℃|  "},
        RenderCase{"a wide glyph cut at the edge is not drawn by half; the cut shows", [] { return text("ab采集"); }, 5,
                   1, "ab采…"},
        RenderCase{"a wide glyph cut by a size limit",
                   [] {
                     // The text needs 4 cells and has 3: the first glyph takes 2 and the ellipsis
                     // the third. The x must follow in column 3, which shows that the cut text
                     // stays within its limit.
                     return hbox({text("采集") | size(WIDTH, EQUAL, 3), text("x")});
                   },
                   5, 1, "采…x "},
        RenderCase{"paragraph wraps word by word", [] { return paragraph("the quick brown fox jumps"); }, 10, 3,
                   "the quick \n"
                   "brown fox \n"
                   "jumps     "},
        RenderCase{"paragraph in a window wraps to the inner width",
                   [] { return window(text("p"), paragraph("aa bb cc dd")); }, 7, 4,
                   "╭p────╮\n"
                   "│aa bb│\n"
                   "│cc dd│\n"
                   "╰─────╯"},
        RenderCase{"paragraph breaks a word wider than the box at its edge, on a row of its own",
                   [] { return paragraph("read file: /tmp/a/bbbbbbbb/c.bin next"); }, 10, 4,
                   "read file:\n"
                   "/tmp/a/bbb\n"
                   "bbbbb/c.bi\n"
                   "n next    "},
        RenderCase{"paragraph breaks a wide word between glyphs, never through one",
                   [] { return paragraph("x 采集卡清单"); }, 5, 4,
                   "x    \n"
                   "采集 \n"
                   "卡清 \n"
                   "单   "},
        RenderCase{"dbox draws later children over earlier ones",
                   [] {
                     // The second text is laid over the same box but writes only its two
                     // characters; the cells after them keep the # of the first child.
                     return dbox({text("#####"), text("ab")}) | size(WIDTH, EQUAL, 5);
                   },
                   6, 1, "ab### "},
        RenderCase{"separator is a line across a vbox and down an hbox",
                   [] {
                     // The same separator() call gives both lines: its direction comes from the
                     // container it is in. The last row, a│b, needs 3 cells, so the horizontal
                     // line is 3 long as well.
                     return vbox({text("ab"), separator(), hbox({text("a"), separator(), text("b")})});
                   },
                   3, 3,
                   "ab \n"
                   "───\n"
                   "a│b"},
        RenderCase{"center puts the element in the middle", [] { return center(text("x")); }, 5, 3,
                   "     \n"
                   "  x  \n"
                   "     "},
        RenderCase{"align_right", [] { return align_right(text("x")); }, 4, 1, "   x"},
        RenderCase{"bad UTF-8 shows U+FFFD",
                   [] {
                     // The literal is split because b is a hex digit: written in one piece, \xffb
                     // would be read as a single escape. The \xff is invalid on its own, and
                     // \xe9\x87 is the start of a three-byte sequence that ends too early; the
                     // latter gives one replacement character, not one for each byte.
                     return text(
                         "a\xff"
                         "b\xe9\x87");
                   },
                   5, 1, "a�b� "},
        RenderCase{"combining marks join their base cell", [] { return text("e\xcc\x81x"); }, 3, 1, "e\xcc\x81x "},
        RenderCase{"yframe follows the focused row",
                   [] {
                     Elements rows;
                     for (int i = 0; i < 10; ++i) rows.push_back(text(std::to_string(i)) | (i == 8 ? focus : nothing));
                     // The order of the decorators matters: size is outermost and limits the frame
                     // to 3 rows, while the vbox inside keeps its 10 and is scrolled. With row 8
                     // in focus the view starts at 7, which is also the last start that leaves no
                     // blank row below.
                     return vbox(std::move(rows)) | yframe | size(HEIGHT, EQUAL, 3);
                   },
                   1, 3,
                   "7\n"
                   "8\n"
                   "9"},
        RenderCase{"frame keeps the top when nothing is focused",
                   [] {
                     Elements rows;
                     for (int i = 0; i < 10; ++i) rows.push_back(text(std::to_string(i)));
                     // Same nesting as the focused case, but without a focused row the scroll
                     // offset stays 0.
                     return vbox(std::move(rows)) | yframe | size(HEIGHT, EQUAL, 2);
                   },
                   1, 2,
                   "0\n"
                   "1"},
        RenderCase{"select is followed too, focus wins over select",
                   [] {
                     Elements rows;
                     // Row 2 is selected and row 5 focused. The expected view is 4, 5, 6, with the
                     // focused row in the middle; following the selection would give 1, 2, 3.
                     // Wrapping the three functions in Decorator gives the nested conditional one
                     // common type, and the ftxui:: prefix keeps select apart from the POSIX
                     // function of that name.
                     for (int i = 0; i < 10; ++i)
                       rows.push_back(text(std::to_string(i)) | (i == 2   ? Decorator(ftxui::select)
                                                                 : i == 5 ? Decorator(focus)
                                                                          : Decorator(nothing)));
                     return vbox(std::move(rows)) | yframe | size(HEIGHT, EQUAL, 3);
                   },
                   1, 3,
                   "4\n"
                   "5\n"
                   "6"},
        RenderCase{"vscroll indicator shows the visible part",
                   [] {
                     Elements rows;
                     for (int i = 0; i < 8; ++i) rows.push_back(text(std::to_string(i)) | (i == 0 ? focus : nothing));
                     // The indicator goes inside the frame, since it has to know both the full
                     // height of the content and the part that is visible. Here 4 of 8 rows are in
                     // view, so the bar fills half of the 4 rows, and it starts at the top because
                     // row 0 has the focus.
                     return vbox(std::move(rows)) | vscroll_indicator | yframe | size(HEIGHT, EQUAL, 4);
                   },
                   2, 4,
                   "0┃\n"
                   "1┃\n"
                   "2 \n"
                   "3 "},
        RenderCase{"a text given fewer cells than it needs ends in an ellipsis",
                   [] {
                     return hbox({text("abcdef") | size(WIDTH, EQUAL, 4), text("|")});
                   },
                   5, 1, "abc…|"},
        RenderCase{"a long focused line in a frame keeps every line's start in view",
                   [] {
                     // The focused line is 32 cells wide in a view of 8. The view stays at column
                     // 0, so the other lines keep their beginnings. There is no ellipsis, as the
                     // frame gives its content the full width and clips it, in contrast to a text
                     // that is laid out too narrow.
                     return vbox({text("> " + std::string(30, 'L')) | focus, text("  short"), text("  other")}) | frame;
                   },
                   8, 3,
                   "> LLLLLL\n"
                   "  short \n"
                   "  other "},
        RenderCase{"a focused item right of the view scrolls in only as far as needed",
                   [] {
                     // The content is 12 cells wide and the view 6, so an offset of 6 is what
                     // brings both cells of AB into view: digits 6 to 9, then AB.
                     return hbox({text("0123456789"), text("AB") | focus}) | frame;
                   },
                   6, 1, "6789AB"},
        RenderCase{"a wrapped text breaks at any character when short of room",
                   [] {
                     // The height of the wrapped text follows from its width: 10 characters in 4
                     // cells make 4 + 4 + 2, so three rows. The line below must move down to the
                     // fourth row, which fails if the vbox places its children by the height they
                     // had before wrapping.
                     return vbox({text_wrapped("abcdefghij"), text("end")}) | size(WIDTH, EQUAL, 4);
                   },
                   4, 4,
                   "abcd\n"
                   "efgh\n"
                   "ij  \n"
                   "end "},
        RenderCase{"the wide form where it fits",
                   [] {
                     // The wide form needs 9 cells and the bar 1, exactly the 10 available, so
                     // this is the boundary at which the wide form is still chosen.
                     return hbox({wide_or_narrow(text("wide form"), vbox({text("na"), text("rrow")})), text("|")});
                   },
                   10, 2,
                   "wide form|\n"
                   "          "},
        RenderCase{"the narrow form where the wide one does not fit",
                   [] {
                     // With 6 cells the bar leaves 5 for the choice, fewer than the 9 of the wide
                     // form. The narrow form needs only 4 but is given the 5, which puts the bar
                     // in column 5, and its second row makes the hbox two rows high.
                     return hbox({wide_or_narrow(text("wide form"), vbox({text("na"), text("rrow")})), text("|")});
                   },
                   6, 2,
                   "na   |\n"
                   "rrow  "},
        RenderCase{"a grid short of room cuts its last column, not the first ones",
                   [] {
                     // The first two columns keep their 4 + 2 cells, leaving 6 of 12 for the last.
                     // A plain text there is cut with an ellipsis, while a wrapped one of 16
                     // characters becomes 6 + 6 + 4 and makes its grid row three rows high.
                     return gridbox({{text("size"), text(": "), text("1310720")},
                                     {text("name"), text(": "), text_wrapped("a_very_long_name")}});
                   },
                   12, 4,
                   "size: 13107…\n"
                   "name: a_very\n"
                   "      _long_\n"
                   "      name  "}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Width, OwnTableNotTheLocale) {
  // Widths are counted in terminal cells, not bytes or characters: the five CJK glyphs are 15
  // bytes and 10 cells. A combining mark adds nothing to its base, a control character takes no
  // cell, and an invalid byte takes the one cell of its replacement character.
  struct Case {
    const char* text;
    int width;
  } cases[] = {{"abc", 3},       {"采集卡清单", 10}, {"：", 2},   {"℃", 1},
               {"e\xcc\x81", 1}, {"한", 2},          {"\x01", 0}, {"\xff", 1}};
  for (const auto& c : cases) EXPECT_EQ(string_width(c.text), c.width) << c.text;
}

// The texts cover columns 0 to 3 of 6. Cells on both sides of each boundary are read, so a style
// spilling over into the neighbour or into the blank rest of the row would be noticed.
TEST(Attributes, StylesApplyToTheirBoxOnly) {
  auto screen = Screen::Create(Dimension::Fixed(6), Dimension::Fixed(1));
  Render(screen,
         hbox({text("ab") | bold | color(Color::Red), text("cd") | inverted | bgcolor(Color::Palette256(236))}));
  EXPECT_TRUE(screen.PixelAt(0, 0).bold);
  EXPECT_EQ(screen.PixelAt(1, 0).foreground_color, Color(Color::Red));
  EXPECT_FALSE(screen.PixelAt(2, 0).bold);
  EXPECT_TRUE(screen.PixelAt(2, 0).inverted);
  EXPECT_EQ(screen.PixelAt(3, 0).background_color, Color(Color::Palette256(236)));
  EXPECT_FALSE(screen.PixelAt(4, 0).inverted);
  EXPECT_TRUE(screen.PixelAt(4, 0).background_color.IsDefault());
}

TEST(Attributes, AnsiOutputCarriesTheStyles) {
  auto screen = Screen::Create(Dimension::Fixed(4), Dimension::Fixed(1));
  Render(screen, hbox({text("a") | color(Color::Red), text("b") | bgcolor(Color::Palette256(236)), text("c") | bold}));
  // Each change of style starts with a 0, a full reset, followed by the new attributes; without it
  // the red of a would carry over to b, and b's background to c. The blank cell at the end is
  // preceded by a bare reset for the same reason.
  EXPECT_EQ(screen.ToString(), "\x1B[0;31ma\x1B[0;48;5;236mb\x1B[0;1mc\x1B[0m ");
}

// A wide glyph is stored in its left cell and the right one holds an empty string. Joining the
// cells of a row then yields the glyph once, and the next character still has its true column,
// here 2.
TEST(Attributes, WideGlyphKeepsItsRightHalfEmpty) {
  auto screen = Screen::Create(Dimension::Fixed(3), Dimension::Fixed(1));
  Render(screen, text("采x"));
  EXPECT_EQ(screen.PixelAt(0, 0).character, "采");
  EXPECT_EQ(screen.PixelAt(1, 0).character, "");
  EXPECT_EQ(screen.PixelAt(2, 0).character, "x");
}

TEST(Requirement, ComputedBeforeLayout) {
  auto e = vbox({text("采集"), text("abcde"), separator()});
  // Sizes can be asked for without a screen, but requirement() is meaningful only after this call.
  // Width is the largest among the children, 5 for abcde against 4 for the two glyphs; height is
  // their sum, one row each including the separator.
  e->ComputeRequirement();
  EXPECT_EQ(e->requirement().min_x, 5);
  EXPECT_EQ(e->requirement().min_y, 3);
}

// The box has inclusive bounds in the order x from, x to, y from, y to. After abc in columns 0 to
// 2, the flexed text gets columns 3 to 9 and the full three rows. Because reflect is applied
// outside flex, it records the stretched area, not the single cell of the x. The box has to
// outlive the rendering, which writes to it.
TEST(Reflect, StoresTheDrawnBox) {
  Box box;
  auto screen = Screen::Create(Dimension::Fixed(10), Dimension::Fixed(3));
  Render(screen, hbox({text("abc"), text("x") | flex | reflect(box)}));
  EXPECT_EQ(box, (Box{3, 9, 0, 2}));
}

// The diagnostic console's link table styles: a border after the first column, a bold centred
// header with separators and a double line under it, right-aligned rows on alternating dark grey.
void StyleAsLinkTable(Table& table) {
  table.SelectColumn(0).BorderRight(LIGHT);
  // Decorate covers the row's cells and the lines between them, while DecorateCells, used next for
  // centring, touches the cells alone. This is why the header's separators turn bold too.
  table.SelectRow(0).Decorate(bold);
  table.SelectRow(0).DecorateCells(center);
  table.SelectRow(0).SeparatorVertical(LIGHT);
  // Drawn across the column border and the header separators, this line has to join them: ╪ where
  // the border continues below, ╧ where the separators end.
  table.SelectRow(0).BorderBottom(DOUBLE);
  table.SelectRows(1, -1).DecorateCells(align_right);
  // The remainder is taken of the row's index in the whole table, not within the selection. With 2
  // and 0 the rows 2 and 4 are shaded, although the selection begins at row 1. Decorating whole
  // rows, not cells, shades the line between the cells as well.
  table.SelectRows(1, -1).DecorateAlternateRow(bgcolor(Color::Palette256(236)), 2, 0);
}

// The link table of the diagnostic console: borders, header, dark grey
// alternate rows and red or green rows.
TEST(Table, LinkTableStyles) {
  std::vector<std::vector<std::string>> rows = {{"ID", "rcved pkt", "crc err", "size err", "idle err"},
                                                {"0", "10", "0", "5", "0"},
                                                {"1", "20", "3", "0", "0"},
                                                {"2", "30", "0", "0", "0"},
                                                {"3", "40", "0", "0", "7"}};
  Table table(rows);
  StyleAsLinkTable(table);
  // Only column 2, the crc errors, decides the colour: row 2 with its 3 becomes red, row 4 with 7
  // idle errors stays green. The comparison is with the text "0", so another spelling of zero
  // would count as an error.
  for (int j = 1; j <= 4; ++j) table.SelectRow(j).DecorateCells(color(rows[j][2] != "0" ? Color::Red : Color::Green));

  // The table needs 38 columns, 2 + 9 + 7 + 8 + 8 for the cells and 4 for the lines between them,
  // and 6 rows: header, double line and four links. Screen row y therefore shows table row y - 1
  // from y = 2 on. Header separators reserve their column in the rows below, where it is blank.
  auto screen = Screen::Create(Dimension::Fixed(40), Dimension::Fixed(6));
  Render(screen, table.Render());
  EXPECT_EQ(screen.PlainText(),
            "ID│rcved pkt│crc err│size err│idle err  \n"
            "══╪═════════╧═══════╧════════╧════════  \n"
            " 0│       10       0        5        0  \n"
            " 1│       20       3        0        0  \n"
            " 2│       30       0        0        0  \n"
            " 3│       40       0        0        7  ");
  EXPECT_TRUE(screen.PixelAt(0, 0).bold);   // header cell
  EXPECT_TRUE(screen.PixelAt(2, 0).bold);   // header separator, decorated with its row
  EXPECT_FALSE(screen.PixelAt(0, 2).bold);  // link rows are not bold
  // Rows with crc errors are red, others green; the numbers of the colour come from the cell.
  EXPECT_EQ(screen.PixelAt(10, 2).foreground_color, Color(Color::Green));
  EXPECT_EQ(screen.PixelAt(10, 3).foreground_color, Color(Color::Red));
  EXPECT_EQ(screen.PixelAt(37, 5).foreground_color, Color(Color::Green));  // only idle errors: green
  // Alternate rows (row index 2 and 4 of the table) on palette entry 236, the line between cells too.
  EXPECT_TRUE(screen.PixelAt(1, 2).background_color.IsDefault());
  EXPECT_EQ(screen.PixelAt(1, 3).background_color, Color(Color::Palette256(236)));
  EXPECT_EQ(screen.PixelAt(2, 3).background_color, Color(Color::Palette256(236)));
  EXPECT_TRUE(screen.PixelAt(1, 4).background_color.IsDefault());
  // Column 30 is the blank start of the last cell, whose 7 stands in column 37: the shading fills
  // the cell and not just its text.
  EXPECT_EQ(screen.PixelAt(30, 5).background_color, Color(Color::Palette256(236)));
  // The separator is not coloured with the row's cells.
  EXPECT_TRUE(screen.PixelAt(2, 3).foreground_color.IsDefault());
}

// Where lines meet, the glyph depends on the style of both: light with light gives ┬ ┼ ┴, and a
// light separator ending on a double border gives ╤ and ╧.
TEST(Table, BordersAndSeparatorsJoin) {
  Table table({{"a", "b"}, {"c", "d"}});
  table.SelectAll().Border(LIGHT);
  table.SelectAll().Separator(LIGHT);
  EXPECT_EQ(Draw(table.Render(), 5, 5),
            "┌─┬─┐\n"
            "│a│b│\n"
            "├─┼─┤\n"
            "│c│d│\n"
            "└─┴─┘");
  Table doubled({{"a", "b"}});
  doubled.SelectAll().Border(DOUBLE);
  doubled.SelectAll().SeparatorVertical(LIGHT);
  EXPECT_EQ(Draw(doubled.Render(), 5, 3),
            "╔═╤═╗\n"
            "║a│b║\n"
            "╚═╧═╝");
}

TEST(Table, NegativeIndicesAndRaggedRows) {
  Table table({{"a"}, {"b", "c"}});
  // Negative indices count from the end, and the last column is that of the widest row. So this
  // picks c in column 1, although the first row has no cell there; the gap in that row is drawn
  // blank.
  table.SelectCell(-1, -1).DecorateCells(inverted);
  auto screen = Screen::Create(Dimension::Fixed(2), Dimension::Fixed(2));
  Render(screen, table.Render());
  EXPECT_EQ(screen.PlainText(), "a \nbc");
  EXPECT_TRUE(screen.PixelAt(1, 1).inverted);
  EXPECT_FALSE(screen.PixelAt(0, 1).inverted);
}

}  // namespace

// A table without rows or without columns: every selection is empty, so decorating, bordering
// and separating it changes nothing, and it draws as nothing between its neighbours.
TEST(Table, EmptyTablesDrawNothing) {
  struct Case {
    const char* name;
    std::function<Table()> make;
  } cases[] = {
      {"default", [] { return Table(); }},
      {"no rows", [] { return Table(std::vector<std::vector<std::string>>{}); }},
      {"rows without cells",
       [] {
         return Table(std::vector<std::vector<std::string>>{{}, {}, {}});
       }},
      {"element rows without cells", [] { return Table(std::vector<std::vector<Element>>{{}}); }},
  };
  // Each table gets the selections below, several of them far out of range, such as cell 3,3 or a
  // rectangle with reversed negative bounds. They have to resolve to nothing: a border that still
  // reserved its line would show up as a size other than 0.
  for (const auto& c : cases) {
    Table table = c.make();
    StyleAsLinkTable(table);
    table.SelectColumn(0).DecorateCells(align_right);
    table.SelectColumn(-1).BorderRight(LIGHT);
    table.SelectRows(1, -1).DecorateAlternateColumn(inverted, 2, 1);
    table.SelectRows(1, -1).DecorateCellsAlternateRow(inverted, 2, 1);
    table.SelectRows(1, -1).DecorateCellsAlternateColumn(inverted, 2, 1);
    table.SelectCell(3, 3).Border(HEAVY);
    table.SelectColumns(0, 5).Separator(DOUBLE);
    table.SelectRectangle(-2, 7, -9, 4).Border(LIGHT);
    table.SelectAll().Border(ROUNDED);
    table.SelectAll().Separator(LIGHT);
    const Element e = table.Render();
    e->ComputeRequirement();
    EXPECT_EQ(e->requirement().min_x, 0) << c.name;
    EXPECT_EQ(e->requirement().min_y, 0) << c.name;
    // The same element is drawn between two letters in a row and then in a column. The letters
    // must touch, so a table without cells takes neither a column nor a row, even when it was
    // given three empty rows.
    EXPECT_EQ(Draw(hbox({text("a"), e, text("b")}), 4, 2),
              "ab  \n"
              "    ")
        << c.name;
    EXPECT_EQ(Draw(vbox({text("a"), e, text("b")}), 2, 3),
              "a \n"
              "b \n"
              "  ")
        << c.name;
  }
}

namespace {

// What the fwflash description panel draws: names right-aligned, the last cell of each row wrapping.
Element TableOfTextCells(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<Element>> cells;
  for (const auto& row : rows) {
    std::vector<Element> line;
    // Only the last cell of a row wraps; the others are plain texts. In a row with a single cell
    // that one is the last, so it wraps although it stands in the name column. An empty row skips
    // the loop and adds an empty line of cells.
    for (std::size_t i = 0; i < row.size(); ++i)
      line.push_back(i + 1 == row.size() ? text_wrapped(row[i]) : text(row[i]));
    cells.push_back(std::move(line));
  }
  Table table(std::move(cells));
  table.SelectColumn(0).DecorateCells(align_right);
  return table.Render();
}

// The rows in view, scrolled so that row `focused` (or none, -1) is centred, in a frame of w x h.
Element InFrame(Element table, int focused) {
  if (focused < 0) return yframe(vbox({std::move(table)}));
  // The focus is set without touching the table: an invisible column laid over it has `focused`
  // blank rows and then an empty focused text, which the frame scrolls to. The position counts
  // drawn rows, not table rows, so the two differ once values wrap. If it lies below the table's
  // end, the overlay makes the content taller and the view can be blank.
  return yframe(dbox({std::move(table), vbox({text("") | size(HEIGHT, EQUAL, focused), text("") | focus})}));
}

}  // namespace

// text_table draws exactly what the Table of the same text cells draws, wherever the view is and
// however narrow the box: long values wrap (by glyph, wide glyphs whole), rows without cells take
// no row, short rows leave their other columns blank, names stay whole and right-aligned.
TEST(TextTable, DrawsWhatTheTableDraws) {
  std::vector<std::vector<std::string>> rows = {
      {"folder", ":", "a_folder_name_that_is_far_too_long_for_the_panel_and_wraps"},
      {"name", ":", "mono"},
      {},
      {"sensor", ":", "采集卡信息采集卡信息采集卡信息 wide glyphs"},
      {"a_long_name", ":", ""},
      {"one cell only"},
      {"v", ":", "x"},
  };
  // Value lengths run 0, 3, 6 up to 36 and then restart at 2, so that empty, short and wrapping
  // values alternate at the narrower widths.
  for (int i = 0; i < 40; ++i)
    rows.push_back({"register_" + std::to_string(i), ":", std::string(std::size_t(i * 3 % 37), 'v')});
  // The explicit return type makes the lambda hand out a reference to the stored row; without it,
  // it would return a copy. The rows are captured by reference, so they must outlive the elements
  // made from this source.
  const TextRows source{rows.size(), [&rows](std::size_t r) -> const std::vector<std::string>& { return rows[r]; }};
  // From a width where the longest value fits on one row down to 5 cells, where not even a name
  // such as a_long_name does. Position 200 scrolls far down, past the end of the table where
  // little or nothing wraps.
  for (int width : {120, 40, 24, 18, 15, 14, 13, 5}) {
    for (int height : {3, 12, 60}) {
      for (int focused : {-1, 0, 5, 17, 38, 200}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height << " focused row " << focused);
        // The expected text is not written out but drawn by Table, so a change to Table's layout
        // moves both sides only if text_table follows it.
        const std::string expected = Draw(InFrame(TableOfTextCells(rows), focused), width, height);
        EXPECT_EQ(Draw(InFrame(text_table(source, {true}), focused), width, height), expected);
      }
    }
  }
}

// The element keeps what it measured: drawn again at other widths (wider, narrower, back) it draws
// what a new Table would, and it asks for the cells of the rows in view only.
TEST(TextTable, KeptAcrossWidthsAndBuildsOnlyTheRowsInView) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back({"r" + std::to_string(i), ":", "value of row " + std::to_string(i)});
  // Counts the calls for a row, which shows how much work a frame causes apart from what it draws.
  std::size_t asked = 0;
  const Element kept = text_table({rows.size(),
                                   [&](std::size_t r) -> const std::vector<std::string>& {
                                     ++asked;
                                     return rows[r];
                                   }},
                                  {true});
  // The first drawing may go through the rows once to find the column widths. The 100 calls on top
  // are for the ten rows in view; a second full pass would exceed the limit.
  Draw(InFrame(kept, 50000), 40, 10);
  EXPECT_LT(asked, rows.size() + 100) << "every row once, for the column widths, then the rows in view";
  for (int width : {40, 12, 60, 12, 40}) {
    SCOPED_TRACE(width);
    // Reset for each frame, so that the limit of 100 applies to one drawing and a renewed
    // measuring of 100,000 rows after a change of width would fail.
    asked = 0;
    const std::string drawn = Draw(InFrame(kept, 50000), width, 10);
    EXPECT_LT(asked, 100u) << "cells asked for on one frame";
    // Narrow, the values wrap and the content row 50000 lies in an earlier table row.
    if (width >= 40) {
      EXPECT_NE(drawn.find("r50000:value of "), std::string::npos) << drawn;
    }
  }
  const std::string drawn = Draw(InFrame(kept, 50000), 40, 10);
  // The leading newline requires the name to start in column 0: r50000 is as long as the longest
  // names, so aligning it to the right adds no blank.
  EXPECT_NE(drawn.find("\nr50000:value of row 50000"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\nr49999:value of row 49999"), std::string::npos) << drawn;
}

// The first row (a heading naming what the rest describes) is reported whole only when all its
// rows are in view: wrapped onto three rows it is not, in a view of two or scrolled past.
TEST(TextTable, TellsWhetherItsFirstRowWasDrawnWhole) {
  // The first two columns take 6 + 1 cells. At a width of 14 that leaves 7 for the 18 characters
  // of the heading's value, which wraps as 7 + 7 + 4.
  std::vector<std::vector<std::string>> rows = {{"folder", ":", "s2_release_build_A"}, {"name", ":", "mono"}};
  for (int i = 0; i < 20; ++i) rows.push_back({"r" + std::to_string(i), ":", "v"});
  const TextRows source{rows.size(), [&rows](std::size_t r) -> const std::vector<std::string>& { return rows[r]; }};
  struct Case {
    int width, height, focused;
    bool whole;
  } cases[] = {
      {40, 5, -1, true},   // one row, in view
      {14, 5, -1, true},   // wrapped onto three rows, all in view
      {14, 2, -1, false},  // three rows, two in view
      {40, 5, 15, false},  // scrolled past
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the test also fails if drawing does not
    // write the flag at all.
    bool whole = !c.whole;
    Draw(InFrame(text_table(source, {true}, &whole), c.focused), c.width, c.height);
    EXPECT_EQ(whole, c.whole) << c.width << "x" << c.height << " focused " << c.focused;
  }
}

// A child far taller than the screen (a table of 200,000 rows) gives way, and the line below it
// keeps its row: the shares are worked out without overflowing.
TEST(Layout, AVeryTallChildGivesWayToTheLineBelow) {
  // The children need rows + 1 lines and there are 5, so rows - 4 are missing. For 200,000 a
  // product of size and shortfall is about 4 * 10^10, beyond a 32-bit int, while 1000 stays within
  // it. In each case the shrinking child ends up with 4 rows and the last line, which does not
  // shrink, keeps its one.
  for (int rows : {1000, 200000, 5000000}) {
    const std::string drawn =
        Draw(vbox({text("top") | size(HEIGHT, GREATER_THAN, rows) | yflex_shrink, text("last line")}), 12, 5);
    EXPECT_EQ(drawn, "top         \n            \n            \n            \nlast line   ") << rows;
  }
}
