#include <console/layout.hpp>

#include <ftxui/component/scroller.hpp>
#include <ftxui/dom/node.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
    line_ = text("enlarge the terminal to at least " + std::to_string(min_width_) + "x" + std::to_string(min_height_) +
                 " (it is " + std::to_string(width) + "x" + std::to_string(height) + "); Ctrl-C quits");
    line_->ComputeRequirement();
    line_->SetBox({box.x_min, box.x_max, box.y_min, box.y_min});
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
  Selection FindSelection(Box& box) const override { return line_ ? Selection::NORMAL : Node::FindSelection(box); }

 private:
  int min_width_, min_height_;
  Element line_;  // set while the box is too small
};

// Notes whether its element was drawn whole inside what the enclosing frames and the screen show.
class Shown : public Node {
 public:
  Shown(Element child, bool& shown) : Node(Elements{std::move(child)}), shown_(shown) {}
  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = children_[0]->requirement();
  }
  void SetBox(Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox(box);
  }
  void Render(Screen& screen) override {
    const Box seen = Box::Intersection(box_, screen.stencil);
    // Whole: inside what the screen shows, and given the rows it asks for (a box cut short by the
    // panel around it draws only its first rows; a wrapped text asks for its rows at this width).
    const bool full = box_.y_max - box_.y_min + 1 >= requirement_.min_y;
    shown_ = !box_.IsEmpty() && full && seen.x_min == box_.x_min && seen.x_max == box_.x_max &&
             seen.y_min == box_.y_min && seen.y_max == box_.y_max;
    Node::Render(screen);
  }

 private:
  bool& shown_;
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
  if (const char* scenario = std::getenv("PCIE_DMA_EMULATION"); scenario != nullptr && *scenario != '\0')
    why += std::string(" in the emulated machine ") + scenario;
  return "no card found (" + why + ")";
}
