/*
 * Loads a terminal type's terminfo entry through curses and copies its colour count and two
 * yes-or-no abilities into a TerminfoEntry.
 */
#include "terminfo.hpp"

#include <curses.h>
#include <term.h>

namespace ftxui {

bool ReadTerminfo(const char* term, TerminfoEntry& entry) {
  int found = 0;
  if (term == nullptr || ::setupterm(const_cast<char*>(term), -1, &found) != OK || found != 1) return false;
  const auto has = [](const char* name) {
    const char* cap = ::tigetstr(const_cast<char*>(name));
    // tigetstr returns null for an absent capability and -1 for a non-string one.
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1) && *cap != '\0';
  };
  entry.colors = ::tigetnum(const_cast<char*>("colors"));
  entry.alternate_screen = has("smcup");
  entry.mouse = has("kmous");
  ::del_curterm(cur_term);
  return true;
}

}  // namespace ftxui
