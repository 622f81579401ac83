// How both consoles share out the terminal: their panels above the log window, and one line that
// asks for a larger terminal when theirs is too small to use.
#pragma once

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include <cstddef>
#include <list>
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
// frames and the screen show: a control that acts on it can tell whether the user sees it. Whole
// means every row it asks for: meant for text that wraps (paragraph, text_wrapped); a one-row
// text cut in width is mark_told_apart's.
Decorator mark_shown(bool& shown);

// Where one entry of a list (a one-row text, cut with "…" when its box is narrow) was drawn.
struct entry_seen {
  bool drawn = false;       // its row, inside what the frames and the screen show
  bool told_apart = false;  // drawn, and what shows of it is not what another entry would show there
};
// Sets `seen` at every drawing of the text `prefix + labels[index]` it decorates: an entry cut so
// that it reads like another (two long names that differ only past the cut) is drawn but not told
// apart, so a control acting on it can refuse what the user cannot tell from its neighbour.
// `labels` must outlive the drawings.
Decorator mark_told_apart(entry_seen& seen, const std::vector<std::string>& labels, std::size_t index,
                          std::string prefix = {});
// What a one-row text shows in `width` cells (cut with "…" when it needs more), as drawn.
std::string shown_in(const std::string& text, int width);

// A log window's lines: a line that repeats the one before it (the same text after its time stamp)
// is not shown again; the line shown is the newest of them, ending with "… ×N", N the times it came.
class log_repeats {
 public:
  // Appends `fetched` (oldest first) to `shown`, keeping at most `limit` elements: the oldest
  // shown go first (`view`, the window's TailScroller, moves up with them), then the oldest
  // fetched. False when nothing changed.
  bool append(std::vector<Element>& shown, std::list<std::string>& fetched, std::size_t limit,
              const Component& view = nullptr);
  // The window was emptied: the next line starts afresh.
  void clear() { count_ = 0; }

 private:
  std::string last_;       // the newest line of the last element shown
  std::size_t count_ = 0;  // how many lines that element stands for (0: none shown)
};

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
