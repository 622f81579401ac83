// Texts of producers and descriptions as pieces of module_tree's lines.
#pragma once

#include <QString>

#include <string>

#include "text/text.hpp"

namespace module_tree {

// A text as one piece of a line: a producer's name or a feature's value may hold line breaks, tabs
// or characters that draw nothing, which would add lines, move columns or hide a difference. They
// are written in the one escape form of names (\x0A, \x09, \u{200B}), a backslash as \\, so a
// name that holds the text "\n" is never read as a line break.
inline std::string printable(const QString& name) { return txt::visible(name.toStdString()); }

}  // namespace module_tree
