// A scrolling pane over one child, with a one-row marker that keys and the
// mouse wheel move; the view follows the marker, moving only as far as needed
// to keep it in view (content growing below leaves the view where it is).
// The child gets no events.
#pragma once

#include <ftxui/component/component.hpp>

#include <cstdint>

namespace ftxui {

class ScrollerBase : public ComponentBase {
 public:
  // With `follow_end`, a marker on the last row (or past the content) moves to the new last row
  // when the content grows, as a log view follows new lines; a marker the user moved up stays.
  explicit ScrollerBase(Component child, bool follow_end = false);
  Element OnRender() override;
  bool OnEvent(Event event) override;
  bool Focusable() const override { return true; }

  // `rows` content rows were taken away above the rest (a log dropping its oldest lines): the marker
  // and the view move up with the rows that stay, so a view the user scrolled up keeps showing the
  // same rows, and a view at the end stays at the end.
  void RemovedAbove(std::int32_t rows);

  std::int32_t marker_row() const { return marker_row_; }
  std::int32_t content_rows() const { return content_rows_; }
  const Box& view_box() const { return view_box_; }

 private:
  bool follow_end_;
  std::int32_t marker_row_ = 0;
  std::int32_t content_rows_ = 0;
  std::int32_t view_top_ = 0;  // the first content row in view
  Box view_box_;
};

Component Scroller(Component child);
// A scroller that follows its end (a log window): see ScrollerBase.
Component TailScroller(Component child);

}  // namespace ftxui
