#pragma once

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/util/ref.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ftxui {

template <class T, class... Args>
std::shared_ptr<T> Make(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

using ComponentDecorator = std::function<Component(Component)>;
Component operator|(Component component, ComponentDecorator decorator);
Component& operator|=(Component& component, ComponentDecorator decorator);

namespace Container {
// Children one above the other; arrow up/down (or k/j) move the focus.
Component Vertical(Components children);
Component Vertical(Components children, int* selector);
// Children side by side; arrow left/right (or h/l) move the focus.
Component Horizontal(Components children);
Component Horizontal(Components children, int* selector);
// Only the selected child is drawn and receives events.
Component Tab(Components children, int* selector);
}  // namespace Container

Component Button(ButtonOption options);
Component Button(ConstStringRef label, std::function<void()> on_click, ButtonOption options = ButtonOption::Simple());

Component Checkbox(CheckboxOption options);
Component Checkbox(ConstStringRef label, bool* checked, CheckboxOption options = CheckboxOption::Simple());

Component Menu(MenuOption options);
Component Menu(ConstStringListRef entries, int* selected, MenuOption options = MenuOption::Vertical());

Component Radiobox(RadioboxOption options);
Component Radiobox(ConstStringListRef entries, int* selected, RadioboxOption options = {});

template <typename T>
Component Slider(SliderOption<T> options);
Component Slider(ConstStringRef label, Ref<int> value, ConstRef<int> min = 0, ConstRef<int> max = 100,
                 ConstRef<int> increment = 5);
Component Slider(ConstStringRef label, Ref<float> value, ConstRef<float> min = 0.f, ConstRef<float> max = 100.f,
                 ConstRef<float> increment = 5.f);

// Draws with `render`; cannot take focus.
Component Renderer(std::function<Element()> render);
// Draws with `render`; events and focus go to `child`.
Component Renderer(Component child, std::function<Element()> render);
// Focusable; `render` learns whether it has the focus.
Component Renderer(std::function<Element(bool focused)> render);
ComponentDecorator Renderer(std::function<Element(Element)> decorator);

// `on_event` sees every event first; what it leaves goes to `child`.
Component CatchEvent(Component child, std::function<bool(Event)> on_event);
ComponentDecorator CatchEvent(std::function<bool(Event)> on_event);

}  // namespace ftxui
