// Stream control set-up on a scripted bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_bus.hpp"
#include "tapwire/cl_ds_control.hpp"

namespace {

// Checks the register writes, derived line and channel values and return codes of cl_ds_control on
// a fake register bus. The fixture resets the shared fake and gives link 0 a 128-bit bus, 512-bit
// DDR and a buffer of 0x100000 bus words. A test then packs a configuration with cfg, runs a
// set-up call and compares the object's results with the logged writes. Set-up closes the stream
// first and reopens it last, so a refused one is recognised by registers that still hold their
// closed values. Registers of link 1 lie 0x800 above those of link 0.
_cl_ds_ctrl_config cfg(std::uint32_t tc, std::uint32_t tg, std::uint32_t depth, std::uint32_t w, std::uint32_t h,
                       std::uint32_t line = 0) {
  // The line value comes first in the configuration but last in the parameters, so that it can
  // default to 0.
  return {line, tc, tg, depth, w, h};
}

}  // namespace

class DsControl : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    card(128, 512, 0x100000);
  }
  // Bus and DDR widths in bits, buffer size in bus words, on link 0.
  void card(std::uint32_t bus_bits, std::uint32_t ddr_bits, std::uint32_t buf_words, std::uint32_t link = 0) {
    auto& r = fake::current().regs;
    r[0x1257 + link * 0x800] = bus_bits;
    r[0x1256 + link * 0x800] = ddr_bits;
    // Start, end and length describe one buffer and have to agree: end minus start is buf_words.
    r[0x1270 + link * 0x800] = 0x1000;
    r[0x1271 + link * 0x800] = 0x1000 + buf_words;
    r[0x1272 + link * 0x800] = buf_words;
  }
  fake::bus& bus() { return fake::current(); }
};

TEST_F(DsControl, Base1T8At640x480) {
  cl_ds_control ds(fake::handle(), 0, 0);
  auto c = cfg(0x01010801, 0x01110110, 8, 640, 480);
  pio_buf_fmt fmt{};
  ASSERT_EQ(ds.data_stream_set(&c, fmt), 0);
  const auto& p = ds.preset();
  EXPECT_EQ(p.mode, 1u);
  EXPECT_EQ(p.pixel_format, 0u);
  EXPECT_EQ(p.lane_mask, 0x1u);
  EXPECT_EQ(p.words_per_line, 640u);
  EXPECT_EQ(p.lines_per_frame, 480u);
  const auto& ch = ds.channels();
  ASSERT_EQ(ch.count, 1u);
  EXPECT_EQ(ch.mask, 1u);
  EXPECT_EQ(ch.ch[0].pixel_byte_ce, 0x1u);
  EXPECT_EQ(ch.ch[0].max_data_shift, 15u);
  EXPECT_EQ(ch.ch[0].line_start_address, 0u);
  EXPECT_EQ(ch.ch[0].is_first_channel, 1u);
  EXPECT_EQ(ch.ch[0].is_last_channel, 1u);
  const auto& b = ds.buffers();
  // A line of 640 bytes fills 640 / 16 = 40 bus words, or 640 / 64 = 10 DDR words. It ends exactly
  // on a word, so the last byte enable is as full as the others.
  EXPECT_EQ(b.line_data_size, 40u);       // bus_line_data_len
  EXPECT_EQ(b.read_line_data_size, 40u);  // ddr_line_data_len 10 x ratio 4
  EXPECT_EQ(b.write_line_data_size, 40u);
  EXPECT_EQ(b.data_byte_ce, 0xFFFFu);
  EXPECT_EQ(b.last_data_byte_ce, 0xFFFFu);
  // This is the last start at which a whole line still fits. 0x100000 mod 40 is 16, so 16 words at
  // the end stay unused and the start lies 56 words before the buffer's end; a later one would run
  // past it.
  EXPECT_EQ(b.last_write_start_addr, 0x1000u + 0x100000u - 0x100000u % 40 - 40);
  EXPECT_EQ(b.last_read_start_addr, b.last_write_start_addr);
  EXPECT_EQ(b.min_free_size, 0x100000u / 16);  // frame 40 x 480 below K
  // Registers and the order of the whole set-up.
  EXPECT_EQ(bus().last_write(0x1201), 1u);
  EXPECT_EQ(bus().last_write(0x1205), 640u);
  EXPECT_EQ(bus().last_write(0x1206), 480u);
  EXPECT_EQ(bus().last_write(0x1208), 1u);
  EXPECT_EQ(bus().last_write(0x1273), 40u);
  EXPECT_EQ(bus().last_write(0x125F), 0xFFu);
  // The enable has to be the very last write, or the stream would run while its registers are
  // still changing.
  EXPECT_EQ(bus().writes.back(), std::make_pair(0x1200u, 1u));
  EXPECT_EQ(bus().writes[0], std::make_pair(0x100u, 0xFFu));
  EXPECT_EQ(bus().writes[1], std::make_pair(0x1200u, 0u));
  EXPECT_EQ(bus().last_write(0x100), 0u);
  EXPECT_EQ(fmt.width, 640u);
  EXPECT_EQ(fmt.lines, 480u);
  EXPECT_EQ(fmt.stride, 640u);
  EXPECT_EQ(fmt.stride2, 640u);
  EXPECT_EQ(fmt.tap_geometry, 0u);
}

