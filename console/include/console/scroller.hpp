// A scrolling pane over one child, with a one-row marker that keys and the
// mouse wheel move; the view follows the marker.  The child gets no events.
#pragma once

#include <ftxui/component/component.hpp>

#include <cstdint>

namespace ftxui {

class ScrollerBase : public ComponentBase {
public:
    explicit ScrollerBase(Component child);
    Element OnRender() override;
    bool OnEvent(Event event) override;
    bool Focusable() const override { return true; }

    std::int32_t marker_row() const { return marker_row_; }
    std::int32_t content_rows() const { return content_rows_; }
    const Box& view_box() const { return view_box_; }

private:
    std::int32_t marker_row_ = 0;
    std::int32_t content_rows_ = 0;
    Box view_box_;
};

Component Scroller(Component child);

}  // namespace ftxui
