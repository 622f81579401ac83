// The CoaXPress stream layout, computed from the frame and the device's
// settings alone.
#include <gtest/gtest.h>

#include "backend/cxp/cxp_backend.h"

namespace {

// One row of the table: inputs down to bayer, then the expected results. The rows are filled by
// position, so a new field must be added at the same place in every row.
struct layout_case {
  const char* what;
  uint64_t width, height, pfnc;
  uint32_t standard, isp_mode, isp_width, isp_height;
  int32_t line_scan, line_lines, frames_per_buffer;
  int64_t area_buffer_height;
  bool bayer;
  // expected
  uint32_t mode, buffer_lines, frame_height, stride;
  // A payload of 0 also means that compute_layout is expected to return false.
  uint64_t payload, out_format;
};

TEST(cxp_layout, computed_from_frame_and_settings_alone) {
  // Strides round up to a multiple of 4: 1001 bytes become 1004, and 1000 packed 10-bit pixels
  // take 1250 bytes and become 1252. Payload is stride times buffer lines, 1004 * 1000 = 1004000,
  // except in the ISP row, where the output height counts: 64 * 8 = 512. A requested buffer height
  // of 5 is raised to the frame's 10.
  const layout_case cases[] = {
      {"area, Mono8", 1001, 1000, 0x01080001, 1, 0, 0, 0, 0, 1000, 1, 0, false, 0, 1000, 1000, 1004, 1004000,
       0x01080001},
      {"Mono10 packed", 1000, 10, 0x01100003, 0, 0, 0, 0, 0, 1000, 1, 0, false, 0, 10, 10, 1252, 12520, 0x01100003},
      {"Mono10 unpacked", 1000, 10, 0x01100003, 1, 0, 0, 0, 0, 1000, 1, 0, false, 0, 10, 10, 2000, 20000, 0x01100003},
      {"line scan", 100, 10, 0x01080001, 1, 0, 0, 0, 1, 256, 1, 0, false, 1, 256, 1, 100, 25600, 0x01080001},
      {"several frames a buffer", 100, 10, 0x01080001, 1, 0, 0, 0, 0, 1000, 4, 40, false, 0, 40, 10, 100, 4000,
       0x01080001},
      {"buffer below a frame", 100, 10, 0x01080001, 1, 0, 0, 0, 0, 1000, 4, 5, false, 0, 10, 10, 100, 1000, 0x01080001},
      {"ISP output size", 100, 10, 0x01080001, 1, 2, 64, 8, 0, 1000, 1, 0, false, 0, 10, 10, 64, 512, 0x01080001},
      {"Bayer to RGB8", 100, 10, 0x01080001, 1, 0, 0, 0, 0, 1000, 1, 0, true, 0, 10, 10, 300, 3000, 0x02180015},
      {"Bayer to RGB16", 100, 10, 0x01100003, 1, 0, 0, 0, 0, 1000, 1, 0, true, 0, 10, 10, 600, 6000, 0x0230004B},
      {"no depth", 100, 10, 0, 1, 0, 0, 0, 0, 1000, 1, 0, false, 0, 10, 10, 0, 0, 0},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    stream_geometry g;
    g.width = c.width;
    g.height = c.height;
    g.standard_format = c.standard;
    g.isp_mode = c.isp_mode;
    g.isp_width = c.isp_width;
    // The ISP height is passed in as the geometry's output height.
    g.output_height = c.isp_height;
    cxp::layout_inputs in;
    in.pfnc = c.pfnc;
    in.settings.line_scan_enable = c.line_scan;
    in.settings.line_scan_buffer_lines = c.line_lines;
    in.settings.frames_per_buffer = c.frames_per_buffer;
    in.area_buffer_height = c.area_buffer_height;
    in.bayer = c.bayer;
    EXPECT_EQ(cxp::compute_layout(in, g), c.payload != 0);
    EXPECT_EQ(g.props[stream_geometry::p_mode], c.mode);
    EXPECT_EQ(g.props[stream_geometry::p_buffer_height], c.buffer_lines);
    EXPECT_EQ(g.props[stream_geometry::p_frame_height], c.frame_height);
    // The width property keeps the frame's width even where the ISP output is narrower, 100
    // against 64.
    EXPECT_EQ(g.props[stream_geometry::p_width], c.width);
    EXPECT_EQ(g.stride, c.stride);
    EXPECT_EQ(g.payload, c.payload);
    EXPECT_EQ(g.output_format, c.out_format);
    EXPECT_EQ(g.props[stream_geometry::p_format], static_cast<uint32_t>(c.out_format));
  }
}

}  // namespace