TEST_F(DsControl, Medium4T8With2X2E) {
  // The second constructor argument selects the link and the third the gate, so this object uses
  // the link 0 registers with gate 0x101.
  cl_ds_control ds(fake::handle(), 0, 1);
  auto c = cfg(0x02040801, 0x04221110, 8, 1024, 768);
  pio_buf_fmt fmt{};
  ASSERT_EQ(ds.data_stream_set(&c, fmt), 0);
  EXPECT_EQ(ds.preset().mode, 3u);
  EXPECT_EQ(ds.preset().lane_mask, 0xFu);
  EXPECT_EQ(ds.preset().words_per_line, 256u);
  const auto& ch = ds.channels();
  ASSERT_EQ(ch.count, 2u);
  EXPECT_EQ(ch.mask, 3u);
  EXPECT_EQ(ch.ch[0].pixel_byte_num, 2u);
  EXPECT_EQ(ch.ch[0].pixel_byte_ce, 0x3u);
  EXPECT_EQ(ch.ch[0].is_region_reverse, 0u);
  EXPECT_EQ(ch.ch[1].is_region_reverse, 1u);
  EXPECT_EQ(ch.ch[1].pixel_byte_ce, 0xCu);
  // Channel 1 takes bytes 2 and 3 of the input (enable 0xC), so its data moves down by 2 to start
  // at byte 0.
  EXPECT_EQ(ch.ch[1].ret_zero_shift, 2u);
  // Channel 1 starts at tap position 511 of the 512-long line: bus word 63, slot 7.
  EXPECT_EQ(ch.ch[1].line_start_address, 511u / 8);
  // A slot is two bytes wide, so slot 7 begins at byte 14 of the 16-byte bus word.
  EXPECT_EQ(ch.ch[1].line_start_shift, (511u % 8) * 2);
  EXPECT_EQ(ch.ch[1].is_last_channel, 1u);
  EXPECT_EQ(ch.ch[0].is_last_channel, 0u);
  // Channel records: index, ten fields, commit; gate of a non-zero channel is 0x101.
  auto idx = bus().writes_to(0x1260);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[1].second, 1u);
  EXPECT_EQ(bus().writes_to(0x1261).size(), 2u);
  EXPECT_EQ(bus().last_write(0x101), 0u);
  EXPECT_TRUE(bus().writes_to(0x100).empty());
}

TEST_F(DsControl, DecaEightyBitCase) {
  cl_ds_control ds(fake::handle(), 0, 0);
  // Eight taps of 30 bits make 240 bits, sent in 3 time slots of 80 bits each. With the line value
  // 1 the height goes to ls_lines and a frame counts as a single line.
  auto c = cfg(0x04081E03, 0x08240000, 10, 1024, 1000, 1);
  ASSERT_EQ(ds.ds_pre_set(&c), 0);
  EXPECT_EQ(ds.preset().mode, 7u);
  EXPECT_EQ(ds.preset().deca, 1u);
  EXPECT_EQ(ds.preset().pixel_format, 3u);
  EXPECT_EQ(ds.preset().lane_mask, 0xFFFFu);
  EXPECT_EQ(ds.preset().lines_per_frame, 1u);
  EXPECT_EQ(ds.preset().ls_lines, 1000u);
}

