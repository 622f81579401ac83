// The component tree: focus, containers, renderers and event catchers.
#include <ftxui/component/component.hpp>

#include <algorithm>

namespace ftxui {

ComponentBase::ComponentBase(Components children) {
  for (auto& c : children) Add(std::move(c));
}

// Children are shared and may outlive this object, so their back pointers have to be cleared
// before it goes.
ComponentBase::~ComponentBase() { DetachAllChildren(); }

// Position among the parent's children, found by comparing addresses; -1 for a component without a
// parent.
int ComponentBase::Index() const {
  if (!parent_) return -1;
  for (std::size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return static_cast<int>(i);
  return -1;
}

// Detaching first keeps a child in one list at a time, and the by-value pointer keeps it alive
// meanwhile. Adding a child its parent already has moves it to the end; a null child is ignored.
void ComponentBase::Add(Component child) {
  if (!child) return;
  child->Detach();
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ComponentBase::Detach() {
  if (!parent_) return;
  // Kept in a local because parent_ is cleared before the erase. The erase can destroy this
  // object, so no member may be touched after it.
  ComponentBase* parent = parent_;
  parent_ = nullptr;
  auto it = std::find_if(parent->children_.begin(), parent->children_.end(),
                         [this](const Component& c) { return c.get() == this; });
  if (it != parent->children_.end()) parent->children_.erase(it);  // may end this object's life
}

void ComponentBase::DetachAllChildren() {
  for (auto& c : children_) c->parent_ = nullptr;
  children_.clear();
}

Element ComponentBase::Render() { return OnRender(); }

Element ComponentBase::OnRender() {
  // With no child, or with several, there is no layout to assume, so the placeholder text is
  // drawn.
  if (children_.size() == 1) return children_.front()->Render();
  return text("Not implemented component");
}

// Offers the event to the children in order until one handles it, without looking at focus.
// Limiting keys to the focused branch is the work of ContainerBase::OnEvent.
bool ComponentBase::OnEvent(Event event) {
  for (auto& c : children_)
    if (c->OnEvent(event)) return true;
  return false;
}

Component ComponentBase::ActiveChild() {
  for (auto& c : children_)
    if (c->Focusable()) return c;
  return nullptr;
}

bool ComponentBase::Focusable() const {
  return std::any_of(children_.begin(), children_.end(), [](const Component& c) { return c->Focusable(); });
}

bool ComponentBase::Active() const { return !parent_ || parent_->ActiveChild().get() == this; }

// Climbs while each component is its parent's active child. The walk runs off the root, leaving
// null, when the whole chain is active; one inactive ancestor stops it early and the answer is
// false.
bool ComponentBase::Focused() const {
  const ComponentBase* current = this;
  while (current && current->Active()) current = current->parent_;
  return !current && Focusable();
}

// Nothing to store here: the base class derives its active child from what is focusable.
// Containers override this to move their selector.
void ComponentBase::SetActiveChild(ComponentBase*) {}

// Walks to the root and makes every ancestor select the branch that leads here, which is the chain
// Focused() checks.
void ComponentBase::TakeFocus() {
  ComponentBase* child = this;
  while (ComponentBase* parent = child->parent_) {
    parent->SetActiveChild(child);
    child = parent;
  }
}

Component operator|(Component component, ComponentDecorator decorator) { return decorator(std::move(component)); }
Component& operator|=(Component& component, ComponentDecorator decorator) {
  component = decorator(std::move(component));
  return component;
}

// ---- containers ---------------------------------------------------------

namespace {

class ContainerBase : public ComponentBase {
 public:
  // With no selector given, the pointer refers to the object's own selected_, so the other methods
  // can use *selector_ either way. A copied object would still point into the original.
  ContainerBase(Components children, int* selector) : selector_(selector ? selector : &selected_) {
    for (auto& c : children) Add(std::move(c));
  }

  Component ActiveChild() override {
    if (children_.empty()) return nullptr;
    // The caller may set its selector to any number, so it is clamped on reading and not written
    // back: with 3 children, 7 means child 2 and -1 means child 0.
    return children_[std::clamp(*selector_, 0, static_cast<int>(children_.size()) - 1)];
  }
  void SetActiveChild(ComponentBase* child) override {
    for (std::size_t i = 0; i < children_.size(); ++i)
      if (children_[i].get() == child) *selector_ = static_cast<int>(i);
  }
  // Mouse events skip the focus test, since a click may land on an unfocused component. Keys go to
  // the active child first, so the innermost container gets to use Tab or an arrow before the ones
  // around it.
  bool OnEvent(Event event) override {
    if (event.is_mouse()) return OnMouseEvent(event);
    if (!Focused()) return false;
    if (auto child = ActiveChild(); child && child->OnEvent(event)) return true;
    if (event == Event::Tab) return MoveInFocusOrder(+1);
    if (event == Event::TabReverse) return MoveInFocusOrder(-1);
    return Navigate(event);
  }

  // Focus on the first (dir > 0) or last focusable component inside, as Tab enters from before
  // (Shift-Tab from after).
  virtual void FocusEdge(int dir) {
    // For dir < 0 the children are tried from the end: with 3 of them, i runs 2, 1, 0. If none is
    // focusable the selector stays as it was.
    const int n = static_cast<int>(children_.size());
    for (int k = 0; k < n; ++k) {
      const int i = dir > 0 ? k : n - 1 - k;
      if (children_[i]->Focusable()) {
        *selector_ = i;
        break;
      }
    }
    FocusEdgeOf(ActiveChild().get(), dir);
  }
  // Looks through wrappers such as renderers and event catchers, following their active child,
  // until a container can place its selector. A leaf has no active child and ends the walk.
  static void FocusEdgeOf(ComponentBase* c, int dir) {
    while (c) {
      if (auto* container = dynamic_cast<ContainerBase*>(c)) return container->FocusEdge(dir);
      c = c->ActiveChild().get();
    }
  }

 protected:
  // Tab and Shift-Tab walk every focusable component in order, whatever group it is in: the next
  // one inside this container when there is one, else the enclosing container's next; the
  // outermost container goes round.
  bool MoveInFocusOrder(int dir) {
    for (int i = *selector_ + dir; StepsThroughChildren() && i >= 0 && i < static_cast<int>(children_.size());
         i += dir) {
      if (!children_[i]->Focusable()) continue;
      *selector_ = i;
      FocusEdgeOf(children_[i].get(), dir);
      return true;
    }
    // Answering false hands the key back to the enclosing container's OnEvent, which then takes
    // its own step from the child it has selected.
    for (ComponentBase* up = Parent(); up; up = up->Parent())
      if (dynamic_cast<ContainerBase*>(up)) return false;
    if (!Focusable()) return false;
    // Reached in the outermost container when no child is left in that direction. With 3 focusable
    // children and the selector at 2, Tab finds nothing at 3 and lands on child 0 again.
    FocusEdge(dir);
    return true;
  }

  virtual bool OnMouseEvent(Event event) { return ComponentBase::OnEvent(event); }
  Element RenderChildren(Element (*layout)(Elements)) {
    Elements elements;
    for (auto& c : children_) elements.push_back(c->Render());
    if (elements.empty()) return text("Empty container");
    return layout(std::move(elements));
  }
  virtual bool Navigate(const Event&) { return false; }
  // Whether Tab moves from one child to the next (a Tab container's children are its pages).
  virtual bool StepsThroughChildren() const { return true; }

  // Moves to the next focusable child in direction `dir`; stays at the ends.
  void MoveSelector(int dir) {
    // Passes over children that cannot take focus: if child 1 is not focusable, a step forward
    // from 0 goes to 2. When none follows, the selector keeps its place.
    for (int i = *selector_ + dir; i >= 0 && i < static_cast<int>(children_.size()); i += dir) {
      if (children_[i]->Focusable()) {
        *selector_ = i;
        return;
      }
    }
  }
  bool NavigateCommon(const Event& event, const Event& back, const Event& forward, char back_key, char forward_key) {
    // The answer is whether the selector changed, so an arrow pressed at the last child counts as
    // unhandled and an enclosing container can use it.
    const int old = *selector_;
    if (event == back || event == Event::Character(back_key)) MoveSelector(-1);
    if (event == forward || event == Event::Character(forward_key)) MoveSelector(+1);
    *selector_ = std::clamp(*selector_, 0, std::max(0, static_cast<int>(children_.size()) - 1));
    return old != *selector_;
  }

  int selected_ = 0;
  int* selector_;
};

class VerticalContainer : public ContainerBase {
 public:
  using ContainerBase::ContainerBase;
  Element OnRender() override { return RenderChildren(vbox); }

 private:
  bool Navigate(const Event& event) override {
    return NavigateCommon(event, Event::ArrowUp, Event::ArrowDown, 'k', 'j');
  }
};

class HorizontalContainer : public ContainerBase {
 public:
  using ContainerBase::ContainerBase;
  Element OnRender() override { return RenderChildren(hbox); }

 private:
  bool Navigate(const Event& event) override {
    return NavigateCommon(event, Event::ArrowLeft, Event::ArrowRight, 'h', 'l');
  }
};

// Shows one page at a time. It does not override Navigate, so the arrow keys leave the page as it
// is; the page changes through the selector or through TakeFocus inside another page.
class TabContainer : public ContainerBase {
 public:
  using ContainerBase::ContainerBase;
  Element OnRender() override {
    if (auto child = ActiveChild()) return child->Render();
    return text("Empty container");
  }
  // The base version would answer true for a focusable component on a hidden page, and focus could
  // then enter a container that shows nothing to focus.
  bool Focusable() const override {
    if (children_.empty()) return false;
    return children_[std::clamp(*selector_, 0, static_cast<int>(children_.size()) - 1)]->Focusable();
  }
  // The selector is the page shown: entering by Tab keeps it and enters the page.
  void FocusEdge(int dir) override { FocusEdgeOf(ActiveChild().get(), dir); }
  bool StepsThroughChildren() const override { return false; }

 private:
  bool OnMouseEvent(Event event) override {
    // A hidden page may still hold boxes from when it was last drawn, so clicks are offered to the
    // shown page alone.
    auto child = ActiveChild();
    return child && child->OnEvent(event);
  }
};

// Drawing comes from the function, while events and focus reach the optional child through the
// base class. The child appears on screen only if the function draws it.
class RendererBase : public ComponentBase {
 public:
  explicit RendererBase(std::function<Element()> render) : render_(std::move(render)) {}
  RendererBase(Component child, std::function<Element()> render) : render_(std::move(render)) { Add(std::move(child)); }
  Element OnRender() override { return render_ ? render_() : emptyElement(); }

 private:
  std::function<Element()> render_;
};

class FocusableRenderer : public ComponentBase {
 public:
  explicit FocusableRenderer(std::function<Element(bool)> render) : render_(std::move(render)) {}
  Element OnRender() override {
    const bool focused = Focused();
    // The element keeps a reference to box_, so it must not be laid out or drawn after this
    // component is destroyed.
    return render_(focused) | (focused ? focus : nothing) | reflect(box_);
  }
  bool Focusable() const override { return true; }
  bool OnEvent(Event event) override {
    // box_ was last set when the element was drawn, to its visible part, so a click on a
    // scrolled-out part does not match.
    if (event.is_mouse() && event.mouse().button == Mouse::Left && event.mouse().motion == Mouse::Pressed &&
        box_.Contain(event.mouse().x, event.mouse().y)) {
      TakeFocus();
      return true;
    }
    return false;
  }

 private:
  std::function<Element(bool)> render_;
  Box box_;
};

class CatchEventBase : public ComponentBase {
 public:
  CatchEventBase(Component child, std::function<bool(Event)> on_event) : on_event_(std::move(on_event)) {
    Add(std::move(child));
  }
  bool OnEvent(Event event) override {
    // The callback sees the event before the child does, and answering true keeps it from the
    // child.
    if (on_event_ && on_event_(event)) return true;
    return ComponentBase::OnEvent(event);
  }

 private:
  std::function<bool(Event)> on_event_;
};

}  // namespace

namespace Container {
Component Vertical(Components children) { return Vertical(std::move(children), nullptr); }
Component Vertical(Components children, int* selector) {
  return std::make_shared<VerticalContainer>(std::move(children), selector);
}
Component Horizontal(Components children) { return Horizontal(std::move(children), nullptr); }
Component Horizontal(Components children, int* selector) {
  return std::make_shared<HorizontalContainer>(std::move(children), selector);
}
Component Tab(Components children, int* selector) {
  return std::make_shared<TabContainer>(std::move(children), selector);
}
}  // namespace Container

Component Renderer(std::function<Element()> render) { return std::make_shared<RendererBase>(std::move(render)); }
Component Renderer(Component child, std::function<Element()> render) {
  return std::make_shared<RendererBase>(std::move(child), std::move(render));
}
Component Renderer(std::function<Element(bool)> render) {
  return std::make_shared<FocusableRenderer>(std::move(render));
}
ComponentDecorator Renderer(std::function<Element(Element)> decorator) {
  return [decorator](Component child) {
    // The child is needed twice: as the new renderer's child, for events and focus, and inside the
    // closure, for drawing.
    Component c = child;
    return Renderer(std::move(child), [c, decorator] { return decorator(c->Render()); });
  };
}

Component CatchEvent(Component child, std::function<bool(Event)> on_event) {
  return std::make_shared<CatchEventBase>(std::move(child), std::move(on_event));
}
ComponentDecorator CatchEvent(std::function<bool(Event)> on_event) {
  return [on_event](Component child) { return CatchEvent(std::move(child), on_event); };
}

}  // namespace ftxui
