// Texts of producers and descriptions as pieces of module_tree's lines.
#pragma once

#include <QString>

#include <cstdio>
#include <string>

namespace module_tree {

// A text as one piece of a line: a producer's name or a feature's value may hold line breaks,
// tabs or other control characters, which would add lines or move columns; they are written as
// escapes (\n, \t, \x1b, \u2028). Everything else is kept as it is (a producer that escapes its
// names itself, "\x0A", is not escaped twice).
inline std::string printable(const QString& text) {
  std::string out;
  QString run;  // characters kept as they are, converted together (surrogate pairs stay whole)
  auto flush = [&] {
    out += run.toStdString();
    run.clear();
  };
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
    char hex[8] = {};
    if (!named && (c < 0x20 || c == 0x7F))
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
    else if (!named && ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029))
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
    if (!named && !hex[0]) {
      run += ch;
      continue;
    }
    flush();
    out += named ? named : hex;
  }
  flush();
  return out;
}

}  // namespace module_tree