TEST_F(DsControl, RefusedSetUpsLeaveTheStreamClosed) {
  // Several rows change one value of a set-up that is accepted elsewhere: 0x01010801 with
  // 0x01110110 at 640 x 480 fails here through a top byte of 5, a depth of 0 or a width of 0.
  struct c {
    _cl_ds_ctrl_config cfg;
    const char* why;
  } cases[] = {
      {cfg(0x05010801, 0x01110110, 8, 640, 480), "configuration byte 5"},
      {cfg(0x01010801, 0x02210110, 8, 640, 480), "tap count differs from geometry"},
      {cfg(0x01020801, 0x02120110, 8, 1001, 480), "odd width without free line width"},
      {cfg(0x01020801, 0x02210110, 8, 1001, 480), "odd width over two regions"},
      {cfg(0x01010A01, 0x01110110, 8, 640, 480), "10-bit taps for 8-bit pixels"},
      {cfg(0x01010801, 0x01110110, 0, 640, 480), "pixel depth 0"},
      {cfg(0x01010800, 0x01110110, 8, 640, 480), "no time slots"},
      {cfg(0x040C0801, 0x0C610120, 8, 600, 480), "96-bit taps, 12 channels"},
      {cfg(0x04022801, 0x02210110, 12, 640, 480), "40-bit taps for 12-bit pixels"},
      {cfg(0x01010801, 0x01110110, 8, 0, 480), "zero width"},
  };
  for (auto& t : cases) {
    // Without a fresh bus for each row, the writes of the row before could satisfy the two
    // register checks below.
    fake::reset();
    card(128, 512, 0x100000);
    cl_ds_control ds(fake::handle(), 0, 0);
    pio_buf_fmt fmt{};
    EXPECT_EQ(ds.data_stream_set(&t.cfg, fmt), -2) << t.why;
    EXPECT_EQ(bus().last_write(0x1200), 0u) << t.why;
    EXPECT_EQ(bus().last_write(0x100), 0xFFu) << t.why;
  }
}

TEST_F(DsControl, MoreThanTenChannels) {
  cl_ds_control ds(fake::handle(), 0, 0);
  auto c = cfg(0x040C0801, 0x0C610120, 8, 600, 480);  // 6 X regions x 2 Y taps
  EXPECT_EQ(ds.ds_geom_set(&c), -2);
  // The channel count is checked before this register is touched, so too many channels leave no
  // half-written set.
  EXPECT_TRUE(bus().writes_to(0x1250).empty());
}

TEST_F(DsControl, FreeLineWidthFeature) {
  bus().regs[0x12A0] = 0x1ACF0001;
  cl_ds_control ds(fake::handle(), 0, 0);
  // With a single region and the feature word present, an odd width is accepted: the enable goes
  // to 0x12A1 and the exact width to 0x12A2.
  auto c = cfg(0x01020801, 0x02120110, 8, 1001, 480);  // 1X2: one region
  pio_buf_fmt fmt{};
  ASSERT_EQ(ds.data_stream_set(&c, fmt), 0);
  EXPECT_EQ(bus().last_write(0x12A1), 1u);
  EXPECT_EQ(bus().last_write(0x12A2), 1001u);
  // Two regions: the card's free width cannot help, and the stale enable is cleared.
  auto c2 = cfg(0x01020801, 0x02210110, 8, 1001, 480);
  EXPECT_EQ(ds.data_stream_set(&c2, fmt), -2);
  EXPECT_EQ(bus().last_write(0x12A1), 0u);
}

TEST_F(DsControl, BrokenCardWidthsAreRefusedNotDividedBy) {
  card(0, 0, 0x100000);
  cl_ds_control ds(fake::handle(), 0, 0);
  auto c = cfg(0x01010801, 0x01110110, 8, 640, 480);
  pio_buf_fmt fmt{};
  EXPECT_EQ(ds.data_stream_set(&c, fmt), -2);
  // The widths are valid again, so the size alone is the cause: a line needs 40 bus words and the
  // buffer holds 10, which leaves no valid line start.
  card(128, 512, 10);  // buffer smaller than one line
  EXPECT_EQ(ds.data_stream_set(&c, fmt), -2);
}

