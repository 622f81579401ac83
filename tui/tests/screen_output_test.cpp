// What the screen writes to the terminal: only the cells that changed since the frame the terminal
// shows, checked by replaying the output on a small model of a terminal.
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>
#include <ftxui/screen/terminal.hpp>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace ftxui;

namespace {

// A terminal as far as the screen's output needs one: cursor moves, SGR, clear and UTF-8 glyphs
// that take one or two cells.  Writing over either half of a wide glyph destroys the other half
// (as xterm and tmux do); the model leaves "?" there, so output that relies on a destroyed half
// staying visible is caught.
class ModelTerminal {
 public:
  struct Cell {
    std::string glyph = " ";
    std::string style = "0";  // the SGR parameters in force when it was written
    bool operator==(const Cell&) const = default;
    friend void PrintTo(const Cell& c, std::ostream* os) { *os << '"' << c.glyph << "\" style " << c.style; }
  };
  ModelTerminal(int w, int h) : w_(w), h_(h), cells_(std::size_t(w * h)) {}

  void Feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] != '\x1B') {
        const std::size_t end = std::min(bytes.find('\x1B', i), bytes.size());
        for (const auto& glyph : Utf8ToGlyphs(std::string_view(bytes).substr(i, end - i))) Put(glyph);
        i = end;
        continue;
      }
      ASSERT_LT(i + 1, bytes.size());
      ASSERT_EQ(bytes[i + 1], '[');
      std::size_t end = i + 2;
      while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
      ASSERT_LT(end, bytes.size());
      Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
      i = end + 1;
    }
  }
  const Cell& At(int x, int y) const { return cells_[std::size_t(y * w_ + x)]; }
  // The cell a screen pixel should look like once written.
  static Cell Expected(const Pixel& p) {
    std::string style = "0";
    if (p.bold) style += ";1";
    if (p.dim) style += ";2";
    if (p.underlined) style += ";4";
    if (p.inverted) style += ";7";
    if (!p.foreground_color.IsDefault()) style += ";" + p.foreground_color.Print(false);
    if (!p.background_color.IsDefault()) style += ";" + p.background_color.Print(true);
    return {p.character, p.character == " " && style == "0" ? "0" : style};
  }

 private:
  Cell& Ref(int x, int y) { return cells_[std::size_t(y * w_ + x)]; }
  void Control(const std::string& params, char final) {
    if (final == 'H') {
      std::istringstream in(params);
      char semicolon;
      in >> y_ >> semicolon >> x_;
      --x_;
      --y_;
    } else if (final == 'm') {
      style_ = params.empty() ? "0" : params;
    } else if (final == 'J' && params == "2") {
      for (auto& c : cells_) c = Cell{" ", style_};
    }
  }
  void Put(const std::string& glyph) {
    const int width = GlyphWidth(glyph);
    ASSERT_GE(x_, 0);
    ASSERT_TRUE(y_ >= 0 && y_ < h_) << "glyph " << glyph << " written below the last row";
    ASSERT_LE(x_ + width, w_) << "glyph " << glyph << " written past the edge";
    for (int i = x_; i < x_ + width; ++i) {
      if (Ref(i, y_).glyph.empty() && i > 0) Ref(i - 1, y_).glyph = "?";
      if (i + 1 < w_ && Ref(i + 1, y_).glyph.empty() && (i + 1 >= x_ + width)) Ref(i + 1, y_).glyph = "?";
    }
    Ref(x_, y_) = {glyph, style_};
    if (width == 2) Ref(x_ + 1, y_) = {"", style_};
    x_ += width;
  }
  int w_, h_;
  std::vector<Cell> cells_;
  int x_ = 0, y_ = 0;
  std::string style_ = "0";
};

void ExpectShows(const ModelTerminal& term, const Screen& screen, const std::string& when) {
  for (int y = 0; y < screen.dimy(); ++y) {
    for (int x = 0; x < screen.dimx(); ++x) {
      auto expected = ModelTerminal::Expected(screen.PixelAt(x, y));
      // A wide glyph is drawn in one style: its right half shows the left half's.
      if (expected.glyph.empty() && x > 0) expected.style = ModelTerminal::Expected(screen.PixelAt(x - 1, y)).style;
      const auto& got = term.At(x, y);
      // A blank cell shows the same whatever style it was cleared with, unless the style has
      // a background or inverts.
      if (expected.glyph == " " && expected.style == "0" && got.glyph == " " &&
          got.style.find("48") == std::string::npos && got.style.find(";7") == std::string::npos)
        continue;
      ASSERT_EQ(got, expected) << when << ": cell " << x << "," << y << "\n" << screen.PlainText();
    }
  }
}

