#pragma once

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace ftxui {

class ComponentBase;
using Component = std::shared_ptr<ComponentBase>;
using Components = std::vector<Component>;

// A node of the interactive tree.  A parent owns its children; the active
// child of every ancestor leads to the focused component.
class ComponentBase {
 public:
  ComponentBase() = default;
  explicit ComponentBase(Components children);
  virtual ~ComponentBase();
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;

  ComponentBase* Parent() const { return parent_; }
  Component& ChildAt(std::size_t i) { return children_.at(i); }
  std::size_t ChildCount() const { return children_.size(); }
  int Index() const;
  void Add(Component child);
  void Detach();
  void DetachAllChildren();

  // The element of this frame (calls OnRender).
  Element Render();
  // With one child: its rendering; otherwise a placeholder text.
  virtual Element OnRender();
  // Default: offered to each child in turn until one handles it.
  virtual bool OnEvent(Event event);
  // Default: the first focusable child.
  virtual Component ActiveChild();
  // Default: true when a child can take focus.
  virtual bool Focusable() const;
  // True when this is its parent's active child (or has no parent).
  bool Active() const;
  // True when focusable and active all the way up.
  bool Focused() const;
  virtual void SetActiveChild(ComponentBase* child);
  void SetActiveChild(const Component& child) { SetActiveChild(child.get()); }
  // Makes this component the focused one, activating it up its chain of parents.
  void TakeFocus();

 protected:
  Components children_;

 private:
  ComponentBase* parent_ = nullptr;
};

}  // namespace ftxui