TEST_F(DsControl, DriverFormatTapFormats) {
  cl_ds_control ds(fake::handle(), 0, 0);
  pio_buf_fmt fmt{};
  // In the geometry word the third hex digit from the right counts Y regions and the last is the Y
  // extension. 0x02110211 has 2 and 1 and gives 10; 0x02110220 has 2 and 0 and gives 9.
  auto a = cfg(0x01020801, 0x02110211, 8, 640, 480);  // 1X_2YE
  ds.ds_driver_set(&a, fmt);
  EXPECT_EQ(fmt.tap_geometry, 10u);
  auto b = cfg(0x01020801, 0x04210120, 8, 640, 480);  // 2X_1Y2: one Y region
  ds.ds_driver_set(&b, fmt);
  // fmt still holds 10 from the call before, so a single Y region must store 0 and not merely
  // leave the field alone.
  EXPECT_EQ(fmt.tap_geometry, 0u);
  auto d = cfg(0x01020801, 0x04120211, 8, 640, 480);  // 1X2_2YE
  ds.ds_driver_set(&d, fmt);
  EXPECT_EQ(fmt.tap_geometry, 10u);
  auto e = cfg(0x01020C01, 0x02110220, 12, 640, 480);  // two Y regions, no E
  ds.ds_driver_set(&e, fmt);
  EXPECT_EQ(fmt.tap_geometry, 9u);
  EXPECT_EQ(fmt.stride, 1280u);
}

TEST_F(DsControl, TestImageAndStatusReads) {
  cl_ds_control ds(fake::handle(), 1, 1);
  auto c = cfg(0x02040801, 0x04221110, 8, 1024, 768);
  EXPECT_EQ(ds.test_image_set(&c), 0);
  EXPECT_EQ(bus().last_write(0x1244 + 0x800), 1024u);
  EXPECT_EQ(bus().last_write(0x1245 + 0x800), 768u);
  EXPECT_EQ(bus().last_write(0x1246 + 0x800), 4u);
  EXPECT_EQ(bus().last_write(0x1247 + 0x800), 4u);
  EXPECT_EQ(bus().last_write(0x1249 + 0x800), 8u);
  // SetUp describes link 0 only, so link 1 needs its bus width before the status read. The two
  // counters are turned from bus words into bytes with it: 3 x 16 = 48 and 5 x 16 = 80, while
  // word_1252 is passed on as read.
  bus().regs[0x1257 + 0x800] = 128;
  bus().regs[0x1254 + 0x800] = 3;
  bus().regs[0x1255 + 0x800] = 5;
  bus().regs[0x1252 + 0x800] = 7;
  _cl_ds_ddr_status s{};
  ds.get_ds_ddr_status(&s);
  EXPECT_EQ(s.bytes_1254, 48u);
  EXPECT_EQ(s.bytes_1255, 80u);
  EXPECT_EQ(s.word_1252, 7u);
  bus().regs[0x1211 + 0x800] = 9;
  _cl_ds_frame_info fi{};
  ds.get_ds_frame_info(&fi);
  EXPECT_EQ(fi.word[1], 9u);
}

// A driver that takes the DMA format itself: the set-up order, the format it
// receives and the stream left closed when it refuses.
namespace {

struct format_sink {
  bool accept = true;
  std::vector<cl_ds_dma_format> seen;
  // Static, so that it fits a plain function pointer; the sink itself comes back through user.
  // Each format is copied, which lets a test count the calls as well as check the values.
  static bool call(void* user, const cl_ds_dma_format& f) {
    auto* s = static_cast<format_sink*>(user);
    s->seen.push_back(f);
    return s->accept;
  }
};

std::vector<std::uint32_t> written_addresses(const fake::bus& b) {
  std::vector<std::uint32_t> out;
  for (const auto& w : b.writes) out.push_back(w.first);
  return out;
}

}  // namespace

TEST_F(DsControl, DriverFormatSetUpOrderAndFormat) {
  cl_ds_control ds(fake::handle(), 0, 0);
  auto c = cfg(0x01010801, 0x01110110, 8, 640, 480);
  format_sink sink;
  ASSERT_EQ(ds.data_stream_set_driver(&c, &format_sink::call, &sink), 0);
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0].xsize, 640u);
  EXPECT_EQ(sink.seen[0].ysize, 480u);
  EXPECT_EQ(sink.seen[0].line_size, 640u);
  EXPECT_EQ(sink.seen[0].stride, 640u);
  const auto a = written_addresses(bus());
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a[0], 0x100u);
  EXPECT_EQ(a[1], 0x1200u);
  // The buffer set in its order, then the driver-format mark, then the stream reopened.
  const std::vector<std::uint32_t> buffer_order = {0x1273, 0x1274, 0x1275, 0x127B, 0x127C, 0x1276,
                                                   0x1277, 0x1278, 0x1279, 0x127A, 0x127D, 0x125F};
  // The search wants the twelve addresses next to each other, so an extra write between them fails
  // the test as surely as a wrong order.
  auto at = std::search(a.begin(), a.end(), buffer_order.begin(), buffer_order.end());
  ASSERT_NE(at, a.end());
  EXPECT_EQ(bus().last_write(0x125F), 0xFFu);
  EXPECT_EQ(bus().last_write(0x100), 0u);
  EXPECT_EQ(bus().last_write(0x1200), 1u);
}

