// What a terminal type's terminfo entry says, kept apart: <term.h> defines macros named like
// ordinary words (lines, columns, ...).
#pragma once

namespace ftxui {

struct TerminfoEntry {
  int colors = -1;                // -1: the entry names none
  bool alternate_screen = false;  // smcup
  bool mouse = false;             // kmous
};

// False when `term` has no entry in the terminfo database.
bool ReadTerminfo(const char* term, TerminfoEntry& entry);

}  // namespace ftxui
