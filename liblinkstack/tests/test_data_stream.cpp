/*
 * Checks that a data stream object turns its arguments into channel registers and a buffer format.
 * Each table row sets a tap format, starts the stream and compares the stored arguments, the
 * format words and the register window. A second test covers the defaults, a null card and a
 * foreign handle.
 */
#include <gtest/gtest.h>

#include "linkstack/cxp_data_stream.hpp"
#include "test_support.hpp"

namespace {

// Of these rows only 0x41 keeps its second stream ID; the others end up with 255. An unknown tap
// format such as 7 logs an error and falls back to layout 0.
struct ds_case {
  uint32_t tap_format;
  uint32_t stream1_in;
  uint32_t stream1_kept;
  uint32_t layout;
  bool error_logged;
};

class DataStream : public ::testing::TestWithParam<ds_case> {};

TEST_P(DataStream, ProgramsTheChannelWindowAndTheFormat) {
  const auto c = GetParam();
  fake::reset();
  void* s = nullptr;
  ASSERT_EQ(create_cxp_data_stream(&s, fake::handle(), 1, 2), 0);
  _cxp_ds_argv a;
  a.ds_stream0_id = 1;
  a.ds_stream1_id = c.stream1_in;
  a.xsize = 640;
  a.ysize = 3072;
  a.ddr_line_size = 4096;
  a.dma_line_size = 640;
  a.dma_stride_size = 1024;
  a.tap_format = c.tap_format;
  ASSERT_EQ(set_cxp_ds_argv(s, a), 0);
  _cxp_ds_argv back{};
  ASSERT_EQ(get_cxp_ds_argv(s, &back), 0);
  EXPECT_EQ(back.ds_stream1_id, c.stream1_kept);
  pio_buf_fmt fmt{};
  test::log_capture log;
  start_cxp_data_stream(s, fmt);
  const auto* w = reinterpret_cast<const uint32_t*>(&fmt);
  EXPECT_EQ(w[0], 640u);
  EXPECT_EQ(w[1], 3072u);
  EXPECT_EQ(w[2], 640u);
  EXPECT_EQ(w[3], 1024u);
  EXPECT_EQ(w[4], c.layout);
  EXPECT_EQ(fake::card().regs[0x2108], 2u);
  // The frame size is ddr_line_size times ysize, 4096 * 3072; the xsize of 640 plays no part.
  EXPECT_EQ(fake::card().regs[0x2150], 12582912u);
  EXPECT_EQ(fake::card().regs[0x2110], 1u);
  EXPECT_EQ(fake::card().regs[0x2114], c.stream1_kept);
  EXPECT_EQ(log.has("tap_format %d is not supported"), c.error_logged);
  EXPECT_TRUE(log.has("CXP DS Setting - ds_frame_size_byte 12582912"));
  EXPECT_EQ(destroy_cxp_data_stream(s), 0);
  EXPECT_EQ(destroy_cxp_data_stream(s), 0) << "an unknown object is left alone";
}

INSTANTIATE_TEST_SUITE_P(Taps, DataStream,
                         ::testing::Values(ds_case{0, 1, 255, 0, false}, ds_case{4, 1, 255, 9, false},
                                           ds_case{0x41, 1, 1, 10, false}, ds_case{7, 3, 255, 0, true}));

TEST(DataStream, DefaultsAndUnknownHandles) {
  void* s = nullptr;
  ASSERT_EQ(create_cxp_data_stream(&s, nullptr, 0, 0), 0);
  _cxp_ds_argv a{};
  ASSERT_EQ(get_cxp_ds_argv(s, &a), 0);
  EXPECT_EQ(a.ds_stream1_id, 255u);
  EXPECT_EQ(a.xsize, 4096u);
  EXPECT_EQ(a.ysize, 3072u);
  pio_buf_fmt fmt{};
  start_cxp_data_stream(s, fmt);  // a null card writes nothing
  destroy_cxp_data_stream(s);
  // Stands for a handle the library did not create, which must be refused.
  int dummy = 0;
  EXPECT_EQ(set_cxp_ds_argv(&dummy, a), -1);
}

}  // namespace