TEST_F(DsControl, DriverRefusingTheFormatLeavesTheStreamClosed) {
  cl_ds_control ds(fake::handle(), 1, 1);
  card(128, 512, 0x100000, 1);
  auto c = cfg(0x01010801, 0x01110110, 8, 640, 480);
  format_sink sink;
  sink.accept = false;
  // -5 is the driver's refusal, where a set-up that cannot be computed gives -2. It comes after
  // the stream was closed, and the reopening writes are then left out.
  EXPECT_EQ(ds.data_stream_set_driver(&c, &format_sink::call, &sink), -5);
  EXPECT_EQ(bus().last_write(0x101), 0xFFu);
  EXPECT_EQ(bus().last_write(0x1200 + 0x800), 0u);
}

TEST_F(DsControl, DriverSetUpStopsAtAFailingPreset) {
  cl_ds_control ds(fake::handle(), 0, 0);
  auto c = cfg(0x01010801, 0x01110110, 0, 640, 480);  // depth 0 cannot be set up
  format_sink sink;
  EXPECT_EQ(ds.data_stream_set_driver(&c, &format_sink::call, &sink), -2);
  // A failing preset ends the set-up before the driver is asked, so the driver never sees a format
  // from an unusable configuration.
  EXPECT_TRUE(sink.seen.empty());
  EXPECT_EQ(bus().last_write(0x1200), 0u);
}

TEST(DsDriverFormat, TapFormatAndLineSize) {
  struct row {
    std::uint32_t tc, tg, depth, width;
    std::uint32_t line, tap_format;
  } rows[] = {
      {0x01010801, 0x01110110, 8, 640, 640, 0},     // one Y region
      {0x01010801, 0x01110201, 8, 640, 640, 0x41},  // two Y regions, Y extension 1
      {0x01010801, 0x01110202, 8, 640, 640, 4},     // two Y regions, other extension
      {0x01011801, 0x01110110, 8, 100, 300, 0},     // 24 bits of 8: three components
      {0x01010C01, 0x01110110, 12, 100, 200, 0},    // 12-bit component: two bytes
  };
  // The line size is width x components x bytes per component. Components are tap bits divided by
  // depth, and a depth above 8 takes two bytes: 24 / 8 = 3 gives 100 x 3 x 1 = 300, and 12 / 12 =
  // 1 gives 100 x 1 x 2 = 200.
  for (const row& r : rows) {
    const _cl_ds_ctrl_config c{0, r.tc, r.tg, r.depth, r.width, 10};
    const cl_ds_dma_format f = cl_ds_control::driver_format(&c);
    EXPECT_EQ(f.line_size, r.line) << std::hex << r.tc << " " << r.tg;
    EXPECT_EQ(f.stride, r.line);
    EXPECT_EQ(f.tap_format, r.tap_format) << std::hex << r.tg;
    EXPECT_EQ(f.ysize, 10u);
  }
}

TEST_F(DsControl, DriverFormatBlockIsPrintedOnlyWithTheConsoleOn) {
  for (const bool console : {false, true}) {
    SCOPED_TRACE(console ? "console on" : "console off");
    cl_ds_control ds(fake::handle(), 0, 0);
    ds.set_console(console);
    auto c = cfg(0x01010801, 0x01110110, 8, 640, 480);
    format_sink sink;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ds.data_stream_set_driver(&c, &format_sink::call, &sink), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Comparing the search result with console checks both directions: the text has to appear when
    // it is on and be absent when it is off.
    EXPECT_EQ(out.find("CL DS Setting - xsize           640\n") != std::string::npos, console) << out;
    EXPECT_EQ(out.find("* TapGeometry PC Driver Config\n") != std::string::npos, console) << out;
    if (!console) EXPECT_EQ(out, "");
    ASSERT_EQ(sink.seen.size(), 1u);  // the format reaches the driver either way
  }
}
