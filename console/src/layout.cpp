#include <console/layout.hpp>

#include <ftxui/component/scroller.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/string.hpp>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <cstring>
#include <string>
#include <string_view>

#include <emu/driver.hpp>
#include <text/text.hpp>

namespace ftxui {
namespace {

class PanelsOverLog : public Node {
 public:
  PanelsOverLog(Element panels, Element log, int log_rows, bool squeeze)
      : Node(Elements{squeeze ? std::move(panels) : yframe(std::move(panels)), std::move(log)}),
        log_rows_(std::max(0, log_rows)) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    const Requirement panels = children_[0]->requirement(), log = children_[1]->requirement();
    requirement_ = {};
    requirement_.min_x = std::max(panels.min_x, log.min_x);
    requirement_.min_y = panels.min_y + log_rows_;
    requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
    requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    const int height = box.y_max - box.y_min + 1;
    const int log_height = std::max(std::min(log_rows_, height), height - children_[0]->requirement().min_y);
    const int split = box.y_max - log_height;  // the panels' last row
    children_[0]->SetBox({box.x_min, box.x_max, box.y_min, split});
    children_[1]->SetBox({box.x_min, box.x_max, split + 1, box.y_max});
  }

 private:
  int log_rows_;
};

class FitTerminal : public Node {
 public:
  FitTerminal(Element screen, int min_width, int min_height)
      : Node(Elements{std::move(screen)}), min_width_(min_width), min_height_(min_height) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = {};
    requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
    requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    const int width = box.x_max - box.x_min + 1, height = box.y_max - box.y_min + 1;
    if (width >= min_width_ && height >= min_height_) {
      line_ = nullptr;
      children_[0]->SetBox(box);
      return;
    }
    line_ = AskForMore(width, height);
    line_->ComputeRequirement();
    line_->SetBox({box.x_min, box.x_max, box.y_min, box.y_max});
    // The screen is not drawn, but its controls keep the boxes of their last layout, which a click
    // would still hit: lay it out far off the terminal, where no mouse report can reach.
    constexpr int kFar = 1 << 20;
    children_[0]->SetBox({kFar, kFar + min_width_ - 1, kFar, kFar + min_height_ - 1});
  }
  void Render(Screen& screen) override {
    if (line_)
      line_->Render(screen);
    else
      Node::Render(screen);
  }
  bool NeedsIteration() const override { return !line_ && Node::NeedsIteration(); }

  // The longest of the requests that fits, broken at spaces over the rows there are; on a terminal
  // a few columns wide, the shortest broken anywhere (read downwards).
  Element AskForMore(int width, int height) const {
    const std::string need = std::to_string(min_width_) + "x" + std::to_string(min_height_);
    const std::string is = std::to_string(width) + "x" + std::to_string(height);
    const std::string forms[] = {"enlarge the terminal to at least " + need + " (it is " + is + "); Ctrl-C quits",
                                 "enlarge the terminal to at least " + need + "; Ctrl-C quits",
                                 "enlarge to " + need + "; Ctrl-C quits", "enlarge to " + need, need + "!"};
    for (const std::string& line : forms) {
      Element words = paragraph(line);
      Screen probe(width, height);
      ftxui::Render(probe, words);
      if (words->requirement().min_y <= height && words->requirement().min_x <= width) return paragraph(line);
    }
    return text_wrapped(forms[4]);
  }
  Selection FindSelection(Box& box) const override { return line_ ? Selection::NORMAL : Node::FindSelection(box); }

 private:
  int min_width_, min_height_;
  Element line_;  // set while the box is too small
};

// An element passed through as it is, which notes at every drawing where it was drawn.
class Watched : public Node {
 public:
  explicit Watched(Element child) : Node(Elements{std::move(child)}) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = children_[0]->requirement();
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox(box);
  }

 protected:
  // Its whole box lies inside what the enclosing frames and the screen show.
  bool InView(const Screen& screen) const {
    const Box seen = Box::Intersection(box_, screen.stencil);
    return !box_.IsEmpty() && seen.x_min == box_.x_min && seen.x_max == box_.x_max && seen.y_min == box_.y_min &&
           seen.y_max == box_.y_max;
  }
};

