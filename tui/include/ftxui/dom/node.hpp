#pragma once

#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/screen.hpp>

#include <memory>
#include <vector>

namespace ftxui {

class Node;
using Element = std::shared_ptr<Node>;
using Elements = std::vector<Element>;

// Which part of an element a frame keeps in view: a focused part wins over a
// selected one, which wins over none.
enum class Selection {
  NORMAL = 0,
  SELECTED = 1,
  FOCUSED = 2
};

class Node {
 public:
  Node() = default;
  explicit Node(Elements children) : children_(std::move(children)) {}
  virtual ~Node() = default;

  // Layout in two passes: requirements bottom-up, then boxes top-down.
  virtual void ComputeRequirement();
  Requirement requirement() const { return requirement_; }
  virtual void SetBox(Box box) { box_ = box; }
  virtual void Render(Screen& screen);
  // True when the layout must run again (text wrapped to a new width).
  virtual bool NeedsIteration() const;

  // After SetBox: the strongest focus or select mark inside, and its box.
  virtual Selection FindSelection(Box& box) const;

  const Box& box() const { return box_; }

 protected:
  Elements children_;
  Requirement requirement_;
  Box box_;
};

// Lays the element out on the whole screen and draws it.
void Render(Screen& screen, const Element& element);
void Render(Screen& screen, Node* node);

}  // namespace ftxui