// Rows of pieces of text (narrow and wide glyphs, colours, styles, cut widths); each frame changes
// one or two pieces, so wide glyphs move against what the terminal still shows.
class RandomRows {
 public:
  RandomRows(int w, int h) : w_(w), h_(h), rows_(std::size_t(h)) {
    for (auto& row : rows_) {
      row.resize(4);
      for (auto& piece : row) piece = RandomPiece();
    }
  }
  Screen Next() {
    for (int n = 1 + int(rng_() % 2); n > 0; --n) rows_[rng_() % rows_.size()][rng_() % 4] = RandomPiece();
    // A one-cell mark over the text now and then: it may colour half of a wide glyph.
    if (rng_() % 3 == 0) mark_ = {int(rng_() % std::size_t(w_)), int(rng_() % std::size_t(h_))};
    Elements rows;
    for (const auto& row : rows_) {
      Elements pieces;
      for (const auto& p : row) {
        Element e = text(p.text);
        switch (p.style) {
          case 0: e |= bold; break;
          case 1: e |= color(Color::Red); break;
          case 2: e |= bgcolor(Color::Palette256(236)); break;
          case 3: e |= inverted; break;
          default: break;
        }
        if (p.width >= 0) e |= size(WIDTH, EQUAL, p.width);
        pieces.push_back(e);
      }
      Element line = hbox(std::move(pieces));
      if (int(rows.size()) == mark_.second)
        line = dbox({line, hbox({emptyElement() | size(WIDTH, EQUAL, mark_.first),
                                 emptyElement() | size(WIDTH, EQUAL, 1) | bgcolor(Color::Blue)})});
      rows.push_back(line);
    }
    Screen screen(w_, h_);
    Render(screen, vbox(std::move(rows)));
    return screen;
  }

 private:
  struct Piece {
    std::string text;
    int style = 0;
    int width = -1;
  };
  Piece RandomPiece() {
    static const char* kGlyphs[] = {"a", "b", " ", "采", "集", "：", "℃", "─", "e\xcc\x81"};
    Piece p;
    for (int n = int(rng_() % 5); n > 0; --n) p.text += kGlyphs[rng_() % std::size(kGlyphs)];
    p.style = int(rng_() % 6);
    p.width = rng_() % 3 == 0 ? int(rng_() % 4) : -1;
    return p;
  }
  int w_, h_;
  std::mt19937 rng_{20260523};
  std::vector<std::vector<Piece>> rows_;
  std::pair<int, int> mark_{-1, -1};
};

TEST(ScreenOutput, ChangedCellsOnlyReproduceEveryFrame) {
  const int w = 23, h = 5;
  RandomRows rows(w, h);
  ModelTerminal term(w, h);
  Screen shown(0, 0);
  for (int frame = 0; frame < 2000; ++frame) {
    const bool same = frame % 7 == 3;
    const Screen next = same ? shown : rows.Next();
    std::string out = next.ChangesSince(shown);
    if (shown.dimx() != w) out = "\x1B[0m\x1B[2J" + out;
    if (same) {
      EXPECT_EQ(out, "") << "frame " << frame;
    }
    term.Feed(out);
    ExpectShows(term, next, "frame " + std::to_string(frame) + " output " + testing::PrintToString(out));
    if (HasFatalFailure()) return;
    shown = next;
  }
}

TEST(ScreenOutput, OneChangedCellIsOneShortWrite) {
  Screen before(200, 60), after(200, 60);
  for (Screen* s : {&before, &after})
    Render(*s, vbox({text("采集卡信息") | color(Color::Green), text("count: 10") | bold}));
  EXPECT_EQ(after.ChangesSince(before), "");
  Render(after, vbox({text("采集卡信息") | color(Color::Green), text("count: 11") | bold}));
  EXPECT_EQ(after.ChangesSince(before), "\x1B[2;9H\x1B[0;1m1\x1B[0m");
  // A wide glyph that changed is written whole, from its left half.
  Screen wide(200, 60);
  Render(wide, vbox({text("采集卡清单") | color(Color::Green), text("count: 10") | bold}));
  EXPECT_EQ(wide.ChangesSince(before), "\x1B[1;7H\x1B[0;32m清单\x1B[0m");
}

// A terminal with fewer colours gets the nearest it has, and one without colours none at all; the
// styles stay.
TEST(ScreenOutput, ColoursTheTerminalLacksAreWrittenAsTheNearestOrNotAtAll) {
  struct colour_case {
    Terminal::Color support;
    std::string grey236, rgb_red, named_green;  // the SGR written for each, "" for none
  };
  const auto written = [](Element e) {
    Screen screen(1, 1);
    Render(screen, std::move(e));
    return screen.ToString();
  };
  for (const colour_case& c :
       {colour_case{Terminal::TrueColor, "48;5;236", "38;2;255;0;0", "32"},
        colour_case{Terminal::Palette256, "48;5;236", "38;5;196", "32"},
        colour_case{Terminal::Palette16, "40", "91", "32"}, colour_case{Terminal::Palette1, "", "", ""}}) {
    Terminal::SetColorSupport(c.support);
    SCOPED_TRACE(int(c.support));
    const auto sgr = [](const std::string& colour) {
      return "\x1B[0" + (colour.empty() ? "" : ";" + colour) + "mx\x1B[0m";
    };
    EXPECT_EQ(written(text("x") | bgcolor(Color::Palette256(236))), sgr(c.grey236));
    EXPECT_EQ(written(text("x") | color(Color::RGB(255, 0, 0))), sgr(c.rgb_red));
    EXPECT_EQ(written(text("x") | color(Color::Green)), sgr(c.named_green));
    // Bold and inverted are no colours: they stay.
    EXPECT_EQ(written(text("x") | bold | inverted | color(Color::Red)).rfind("\x1B[0;1;7", 0), 0u);
  }
  Terminal::SetColorSupport(Terminal::TrueColor);
}

}  // namespace
