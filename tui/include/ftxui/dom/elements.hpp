#pragma once

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/color.hpp>

#include <functional>
#include <string>

namespace ftxui {

using Decorator = std::function<Element(Element)>;

enum BorderStyle {
  LIGHT,
  DASHED,
  HEAVY,
  DOUBLE,
  ROUNDED,
  EMPTY
};
enum WidthOrHeight {
  WIDTH,
  HEIGHT
};
enum Constraint {
  LESS_THAN,
  EQUAL,
  GREATER_THAN
};
enum class Direction {
  Up,
  Down,
  Left,
  Right
};

// Applies a decorator: `text("x") | bold`.
Element operator|(Element element, Decorator decorator);
Elements operator|(Elements elements, Decorator decorator);
Decorator operator|(Decorator a, Decorator b);
Element& operator|=(Element& element, Decorator decorator);

// Widgets.
Element text(std::string text);
Element vtext(std::string text);
Element paragraph(const std::string& text);
// One line when it has the room; given fewer columns it breaks into rows of that width at any
// character, so a long name (which has no spaces to break at) is still shown whole.
Element text_wrapped(const std::string& text);
// `wide` when the box is wide enough for it, else `narrow` (the same content laid out for less
// width, such as a table's values put under their labels).
Element wide_or_narrow(Element wide, Element narrow);
Element paragraphAlignLeft(const std::string& text);
Element separator();
Element separatorLight();
Element separatorDouble();
Element separatorHeavy();
Element separatorEmpty();
Element separatorStyled(BorderStyle style);
Element border(Element child);
Element borderStyled(BorderStyle style, Element child);
Element borderLight(Element child);
Element borderRounded(Element child);
Element borderDouble(Element child);
Element borderEmpty(Element child);
Decorator borderStyled(BorderStyle style);
Element window(Element title, Element content, BorderStyle style = ROUNDED);
Element gauge(float progress);
Element gaugeRight(float progress);
Element gaugeLeft(float progress);
Element gaugeUp(float progress);
Element gaugeDown(float progress);
Element gaugeDirection(float progress, Direction direction);
Element emptyElement();
Element filler();

// Containers.
Element hbox(Elements children);
Element vbox(Elements children);
Element dbox(Elements children);
// Rows of cells; each column as wide as its widest cell.
Element gridbox(std::vector<Elements> lines);

// Style.
Element bold(Element child);
Element dim(Element child);
Element inverted(Element child);
Element underlined(Element child);
Decorator color(Color c);
Decorator bgcolor(Color c);
Element color(Color c, Element child);
Element bgcolor(Color c, Element child);
Element nothing(Element child);

// Layout.
Element flex(Element child);
Element flex_grow(Element child);
Element flex_shrink(Element child);
Element xflex(Element child);
Element xflex_grow(Element child);
Element xflex_shrink(Element child);
Element yflex(Element child);
Element yflex_grow(Element child);
Element yflex_shrink(Element child);
Element notflex(Element child);
Decorator size(WidthOrHeight direction, Constraint constraint, int value);
Element hcenter(Element child);
Element vcenter(Element child);
Element center(Element child);
Element align_right(Element child);

// Scrolling: a frame shows a part of its content, keeping the focused (or
// else selected) part in view.
Element frame(Element child);
Element xframe(Element child);
Element yframe(Element child);
Element focus(Element child);
Element select(Element child);
Element vscroll_indicator(Element child);
// Copies the box the element is drawn in into `box` at every layout.
Decorator reflect(Box& box);

}  // namespace ftxui
