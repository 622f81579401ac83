/*
 * Measures and splits text in terminal cells. Utf8ToGlyphs joins a base character and the
 * zero-width code points after it into one glyph, and string_width adds up the glyphs' widths, so
 * an accent written as a separate mark adds nothing. The widths come from two range tables,
 * searched by bisection.
 */
#include <ftxui/screen/string.hpp>

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace ftxui {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks and zero-width characters.
constexpr std::array kZeroWidth{
    Range{0x0300, 0x036F}, Range{0x0483, 0x0489},   Range{0x0591, 0x05BD}, Range{0x0610, 0x061A}, Range{0x064B, 0x065F},
    Range{0x0E31, 0x0E31}, Range{0x0E34, 0x0E3A},   Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F},
    Range{0x2028, 0x202E}, Range{0x2060, 0x2064},   Range{0x20D0, 0x20FF}, Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F},
    Range{0xFEFF, 0xFEFF}, Range{0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters.
constexpr std::array kWide{
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},   Range{0x23E9, 0x23EC},
    Range{0x2E80, 0x303E},   Range{0x3041, 0x33FF},   Range{0x3400, 0x4DBF},   Range{0x4E00, 0x9FFF},
    Range{0xA000, 0xA4CF},   Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},
    Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE6F},   Range{0xFF00, 0xFF60},   Range{0xFFE0, 0xFFE6},
    Range{0x1F300, 0x1F64F}, Range{0x1F900, 0x1F9FF}, Range{0x20000, 0x2FFFD}, Range{0x30000, 0x3FFFD},
};

template <std::size_t N>
bool InRanges(const std::array<Range, N>& ranges, char32_t c) {
  // upper_bound finds the first range that starts after c, so just the range before it can hold c.
  // This needs the tables sorted and free of overlaps. For 0x0301 it stops at 0x0483, and the
  // range before, 0x0300 to 0x036F, holds it.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const Range& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace

int CodepointWidth(char32_t c) {
  if (c == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (InRanges(kZeroWidth, c)) return 0;
  if (InRanges(kWide, c)) return 2;
  return 1;
}

bool DecodeUtf8(std::string_view s, std::size_t& pos, char32_t& out) { return txt::decode_utf8(s, pos, out); }

void AppendUtf8(std::string& out, char32_t c) { txt::append_utf8(out, c); }

std::vector<std::string> Utf8ToGlyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  std::size_t pos = 0;
  char32_t c = 0;
  while (DecodeUtf8(text, pos, c)) {
    if (c < 0x20 || c == 0x7F) continue;  // control characters take no cell
    // A zero-width code point joins the glyph before it; at the start of the text it has none to
    // join and becomes a glyph of width 0.
    if (CodepointWidth(c) == 0 && !glyphs.empty()) {
      AppendUtf8(glyphs.back(), c);
      continue;
    }
    std::string g;
    AppendUtf8(g, c);
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}

int GlyphWidth(std::string_view glyph) {
  std::size_t pos = 0;
  char32_t c = 0;
  // The first code point decides: those joined after it have width 0.
  if (!DecodeUtf8(glyph, pos, c)) return 0;
  return CodepointWidth(c);
}

int string_width(std::string_view text) {
  int width = 0;
  for (const auto& g : Utf8ToGlyphs(text)) width += GlyphWidth(g);
  return width;
}

}  // namespace ftxui
