/*
 * Holds the grid of pixels and turns it into terminal output, along with the box, colour and
 * terminal size helpers it needs. RowToString and ToString write styled text from a plain start,
 * while ChangesSince writes only what differs from an earlier screen. Both compare neighbours with
 * SameStyle and emit a full style through AppendStyle, which asks Color::Print for codes that suit
 * the shared colour support setting. A wide glyph takes two cells, the second with an empty
 * character, so that cell adds nothing to the output.
 */
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>
#include <ftxui/screen/terminal.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace ftxui {

Box Box::Intersection(Box a, Box b) {
  return {std::max(a.x_min, b.x_min), std::min(a.x_max, b.x_max), std::max(a.y_min, b.y_min),
          std::min(a.y_max, b.y_max)};
}

// The smallest box around both, including any gap between them: 0..2 and 5..8 give 0..8.
Box Box::Union(Box a, Box b) {
  return {std::min(a.x_min, b.x_min), std::max(a.x_max, b.x_max), std::min(a.y_min, b.y_min),
          std::max(a.y_max, b.y_max)};
}

Color Color::RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Color c;
  c.type_ = Type::TrueColor;
  c.r_ = r;
  c.g_ = g;
  c.b_ = b;
  return c;
}

namespace {

// Relaxed order is enough because no other data is published along with this value.
std::atomic<Terminal::Color> g_color_support{Terminal::TrueColor};

struct Rgb {
  int r, g, b;
};

// The colours of the 256-colour palette as xterm shows them: 16 named, a 6x6x6 cube, 24 greys.
Rgb PaletteRgb(int index) {
  static constexpr std::array<Rgb, 16> kNamed = {{{0, 0, 0},
                                                  {205, 0, 0},
                                                  {0, 205, 0},
                                                  {205, 205, 0},
                                                  {0, 0, 238},
                                                  {205, 0, 205},
                                                  {0, 205, 205},
                                                  {229, 229, 229},
                                                  {127, 127, 127},
                                                  {255, 0, 0},
                                                  {0, 255, 0},
                                                  {255, 255, 0},
                                                  {92, 92, 255},
                                                  {255, 0, 255},
                                                  {0, 255, 255},
                                                  {255, 255, 255}}};
  if (index < 16) return kNamed[static_cast<std::size_t>(index)];
  if (index < 232) {
    static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
    // Undoes 16 + 36r + 6g + b. For 208, i is 192, which gives levels 5, 2, 0 and so the colour
    // 255, 135, 0.
    const int i = index - 16;
    return {kLevel[i / 36], kLevel[i / 6 % 6], kLevel[i % 6]};
  }
  const int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

// The entry of [first, last] of the 256-colour palette nearest to `c`.
int Nearest(Rgb c, int first, int last) {
  int best = first, best_distance = 1 << 30;
  for (int i = first; i <= last; ++i) {
    const Rgb p = PaletteRgb(i);
    const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
    // The strict comparison keeps the lowest index on a tie. The largest possible distance is
    // 195075, well under the starting value, so the first entry is always taken.
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

std::string Palette16Sgr(int index, bool bg) {
  // The bright half has its own code range: foreground 1 gives 31, foreground 9 gives 91.
  if (index < 8) return std::to_string((bg ? 40 : 30) + index);
  return std::to_string((bg ? 100 : 90) + index - 8);
}

}  // namespace

namespace Terminal {
Color ColorSupport() { return g_color_support.load(std::memory_order_relaxed); }
void SetColorSupport(Color color) { g_color_support.store(color, std::memory_order_relaxed); }
}  // namespace Terminal

// Written as the nearest colour the terminal has (Terminal::ColorSupport).
std::string Color::Print(bool bg) const {
  const Terminal::Color support = Terminal::ColorSupport();
  if (type_ == Type::Default || support == Terminal::Palette1) return bg ? "49" : "39";
  const Rgb rgb = type_ == Type::TrueColor ? Rgb{r_, g_, b_} : PaletteRgb(index_);
  switch (type_) {
    case Type::Palette16: return Palette16Sgr(index_, bg);
    case Type::Palette256:
      // For example 208 (255, 135, 0) is closest to entry 3 (205, 205, 0) and is written as 33.
      if (support == Terminal::Palette16) return Palette16Sgr(Nearest(rgb, 0, 15), bg);
      return std::string(bg ? "48;5;" : "38;5;") + std::to_string(index_);
    case Type::TrueColor:
      if (support == Terminal::Palette16) return Palette16Sgr(Nearest(rgb, 0, 15), bg);
      // The search starts at 16 because terminals let users redefine the first 16 colours, so
      // their real values are unknown.
      if (support == Terminal::Palette256)
        return std::string(bg ? "48;5;" : "38;5;") + std::to_string(Nearest(rgb, 16, 255));
      return std::string(bg ? "48;2;" : "38;2;") + std::to_string(r_) + ";" + std::to_string(g_) + ";" +
             std::to_string(b_);
    case Type::Default: break;
  }
  return bg ? "49" : "39";
}

namespace Dimension {
Size Full() {
  winsize ws{};
  // Any of the three may be redirected, so the first that reports a nonzero size decides. With
  // none, 80x24 is assumed.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}
}  // namespace Dimension

// Negative sizes become 0, which leaves an empty stencil ending at -1. pixels_ is built from dimx_
// and dimy_, so both must be initialised before it.
Screen::Screen(int dimx, int dimy)
    : stencil{0, std::max(dimx, 0) - 1, 0, std::max(dimy, 0) - 1},
      dimx_(std::max(dimx, 0)),
      dimy_(std::max(dimy, 0)),
      pixels_(dimy_, std::vector<Pixel>(dimx_)) {}

Pixel& Screen::PixelAt(int x, int y) {
  if (x < 0 || y < 0 || x >= dimx_ || y >= dimy_) {
    // Reset on every outside access, so writes made there are dropped and never seen by a later
    // caller.
    scratch_ = Pixel{};
    return scratch_;
  }
  return pixels_[y][x];
}

const Pixel& Screen::PixelAt(int x, int y) const { return const_cast<Screen*>(this)->PixelAt(x, y); }

void Screen::Clear() {
  for (auto& row : pixels_) std::fill(row.begin(), row.end(), Pixel{});
  // Drops any clipping left from the last drawing, so the next one starts with the whole screen.
  stencil = {0, dimx_ - 1, 0, dimy_ - 1};
}

namespace {
// Must cover every attribute AppendStyle writes; one missing here would let a style change go
// unwritten.
bool SameStyle(const Pixel& a, const Pixel& b) {
  return a.foreground_color == b.foreground_color && a.background_color == b.background_color && a.bold == b.bold &&
         a.dim == b.dim && a.inverted == b.inverted && a.underlined == b.underlined;
}

void AppendStyle(std::string& out, const Pixel& p) {
  // The leading 0 clears the old style, so each sequence stands alone whatever came before.
  // Default colours can then be left out below.
  out += "\x1B[0";
  if (p.bold) out += ";1";
  if (p.dim) out += ";2";
  if (p.underlined) out += ";4";
  if (p.inverted) out += ";7";
  if (Terminal::ColorSupport() == Terminal::Palette1) {
    out += "m";  // a terminal without colours gets none, not even its default ones
    return;
  }
  if (!p.foreground_color.IsDefault()) out += ";" + p.foreground_color.Print(false);
  if (!p.background_color.IsDefault()) out += ";" + p.background_color.Print(true);
  out += "m";
}
}  // namespace

std::string Screen::RowToString(int y) const {
  std::string out;
  if (y < 0 || y >= dimy_) return out;
  const Pixel plain;
  const Pixel* previous = &plain;
  for (const Pixel& p : pixels_[y]) {
    if (!SameStyle(p, *previous)) AppendStyle(out, p);
    previous = &p;
    out += p.character;
  }
  // Ends the row in the plain style, which the next row assumes when ToString joins them.
  if (!SameStyle(*previous, plain)) out += "\x1B[0m";
  return out;
}

namespace {
// Clean cells between two changed ones that are written again rather than skipped with a cursor
// move: a move costs about as many bytes.
constexpr int kJoinGap = 6;

// Terminal positions start at 1 with the row first, so x 4, y 0 becomes "1;5".
void AppendCursor(std::string& out, int x, int y) {
  out += "\x1B[";
  out += std::to_string(y + 1);
  out += ';';
  out += std::to_string(x + 1);
  out += 'H';
}
}  // namespace

std::string Screen::ChangesSince(const Screen& before) const {
  const bool same_size = before.dimx_ == dimx_ && before.dimy_ == dimy_;
  const Pixel plain;
  // At a different size every cell is compared with a blank one, so the caller must have cleared
  // the terminal before writing the result.
  auto shown = [&](int x, int y) -> const Pixel& { return same_size ? before.pixels_[y][x] : plain; };
  std::string out;
  const Pixel* style = nullptr;  // the terminal's style so far in this output; unknown at first
  std::vector<char> dirty(static_cast<std::size_t>(dimx_));
  for (int y = 0; y < dimy_; ++y) {
    const std::vector<Pixel>& row = pixels_[y];
    for (int x = 0; x < dimx_; ++x) dirty[x] = row[x] != shown(x, y);
    // A wide glyph is written whole, and a terminal blanks both halves of a wide glyph when one
    // half is written over: a changed cell beside a wide glyph, old or new, takes it along.
    for (bool grew = true; grew;) {
      grew = false;
      for (int x = 0; x < dimx_; ++x) {
        if (!dirty[x]) continue;
        // An empty character at x, now or before, means x - 1 holds the left half of that glyph.
        if (x > 0 && !dirty[x - 1] && (row[x].character.empty() || shown(x, y).character.empty()))
          dirty[x - 1] = grew = true;
        if (x + 1 < dimx_ && !dirty[x + 1] && (row[x + 1].character.empty() || shown(x + 1, y).character.empty()))
          dirty[x + 1] = grew = true;
      }
    }
    for (int x = 0; x < dimx_;) {
      if (!dirty[x]) {
        ++x;
        continue;
      }
      // A run swallows up to five clean cells between changed ones: changes at 3 and 9 share a
      // run, while 3 and 10 get a cursor move each.
      int end = x;
      for (int next = x + 1; next < dimx_ && next - end <= kJoinGap; ++next)
        if (dirty[next]) end = next;
      AppendCursor(out, x, y);
      for (int i = x; i <= end; ++i) {
        const Pixel& p = row[i];
        if (p.character.empty()) continue;  // the right half of the glyph just written
        if (!style || !SameStyle(p, *style)) {
          AppendStyle(out, p);
          // Kept across runs and rows, since moving the cursor does not change the terminal's
          // style.
          style = &p;
        }
        out += p.character;
      }
      x = end + 1;
    }
  }
  // Leaves the terminal plain for the next call. With no changed cell, style is still null and the
  // result is empty.
  if (style && !SameStyle(*style, plain)) out += "\x1B[0m";
  return out;
}

std::string Screen::ToString() const {
  std::string out;
  for (int y = 0; y < dimy_; ++y) {
    if (y) out += "\n";
    out += RowToString(y);
  }
  return out;
}

// Has fewer glyphs than columns when the row holds wide ones, so an offset in it is not a column.
std::string Screen::PlainRow(int y) const {
  std::string out;
  if (y < 0 || y >= dimy_) return out;
  for (const Pixel& p : pixels_[y]) out += p.character;
  return out;
}

std::string Screen::PlainText() const {
  std::string out;
  for (int y = 0; y < dimy_; ++y) {
    if (y) out += "\n";
    out += PlainRow(y);
  }
  return out;
}

}  // namespace ftxui
