// How both consoles share out the terminal: their panels above the log window, and one line that
// asks for a larger terminal when theirs is too small to use.
#pragma once

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace ftxui {

// The smallest terminal on which the consoles show their controls; on a smaller one the screen
// takes no keys or clicks (ScreenInteractive::SetMinimumSize).
constexpr int kConsoleMinWidth = 80, kConsoleMinHeight = 24;

// `panels` above `log`: the log keeps at least `log_rows` rows and takes whatever the panels leave.
// Panels taller than the rest scroll so that the focused control stays in view; with `squeeze` they
// are given the rows that are left instead, and their rows marked yflex_shrink give way (a list in a
// frame keeps its selection in view), so that nothing scrolls out of sight.
Element panels_over_log(Element panels, Element log, int log_rows, bool squeeze = false);

// `rows` one above the other. Short of height they give way in turn, first to last, each down to
// `floors[i]` rows (the rows beyond `floors` down to none); rows given less than they ask for
// shrink inside as a vbox does. Given more, the rows keep their own height.
Element give_way(Elements rows, std::vector<int> floors);

// The element asks for at most `rows` rows (a long pane that scrolls need not push the others away);
// given more, it takes them.
Decorator ask_rows_at_most(int rows);

// Sets `shown`, at every drawing, to whether the element was drawn whole inside what the enclosing
// frames and the screen show: a control that acts on it can tell whether the user sees it.
Decorator mark_shown(bool& shown);

// `screen` when it is drawn on at least `min_width` x `min_height` cells; on less, one line asking
// for a larger terminal (Ctrl-C quits; the screen must drop every other key, see kConsoleMinWidth).
Element fit_terminal(Element screen, int min_width, int min_height);

// Drops the `count` oldest of a log window's `lines`; `view`, the window's scroller (TailScroller),
// moves up by the rows they took on screen, so that a log the user scrolled up keeps the same lines
// in view while its oldest go.  A null `view` only drops.
void drop_oldest_log_lines(std::vector<Element>& lines, std::size_t count, const Component& view);

}  // namespace ftxui

// The log line of a console that found no card: card 0 could not be opened, `open_errno` is why.
std::string no_card_message(int open_errno);