// Notes whether its element was drawn whole inside what the enclosing frames and the screen show.
class Shown : public Watched {
 public:
  Shown(Element child, bool& shown) : Watched(std::move(child)), shown_(shown) {}
  void Render(Screen& screen) override {
    // Whole: in view, and given the rows it asks for (a box cut short by the panel around it draws
    // only its first rows; a wrapped text asks for its rows at this width).
    shown_ = InView(screen) && box_.y_max - box_.y_min + 1 >= requirement_.min_y;
    Node::Render(screen);
  }

 private:
  bool& shown_;
};

// Notes where a one-row entry of a list was drawn and whether what shows of it differs from what
// each other entry would show in the same cells.
class ToldApart : public Watched {
 public:
  ToldApart(Element child, entry_seen& seen, const std::vector<std::string>& labels, std::size_t index,
            std::string prefix)
      : Watched(std::move(child)), seen_(seen), labels_(labels), index_(index), prefix_(std::move(prefix)) {}
  void Render(Screen& screen) override {
    seen_.drawn = index_ < labels_.size() && InView(screen);
    seen_.told_apart = seen_.drawn && Unique(box_.x_max - box_.x_min + 1);
    Node::Render(screen);
  }

 private:
  // Compared as a person reads the cells: a zero-width or combining character folded into a cell,
  // or é composed beside é decomposed, tells nothing apart.
  bool Unique(int width) const {
    const std::string own = txt::reading_key(shown_in(prefix_ + labels_[index_], width));
    for (std::size_t i = 0; i < labels_.size(); ++i)
      if (i != index_ && txt::reading_key(shown_in(prefix_ + labels_[i], width)) == own) return false;
    return true;
  }
  entry_seen& seen_;
  const std::vector<std::string>& labels_;
  std::size_t index_;
  std::string prefix_;
};

// Rows one above the other; short of height they give way in turn, first to last, each down to its
// floor (what it needs to show its selection), so the later rows keep their height longest.
class GiveWay : public Node {
 public:
  GiveWay(Elements rows, std::vector<int> floors) : Node(std::move(rows)), floors_(std::move(floors)) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = {};
    for (const auto& row : children_) {
      requirement_.min_x = std::max(requirement_.min_x, row->requirement().min_x);
      requirement_.min_y += row->requirement().min_y;
    }
    requirement_.flex_shrink_y = 1;
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    std::vector<int> heights;
    int deficit = -(box.y_max - box.y_min + 1);
    for (const auto& row : children_) {
      heights.push_back(row->requirement().min_y);
      deficit += heights.back();
    }
    for (std::size_t i = 0; i < heights.size() && deficit > 0; ++i) {
      const int floor = i < floors_.size() ? floors_[i] : 0;
      const int cut = std::min(deficit, std::max(0, heights[i] - floor));
      heights[i] -= cut;
      deficit -= cut;
    }
    int y = box.y_min;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      children_[i]->SetBox({box.x_min, box.x_max, y, y + heights[i] - 1});
      y += heights[i];
    }
  }

 private:
  std::vector<int> floors_;
};

// Asks for at most `rows` rows; laid out, it takes whatever height it is given.
class AskRowsAtMost : public Node {
 public:
  AskRowsAtMost(Element child, int rows) : Node(Elements{std::move(child)}), rows_(std::max(0, rows)) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = children_[0]->requirement();
    requirement_.min_y = std::min(requirement_.min_y, rows_);
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox(box);
  }

 private:
  int rows_;
};

}  // namespace

Decorator ask_rows_at_most(int rows) {
  return [rows](Element child) { return std::make_shared<AskRowsAtMost>(std::move(child), rows); };
}

Element give_way(Elements rows, std::vector<int> floors) {
  return std::make_shared<GiveWay>(std::move(rows), std::move(floors));
}

