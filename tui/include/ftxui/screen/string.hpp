#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ftxui {

// Width of one code point on a terminal, from the layer's own table (not the
// locale): 2 for East Asian wide and fullwidth forms, 0 for combining marks,
// zero-width and control characters, 1 otherwise.
int CodepointWidth(char32_t c);

// Splits UTF-8 text into glyphs: a base character with the combining marks
// that follow it.  Bytes that are not valid UTF-8 become U+FFFD.
std::vector<std::string> Utf8ToGlyphs(std::string_view text);

// Width in cells of the glyph (its first code point decides).
int GlyphWidth(std::string_view glyph);

// Width in cells of UTF-8 text.
int string_width(std::string_view text);

// Decodes one code point at `pos`; on a bad sequence answers U+FFFD and
// advances by one byte.  Returns false at the end.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& out);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace ftxui
