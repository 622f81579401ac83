#include <ftxui/component/scroller.hpp>

#include <algorithm>

namespace ftxui {

ScrollerBase::ScrollerBase(Component child, bool follow_end) : follow_end_(follow_end) { Add(std::move(child)); }

Element ScrollerBase::OnRender() {
  Element content = ComponentBase::OnRender();
  content->ComputeRequirement();
  // Text that wraps (a log's paragraphs) knows its height only at a width: lay the content out at
  // the width of the last render (the scroll indicator's column off) and measure again, so new
  // lines are counted with their wrapped rows and End and the log's end reach the real last row.
  if (view_box_.x_max > view_box_.x_min) {
    content->SetBox({view_box_.x_min, view_box_.x_max - 1, 0, content->requirement().min_y});
    content->ComputeRequirement();
  }
  const std::int32_t measured_before = content_rows_;
  content_rows_ = content->requirement().min_y;
  if (follow_end_ && marker_row_ >= measured_before - 1) marker_row_ = std::max(0, content_rows_ - 1);

  const bool focused = Focused();
  const Decorator style = focused ? Decorator(inverted) : Decorator(nothing);
  const Decorator focus_management = focused ? Decorator(focus) : Decorator(select);
  // The marker: `marker_row_` blank rows, then the one row it highlights.
  Element marker = vbox({
      text("") | size(HEIGHT, EQUAL, marker_row_),
      text("") | style | focus_management,
  });
  const int view_rows = view_box_.y_max - view_box_.y_min + 1;
  if (view_rows > 0) {
    // The frame centres what is focused: focus the whole view, from `view_top_`, so the view stays
    // put while the marker moves inside it and while rows are added below.
    // A marker that left the view is centred in it, as the frame would.
    if (marker_row_ < view_top_ || marker_row_ >= view_top_ + view_rows) view_top_ = marker_row_ - view_rows / 2;
    view_top_ = std::clamp(view_top_, 0, std::max(0, std::max(content_rows_, marker_row_ + 1) - view_rows));
    const int above = marker_row_ - view_top_;
    marker = vbox({
        text("") | size(HEIGHT, EQUAL, view_top_),
        vbox({text("") | size(HEIGHT, EQUAL, above), text("") | style, filler()}) | size(HEIGHT, EQUAL, view_rows) |
            focus_management,
    });
  }
  return dbox({std::move(content), std::move(marker)}) | vscroll_indicator | yframe | yflex | reflect(view_box_);
}

void ScrollerBase::RemovedAbove(std::int32_t rows) {
  if (rows <= 0) return;
  marker_row_ = std::max(0, marker_row_ - rows);
  view_top_ = std::max(0, view_top_ - rows);
  content_rows_ = std::max(0, content_rows_ - rows);
}

bool ScrollerBase::OnEvent(Event event) {
  if (event.is_mouse()) {
    if (!view_box_.Contain(event.mouse().x, event.mouse().y)) return false;
    TakeFocus();
  }
  const std::int32_t old = marker_row_;
  const bool wheel_up = event.is_mouse() && event.mouse().button == Mouse::WheelUp;
  const bool wheel_down = event.is_mouse() && event.mouse().button == Mouse::WheelDown;
  if (event == Event::ArrowUp || event == Event::Character('k') || wheel_up) {
    marker_row_--;
  } else if (event == Event::ArrowDown || event == Event::Character('j') || wheel_down) {
    marker_row_++;
  } else if (event == Event::PageDown) {
    marker_row_ += view_box_.y_max - view_box_.y_min;
  } else if (event == Event::PageUp) {
    marker_row_ -= view_box_.y_max - view_box_.y_min;
  } else if (event == Event::Home) {
    marker_row_ = 0;
  } else if (event == Event::End) {
    marker_row_ = content_rows_ - 1;
  }
  marker_row_ = std::max(0, std::min(content_rows_ - 1, marker_row_));
  return marker_row_ != old;
}

Component Scroller(Component child) { return std::make_shared<ScrollerBase>(std::move(child)); }
Component TailScroller(Component child) { return std::make_shared<ScrollerBase>(std::move(child), true); }

}  // namespace ftxui