Element panels_over_log(Element panels, Element log, int log_rows, bool squeeze) {
  return std::make_shared<PanelsOverLog>(std::move(panels), std::move(log), log_rows, squeeze);
}

Decorator mark_shown(bool& shown) {
  return [&shown](Element child) { return std::make_shared<Shown>(std::move(child), shown); };
}

Decorator mark_told_apart(entry_seen& seen, const std::vector<std::string>& labels, std::size_t index,
                          std::string prefix) {
  return [&seen, &labels, index, prefix = std::move(prefix)](Element child) {
    return std::make_shared<ToldApart>(std::move(child), seen, labels, index, prefix);
  };
}

std::string shown_in(const std::string& line, int width) {
  if (width <= 0) return {};
  Screen screen(width, 1);
  Render(screen, text(line));
  return screen.PlainRow(0);
}

namespace {
// What tells two log lines apart: everything after the time stamp that starts them.
std::string_view after_time(std::string_view line) {
  const auto space = line.find(' ');
  return space == std::string_view::npos ? line : line.substr(space);
}
std::string repeated(const std::string& line, std::size_t count) {
  return count > 1 ? line + " … ×" + std::to_string(count) : line;
}
}  // namespace

bool log_repeats::append(std::vector<Element>& shown, std::list<std::string>& fetched, std::size_t limit,
                         const Component& view) {
  if (fetched.empty()) return false;
  if (shown.empty()) count_ = 0;
  // The repeats of the last line shown are counted on it.
  bool changed = false;
  while (!fetched.empty() && count_ > 0 && after_time(fetched.front()) == after_time(last_)) {
    last_ = std::move(fetched.front());
    fetched.pop_front();
    ++count_;
    changed = true;
  }
  if (changed) shown.back() = paragraph(repeated(last_, count_));
  // The rest, each run of repeats as one line.
  std::vector<std::pair<std::string, std::size_t>> lines;
  for (auto& line : fetched) {
    if (!lines.empty() && after_time(lines.back().first) == after_time(line)) {
      lines.back().first = std::move(line);
      ++lines.back().second;
    } else {
      lines.emplace_back(std::move(line), 1);
    }
  }
  fetched.clear();
  if (lines.empty()) return changed;
  const std::size_t n = lines.size(), m = shown.size();
  std::size_t skip = 0;
  if (n + m > limit) {
    const std::size_t excess = n + m - limit;
    // A log the user scrolled up keeps its lines in view while the oldest go.
    drop_oldest_log_lines(shown, std::min(excess, m), view);
    skip = excess > m ? excess - m : 0;
  }
  for (std::size_t i = skip; i < n; ++i) shown.push_back(paragraph(repeated(lines[i].first, lines[i].second)));
  last_ = std::move(lines.back().first);
  count_ = lines.back().second;
  return true;
}

Element fit_terminal(Element screen, int min_width, int min_height) {
  return std::make_shared<FitTerminal>(std::move(screen), min_width, min_height);
}

void drop_oldest_log_lines(std::vector<Element>& lines, std::size_t count, const Component& view) {
  count = std::min(count, lines.size());
  // A line's rows as last laid out; one never laid out was never on screen and takes none.
  int rows = 0;
  for (std::size_t i = 0; i < count; ++i) rows += lines[i]->requirement().min_y;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
  if (auto* scroller = dynamic_cast<ScrollerBase*>(view.get())) scroller->RemovedAbove(rows);
}

}  // namespace ftxui

std::string no_card_message(int open_errno) {
  std::string why = open_errno == ENOENT ? std::string("no /dev/pcie_dma0")
                                         : std::string("/dev/pcie_dma0: ") + std::strerror(open_errno);
  if (const std::string scenario = emu::scenario_in_use(); !scenario.empty())
    why += " in the emulated machine " + scenario;
  // A card that could not be set up for want of memory looks like no card: the limit is named.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    why += "; the address space is limited to " + std::to_string(limit.rlim_cur / 1024) + " KiB (ulimit -v)";
  return "no card found (" + why + ")";
}
