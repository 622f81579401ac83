// Stream control of one camera link.
#include "tapwire/cl_ds_control.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tapwire/cl_tap_tables.h"
#include "tw_log.hpp"

namespace {

// Low n bits set (n up to 32); the same as 0xFFFF >> (16 - n) for n <= 16.
std::uint32_t low_mask(std::uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }
// The sum is formed in 64 bits so that width times time slots cannot wrap before the division. The
// divisor must not be 0, so callers check their tap counts and bus widths first.
std::uint32_t div_up(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

// Everything the set-up derives from the two codes and the depth.
struct derived {
  // Raw bytes of the tap configuration code. They are unpacked without a check, so each user tests
  // what it divides by.
  std::uint32_t tc_config, tc_tapcount, tc_bitdepth, tc_timeslots;
  std::uint32_t tg_x_region, tg_x_taps, tg_x_ext, tg_y_region, tg_y_taps, tg_y_ext;
  // Products of the fields above. tg_x_all_taps counts taps across one line, tg_y_all_taps the
  // lines that arrive together, and channel_num one channel per X region and Y tap. color_num is
  // the number of components in tc_bitdepth, and color_bytes the bytes one component takes in
  // memory.
  std::uint32_t tg_x_all_taps, tg_y_all_taps, channel_num, color_num, color_bytes;
};

// Never fails: a null config is the caller's to catch, and values that make no sense come out as 0
// for codes_usable to refuse.
derived derive(const _cl_ds_ctrl_config* c) {
  derived d{};
  d.tc_config = tc_config_of(c->tap_cfg_value);
  d.tc_tapcount = tc_tapcount_of(c->tap_cfg_value);
  d.tc_bitdepth = tc_bitdepth_of(c->tap_cfg_value);
  d.tc_timeslots = tc_timeslots_of(c->tap_cfg_value);
  d.tg_x_region = tg_x_region_of(c->tap_geom_value);
  d.tg_x_taps = tg_x_taps_of(c->tap_geom_value);
  d.tg_x_ext = tg_x_ext_of(c->tap_geom_value);
  d.tg_y_region = tg_y_region_of(c->tap_geom_value);
  d.tg_y_taps = tg_y_taps_of(c->tap_geom_value);
  d.tg_y_ext = tg_y_ext_of(c->tap_geom_value);
  d.tg_x_all_taps = d.tg_x_region * d.tg_x_taps;
  d.tg_y_all_taps = d.tg_y_region * d.tg_y_taps;
  // Line-scan geometries such as 0x01110000 carry 0 in their Y fields. Counting them as one Y tap
  // keeps the channel count and the later divisions by tg_y_all_taps valid.
  if (d.tg_y_all_taps == 0) d.tg_y_all_taps = 1;
  d.channel_num = d.tg_y_all_taps * d.tg_x_region;
  // 24 bits at a depth of 8 give 3 components; 10 bits at a depth of 10 give 1, stored in 2 bytes.
  d.color_num = c->per_depth ? d.tc_bitdepth / c->per_depth : 0;
  d.color_bytes = c->per_depth <= 8 ? 1 : 2;
  return d;
}

// Checks shared by the pre-set and the geometry: codes that cannot be divided by.
bool codes_usable(const _cl_ds_ctrl_config* c, const derived& d) {
  // Both the pre-set and the geometry divide by the time slots, so this test has to come before
  // their formulas are used.
  if (d.tc_timeslots == 0 || d.tc_tapcount == 0) {
    TW_LOG_DEBUG("tap configuration 0x{:08X} has no taps or time slots!", c->tap_cfg_value);
    return false;
  }
  // The depth must divide the tap's bits exactly, or components would be cut off. The zero test
  // stands first because the remainder is undefined for a depth of 0.
  if (c->per_depth == 0 || d.tc_bitdepth % c->per_depth != 0 || d.color_num == 0) {
    TW_LOG_DEBUG("tc_bitdepth does not match pixel_depth!");
    return false;
  }
  // Configuration and geometry must describe the same number of taps. As tc_tapcount is not 0
  // here, a match also proves that the X region and X tap counts are not 0, which the later
  // divisions rely on. A geometry code of 0, as in CL_DEFAULT_TAP_SETUP, gives 0 X taps and is
  // refused here.
  if (d.tc_tapcount != d.tg_x_all_taps * d.tg_y_all_taps) {
    TW_LOG_DEBUG("tc_tapcount {} was not equal tg_x_all_taps * tg_y_all_taps!", d.tc_tapcount);
    TW_LOG_DEBUG("tg_x_region {}, tg_x_taps {}, tg_y_region {}, tg_y_taps {}", d.tg_x_region, d.tg_x_taps,
                 d.tg_y_region, d.tg_y_taps);
    return false;
  }
  return true;
}

}  // namespace

cl_ds_control::cl_ds_control(pdd_hdl card, std::uint32_t link, std::uint32_t channel) : ref_{card, link, channel} {}

cl_ds_control::~cl_ds_control() = default;

bool cl_ds_control::ds_mcb_write(std::uint32_t address, std::uint32_t value) {
  return card_mcb_write(&ref_, address, value);
}

std::uint32_t cl_ds_control::ds_mcb_read(std::uint32_t address) { return card_mcb_read(&ref_, address); }

void cl_ds_control::data_stream_close() {
  ds_mcb_write(ref_.channel == 0 ? CL_DS_REG_GATE0 : CL_DS_REG_GATE1, 0xFF);
  ds_mcb_write(CL_DS_REG_ENABLE, 0);
}

// Reverses data_stream_close: gate first, then enable. Both set-ups call it as their last step, so
// the card's registers are complete before data flows.
void cl_ds_control::data_stream_open() {
  ds_mcb_write(ref_.channel == 0 ? CL_DS_REG_GATE0 : CL_DS_REG_GATE1, 0);
  ds_mcb_write(CL_DS_REG_ENABLE, 1);
}

int cl_ds_control::ds_set_prelude(_cl_ds_ctrl_config* config) {
  // Closing comes before the null test, so every failure, a null config included, returns with the
  // stream closed.
  data_stream_close();
  if (!config) return -2;
  int r = ds_pre_set(config);
  if (r == 0) r = ds_geom_set(config);
  // ds_buf_set takes its values from buffers_, which ds_geom_set fills, so it may run only after
  // the geometry succeeded; after a failure buffers_ can still hold an earlier set-up.
  if (r == 0) r = ds_buf_set(config);
  if (r != 0) return r;
  ds_mcb_write(CL_DS_REG_DRIVER_FMT, 0xFF);
  return 0;
}

// On failure the stream stays closed and format is left as it was, since ds_driver_set fills it
// only after the card registers have been accepted.
int cl_ds_control::data_stream_set(_cl_ds_ctrl_config* config, pio_buf_fmt& format) {
  int r = ds_set_prelude(config);
  if (r == 0) r = ds_driver_set(config, format);
  if (r != 0) return r;
  data_stream_open();
  return 0;
}

// Works on the config alone and does not test it for null; data_stream_set_driver calls it after
// the prelude has ruled that out. A 1920 pixel line of 24 bits at depth 8 gives 3 x 1 x 1920 =
// 5760 bytes, and one 10-bit component gives 1 x 2 x 1920 = 3840.
cl_ds_dma_format cl_ds_control::driver_format(const _cl_ds_ctrl_config* c) {
  const std::uint32_t bits_per_pixel = tc_bitdepth_of(c->tap_cfg_value);
  const std::uint32_t components = c->per_depth ? bits_per_pixel / c->per_depth : 0;
  const std::uint32_t line = components * (c->per_depth > 8 ? 2 : 1) * c->pixel_xsize;
  const std::uint32_t y_regions = (c->tap_geom_value >> 8) & 0xF;
  std::uint32_t tap_format = 0;
  if (y_regions == 2) tap_format = (c->tap_geom_value & 0xF) == 1 ? 0x41 : 4;
  return {c->pixel_xsize, c->pixel_ysize, line, line, tap_format};
}

int cl_ds_control::data_stream_set_driver(_cl_ds_ctrl_config* config, cl_ds_format_sink sink, void* user) {
  if (const int r = ds_set_prelude(config); r != 0) return r;
  const cl_ds_dma_format f = driver_format(config);
  // The sink runs while the stream is closed, and a null sink counts as a refusal. The result is
  // acted on only after the logging, so a refused format still shows in the log.
  const bool accepted = sink && sink(user, f);
  TW_LOG_INFO("* TapGeometry PC Driver Config");
  TW_LOG_INFO("CL DS Setting - xsize           {}", f.xsize);
  TW_LOG_INFO("CL DS Setting - ysize           {}", f.ysize);
  TW_LOG_INFO("CL DS Setting - dma_line_size   {}", f.line_size);
  TW_LOG_INFO("CL DS Setting - dma_stride_size {}", f.stride);
  TW_LOG_INFO("CL DS Setting - tap_format  0x{:08X}", f.tap_format);
  if (console_) {
    std::printf(
        "**********************************************\n* TapGeometry PC Driver Config\n"
        "**********************************************\n");
    std::printf("CL DS Setting - xsize           %u\n", f.xsize);
    std::printf("CL DS Setting - ysize           %u\n", f.ysize);
    std::printf("CL DS Setting - dma_line_size   %u\n", f.line_size);
    std::printf("CL DS Setting - dma_stride_size %u\n", f.stride);
    std::printf("CL DS Setting - tap_format  0x%08X\n", f.tap_format);
  }
  if (!accepted) return -5;
  data_stream_open();
  return 0;
}

int cl_ds_control::ds_pre_set(_cl_ds_ctrl_config* c) {
  // Cleared first, so after a failure preset() reads as zeros. No register is written until all
  // checks have passed.
  preset_ = {};
  if (!c) return -2;
  const derived d = derive(c);
  std::uint32_t mode = 0;
  switch (d.tc_config) {
    case 0:
    case 1: mode = 1; break;
    case 2: mode = 3; break;
    case 3:
    case 4: mode = 7; break;
    default: TW_LOG_DEBUG("tc_config {} is unknown!", d.tc_config); return -2;
  }
  if (d.tc_timeslots == 0) return -2;
  // Data bits per pixel clock, at most 80. Ten taps of 8 bits in one time slot give exactly 80;
  // the zero test above must precede this division.
  const std::uint32_t w = d.tc_tapcount * d.tc_bitdepth / d.tc_timeslots;
  if (w > 80) {
    TW_LOG_DEBUG("tc_bitwidth {} is over range!", w);
    return -2;
  }
  if (!codes_usable(c, d)) return -2;
  std::uint32_t code = 0, k = 0;
  // Decided by the computed width and not by tc_config, so any configuration that fills all 80
  // bits takes the deca format codes.
  const bool deca = w == 80;
  // Picks the card's format code and k, the bytes one tap takes once each component is widened to
  // whole bytes. Depths of 8, 10 and 16 have a second code, one higher, for 80 bits; 12 and 14
  // have none and are refused at that width.
  switch (c->per_depth) {
    case 8:
      code = deca ? 1 : 0;
      k = d.tc_bitdepth / 8;
      break;
    case 10:
      code = deca ? 3 : 2;
      k = 2 * (d.tc_bitdepth / 10);
      break;
    case 12:
      if (deca) return -2;
      code = 4;
      k = 2 * (d.tc_bitdepth / 12);
      break;
    case 14:
      if (deca) return -2;
      code = 5;
      k = 2 * (d.tc_bitdepth / 14);
      break;
    case 16:
      code = deca ? 7 : 6;
      k = 2 * (d.tc_bitdepth / 16);
      break;
    default: TW_LOG_DEBUG("tc_bitdepth does not match pixel_depth!"); return -2;
  }
  // Bytes per clock after widening, one mask bit each. Eight 10-bit taps give 8 x 2 = 16 and the
  // mask 0xFFFF; ten 8-bit taps give 10 and 0x3FF.
  const std::uint32_t lane_bytes = d.tc_tapcount * k / d.tc_timeslots;
  if (lane_bytes > 16) return -2;

  preset_.mode = mode;
  preset_.deca = deca ? 1 : 0;
  preset_.line_scan = c->is_line_scan;
  // In line scan the height goes to ls_lines and the frame counts as one line. In area scan, Y
  // taps deliver lines together, so 1080 lines with 2 Y taps become 540.
  preset_.lines_per_frame = c->is_line_scan ? 1 : c->pixel_ysize / d.tg_y_all_taps;
  // With one X region the time slots are multiplied in before rounding, while several regions
  // round to whole tap groups first. For a width of 10, 4 taps and 3 slots, the first way gives
  // ceil(30 / 4) = 8 and the second 3 x 3 = 9.
  preset_.words_per_line = d.tg_x_region == 1 ? div_up(std::uint64_t{c->pixel_xsize} * d.tc_timeslots, d.tg_x_all_taps)
                                              : div_up(c->pixel_xsize, d.tg_x_all_taps) * d.tc_timeslots;
  preset_.pixel_format = code;
  preset_.lane_mask = low_mask(lane_bytes);
  preset_.ls_lines = c->is_line_scan ? c->pixel_ysize : 0;

  ds_mcb_write(CL_DS_REG_MODE, preset_.mode);
  ds_mcb_write(CL_DS_REG_DECA, preset_.deca);
  ds_mcb_write(CL_DS_REG_LINE_SCAN, preset_.line_scan);
  ds_mcb_write(CL_DS_REG_WORDS_PER_LINE, preset_.words_per_line);
  ds_mcb_write(CL_DS_REG_LINES, preset_.lines_per_frame);
  ds_mcb_write(CL_DS_REG_PIXEL_FORMAT, preset_.pixel_format);
  ds_mcb_write(CL_DS_REG_LANE_MASK, preset_.lane_mask);
  ds_mcb_write(CL_DS_REG_LS_LINES, preset_.ls_lines);
  return 0;
}

// Turns the geometry into one write position per channel and a layout of the DDR buffer, using the
// bus and DDR widths read from the card. Channel registers are written here, but the buffer layout
// is only stored for ds_buf_set. The free-line and channel registers may already have changed when
// a later check returns -2, so the stream should be closed during the call.
int cl_ds_control::ds_geom_set(_cl_ds_ctrl_config* c) {
  channels_ = {};
  if (!c) return -2;
  const derived d = derive(c);
  TW_LOG_DEBUG("**********************************************");
  TW_LOG_DEBUG("* TapGeometry Common Config");
  TW_LOG_DEBUG("**********************************************");
  TW_LOG_DEBUG("tc_tapcount   is {}", d.tc_tapcount);
  TW_LOG_DEBUG("channel_num   is {}", d.channel_num);
  if (!codes_usable(c, d)) return -2;
  if (d.channel_num > CL_DS_MAX_CHANNELS) {
    TW_LOG_DEBUG("tg_x_region {}, tg_y_all_taps {} were over range!", d.tg_x_region, d.tg_y_all_taps);
    return -2;
  }
  if (c->pixel_xsize == 0 || c->pixel_ysize == 0) return -2;

  const std::uint32_t feature = ds_mcb_read(CL_DS_REG_FEATURE);
  const bool free_line = (feature >> 16) == CL_DS_FEATURE_FREE_LINE;
  // Only a card reporting this feature, with a single X region, takes a width that is no multiple
  // of the taps; it is told the exact line length in bytes instead. Otherwise a width of 1922 with
  // 8 taps leaves 2 over and is refused below.
  if (free_line && d.tg_x_region == 1) {
    ds_mcb_write(CL_DS_REG_FREE_LINE_ENABLE, 1);
    ds_mcb_write(CL_DS_REG_FREE_LINE_BYTES, c->pixel_xsize * d.color_num * d.color_bytes);
  } else {
    if (free_line) ds_mcb_write(CL_DS_REG_FREE_LINE_ENABLE, 0);  // no stale free width from an earlier set-up
    if (c->pixel_xsize % d.tg_x_all_taps != 0) {
      TW_LOG_DEBUG("pixel_xsize {} should be an integer multiple of tg_x_all_taps {} !", c->pixel_xsize,
                   d.tg_x_all_taps);
      return -2;
    }
  }

  // Bytes one channel delivers per clock, called a group in the comments below. It can round to 0
  // when there are more time slots than bytes, which has to be refused because it is a divisor
  // next.
  const std::uint32_t p = d.color_num * d.color_bytes * d.tg_x_taps / d.tc_timeslots;
  if (p == 0 || p > 16) {
    TW_LOG_DEBUG("x region tap byte num {} was over range!", p);
    return -2;
  }
  const std::uint32_t tap_mask = low_mask(p);
  const std::uint32_t bus_width_byte = ds_mcb_read(CL_DS_REG_BUS_WIDTH) / 8;
  const std::uint32_t ddr_width_byte = ds_mcb_read(CL_DS_REG_DDR_WIDTH) / 8;
  // Guarantees that a bus word holds at least one group and a DDR word at least one bus word, so
  // neither bus_data_num nor the width ratio can be 0.
  if (bus_width_byte < p || ddr_width_byte < bus_width_byte) {
    TW_LOG_DEBUG("bus width {} / ddr width {} cannot carry {} bytes!", bus_width_byte, ddr_width_byte, p);
    return -2;
  }
  // Only whole groups are packed into a bus word: with 3-byte groups on a 16-byte bus, 5 fit and
  // 15 bytes are used.
  const std::uint32_t bus_data_num = bus_width_byte / p;
  const std::uint32_t bus_byte_num = p * bus_data_num;
  // Line length in groups, not pixels. A width of 1920 gives 240 for one region of 8 taps, and 480
  // for two regions of 4 taps, 240 in each.
  const std::uint32_t xsize =
      d.tg_x_region == 1 ? div_up(std::uint64_t{c->pixel_xsize} * d.tc_timeslots, d.tg_x_taps)
                         : div_up(c->pixel_xsize, d.tg_x_all_taps) * d.tg_x_all_taps / d.tg_x_taps * d.tc_timeslots;
  // Rounded up to bus words, then to DDR words, so each stored line starts on a DDR word. With 2
  // groups per bus word and 4 bus words per DDR word, 241 groups need 121 bus words, hence 31 DDR
  // words, which take up 124 bus words.
  const std::uint32_t bus_line_data_len = div_up(xsize, bus_data_num);
  const std::uint32_t ddr_bus_width_ratio = ddr_width_byte / bus_width_byte;
  const std::uint32_t ddr_line_data_len = div_up(bus_line_data_len, ddr_bus_width_ratio);
  TW_LOG_DEBUG("bus_width_byte      is {}", bus_width_byte);
  TW_LOG_DEBUG("ddr_line_data_len   is {}", ddr_line_data_len);
  TW_LOG_DEBUG("dma_line_byte_len   is {}", c->pixel_xsize * d.color_num * d.color_bytes);

  if (d.tc_timeslots == 1) {
    // In a single time slot all channels arrive side by side, so one bus word has to carry a group
    // from each of them.
    if (bus_width_byte < p * d.channel_num) {
      TW_LOG_DEBUG("tap byte num of multi x regions {} was over range!", p * d.channel_num);
      return -2;
    }
    channels_.mask = low_mask(d.channel_num);
    channels_.count = d.channel_num;
    const std::uint32_t L = xsize / d.tg_x_region;
    for (std::uint32_t y = 0; y < d.tg_y_all_taps; ++y) {
      for (std::uint32_t x = 0; x < d.tg_x_region; ++x) {
        const std::uint32_t ci = y * d.tg_x_region + x;
        std::uint32_t rev = 0;
        // Extension 1 reverses the odd regions, 2 the even ones and 3 all of them; a reversed
        // region is filled from its right end to its left.
        switch (d.tg_x_ext) {
          case 1: rev = x & 1; break;
          case 2: rev = (x & 1) ? 0 : 1; break;
          case 3: rev = 1; break;
          default: rev = 0; break;
        }
        // First group the channel writes: the last one of a reversed region, else the first. With
        // L = 240, region 1 starts at 479 reversed and at 240 otherwise.
        const std::uint32_t start = rev ? (x + 1) * L - 1 : x * L;
        cl_ds_channel& ch = channels_.ch[ci];
        ch.index = ci;
        // Selects this channel's bytes among those arriving together: with p = 4, channel 1 gets
        // 0xF0 and a ret_zero_shift of 4.
        ch.pixel_byte_ce = tap_mask << (p * ci);
        ch.is_region_reverse = rev;
        ch.ret_zero_shift = p * ci;
        // Splits start into a bus word and a byte offset within it. For start 479 with 4 groups of
        // 4 bytes per word, the shift is 3 x 4 = 12 and the word is 119.
        ch.line_start_shift = (start % bus_data_num) * p;
        ch.max_data_shift = (bus_data_num - 1) * p;
        ch.pixel_byte_num = p;
        ch.data_block_size = 128;
        // Each further Y tap is placed one padded line later, matching the line group size W
        // computed below.
        ch.line_start_address = start / bus_data_num + y * ddr_line_data_len * ddr_bus_width_ratio;
        ch.is_first_channel = ci == 0;
        ch.is_last_channel = x + 1 == d.tg_x_region && y + 1 == d.tg_y_all_taps;
      }
    }
  } else {
    // Pixels spread over several time slots are supported for one channel only; its index, shifts
    // and start address all stay 0.
    if (d.channel_num != 1) {
      TW_LOG_DEBUG("tc_timeslots is {}, only 1 tg_x_region and 1 tg_y_all_taps supported!", d.tc_timeslots);
      return -2;
    }
    channels_.mask = 1;
    channels_.count = 1;
    cl_ds_channel& ch = channels_.ch[0];
    ch = {};
    ch.pixel_byte_ce = tap_mask;
    ch.max_data_shift = (bus_data_num - 1) * p;
    ch.pixel_byte_num = p;
    ch.data_block_size = 128;
    ch.is_first_channel = 1;
    ch.is_last_channel = 1;
  }

  ds_mcb_write(CL_DS_REG_CHANNEL_MASK, channels_.mask);
  ds_mcb_write(CL_DS_REG_CHANNEL_COUNT, channels_.count);
  for (std::uint32_t i = 0; i < channels_.count; ++i) {
    const cl_ds_channel& ch = channels_.ch[i];
    // The order must follow the registers from CL_DS_REG_CH_FIELDS upwards, because the loop below
    // writes by position.
    const std::uint32_t fields[10] = {
        ch.pixel_byte_ce,  ch.is_region_reverse, ch.ret_zero_shift,     ch.line_start_shift, ch.max_data_shift,
        ch.pixel_byte_num, ch.data_block_size,   ch.line_start_address, ch.is_first_channel, ch.is_last_channel};
    // The channels share one set of field registers, so the index goes first and the commit
    // follows the ten fields, before the next channel reuses them.
    ds_mcb_write(CL_DS_REG_CH_INDEX, ch.index);
    for (std::uint32_t f = 0; f < 10; ++f) ds_mcb_write(CL_DS_REG_CH_FIELDS + f, fields[f]);
    ds_mcb_write(CL_DS_REG_CH_COMMIT, 1);
    TW_LOG_DEBUG("* TapGeometry Channel {} Config", ch.index);
  }

  cl_ds_buffer_set& b = buffers_;
  b = {};
  b.buf_start_addr = ds_mcb_read(CL_DS_REG_BUF_START);
  b.buf_end_addr = ds_mcb_read(CL_DS_REG_BUF_END);
  b.buf_data_size = ds_mcb_read(CL_DS_REG_BUF_SIZE);
  // R is one stored line in bus words with its padding; W is a line group, one line from every Y
  // tap.
  const std::uint32_t R = ddr_line_data_len * ddr_bus_width_ratio;
  const std::uint32_t W = R * d.tg_y_all_taps;
  // Besides refusing a buffer that is too small, this keeps the remainder by W below from dividing
  // by 0.
  if (W == 0 || b.buf_data_size < W) {
    TW_LOG_DEBUG("buffer of {} words cannot hold a line group of {} words!", b.buf_data_size, W);
    return -2;
  }
  b.read_line_data_size = R;
  b.write_line_data_size = W;
  b.line_data_size = bus_line_data_len;
  // Start of the last whole line group in the buffer. With a size of 1000 and W = 240, four groups
  // fit and the last starts at offset 720; with R = 120 the last line to read starts at 840.
  b.last_write_start_addr = b.buf_start_addr + (b.buf_data_size - b.buf_data_size % W) - W;
  b.last_read_start_addr = b.last_write_start_addr + W - R;
  b.y_region_size = c->pixel_ysize / d.tg_y_all_taps;
  b.y_total_size = c->pixel_ysize;
  b.y_taps_of_pixel_clk = d.tg_y_all_taps;
  // Frame size in bus words, kept in 64 bits because line length times height can exceed 32. K is
  // 0x100000 bytes expressed in bus words.
  const std::uint64_t F = std::uint64_t{R} * c->pixel_ysize;
  const std::uint64_t K = 0x100000u / bus_byte_num;
  std::uint64_t min_free = 0;
  // Small frames use K. Larger ones use one and a half frames if the buffer holds two, else half
  // the buffer. With R = 120 and 1080 lines, F is 129600, so at 16 bytes per word, where K is
  // 65536, a buffer of at least 259200 words gives 194400.
  if (F < K)
    min_free = K;
  else
    min_free = b.buf_data_size >= 2 * F ? 3 * F / 2 : b.buf_data_size / 2;
  b.min_free_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(min_free, 0xFFFFFFFFu));
  b.data_byte_ce = low_mask(bus_byte_num);
  // Bytes used in the last bus word of a line. A remainder of 0 means that word is full, so the
  // full mask is used instead of an empty one.
  const std::uint32_t e = (xsize % bus_data_num) * p;
  b.last_data_byte_ce = low_mask(e ? e : bus_byte_num);
  TW_LOG_DEBUG("* TapGeometry Buffer Config");
  return 0;
}

// Ignores its argument and writes what the last ds_geom_set left in buffers_, so it must follow a
// successful one for the same config.
int cl_ds_control::ds_buf_set(_cl_ds_ctrl_config*) {
  const cl_ds_buffer_set& b = buffers_;
  ds_mcb_write(0x1273, b.line_data_size);
  ds_mcb_write(0x1274, b.write_line_data_size);
  ds_mcb_write(0x1275, b.read_line_data_size);
  ds_mcb_write(0x127B, b.last_write_start_addr);
  ds_mcb_write(0x127C, b.last_read_start_addr);
  ds_mcb_write(0x1276, b.y_region_size);
  ds_mcb_write(0x1277, b.y_total_size);
  ds_mcb_write(0x1278, b.min_free_size);
  ds_mcb_write(0x1279, b.data_byte_ce);
  ds_mcb_write(0x127A, b.last_data_byte_ce);
  ds_mcb_write(0x127D, b.y_taps_of_pixel_clk);
  return 0;
}

// Touches no card register; it only fills format for the caller. Its tap format codes, 10 and 9
// for two Y regions, differ from the 0x41 and 4 that driver_format gives for the same geometries,
// so the two must not be interchanged.
int cl_ds_control::ds_driver_set(_cl_ds_ctrl_config* c, pio_buf_fmt& format) {
  if (!c) return -2;
  const derived d = derive(c);
  const std::uint32_t line_bytes = d.color_num * c->pixel_xsize * d.color_bytes;
  std::uint32_t tap_format = 0;
  if (d.tg_y_region == 2) tap_format = d.tg_y_ext == 1 ? 10 : 9;
  format = {c->pixel_xsize, c->pixel_ysize, line_bytes, line_bytes, tap_format};
  TW_LOG_INFO("**********************************************");
  TW_LOG_INFO("* TapGeometry PC Driver Config");
  TW_LOG_INFO("**********************************************");
  TW_LOG_INFO("CL DS Setting - xsize           {}", format.width);
  TW_LOG_INFO("CL DS Setting - ysize           {}", format.lines);
  TW_LOG_INFO("CL DS Setting - dma_line_size   {}", format.stride);
  TW_LOG_INFO("CL DS Setting - dma_stride_size {}", format.stride2);
  TW_LOG_INFO("CL DS Setting - tap_format  0x{:08X}", format.tap_geometry);
  return 0;
}

// Stands apart from the stream set-ups: it neither closes nor opens the stream and checks only the
// values it divides by, not whether configuration and geometry agree.
int cl_ds_control::test_image_set(_cl_ds_ctrl_config* c) {
  if (!c) return -2;
  const derived d = derive(c);
  if (d.tc_timeslots == 0 || d.tg_x_all_taps == 0) return -2;
  const std::uint32_t pixel_bytes = d.color_num * d.tc_tapcount * d.color_bytes / d.tc_timeslots;
  const std::uint32_t all_x_taps = d.tg_y_all_taps * d.tg_x_all_taps;
  // The lines of all Y taps are counted as one long test line. For 1920x1080 with 4 X taps, 2 Y
  // taps and one time slot, this gives 8 x 480 = 3840 by 540 lines.
  const std::uint32_t xs = d.tc_timeslots * all_x_taps * div_up(c->pixel_xsize, d.tg_x_all_taps);
  const std::uint32_t ys = c->pixel_ysize / d.tg_y_all_taps;
  ds_mcb_write(CL_DS_REG_TEST_XSIZE, xs);
  ds_mcb_write(CL_DS_REG_TEST_YSIZE, ys);
  ds_mcb_write(CL_DS_REG_TEST_PIXEL_BYTES, pixel_bytes);
  ds_mcb_write(CL_DS_REG_TEST_X_TAPS, all_x_taps);
  ds_mcb_write(CL_DS_REG_TEST_DEPTH, c->per_depth);
  TW_LOG_DEBUG("* TapGeometry Test Config");
  TW_LOG_DEBUG("test_xsize          is {}", xs);
  if (console_) {
    std::printf(
        "**********************************************\n* TapGeometry Test Config\n"
        "**********************************************\n");
    std::printf("test_xsize          is %d \n", static_cast<int>(xs));
    std::printf("test_ysize          is %d \n", static_cast<int>(ys));
    std::printf("test_pixel_byte_num is %d \n", static_cast<int>(pixel_bytes));
    std::printf("test_all_x_taps     is %d \n", static_cast<int>(all_x_taps));
    std::printf("test_pixel_depth    is %d \n", static_cast<int>(c->per_depth));
  }
  return 0;
}

void cl_ds_control::get_ds_frame_info(_cl_ds_frame_info* info) {
  if (!info) return;
  for (std::uint32_t i = 0; i < 2; ++i) info->word[i] = ds_mcb_read(CL_DS_REG_FRAME_INFO + i);
}

// The words are read one after another, so they are not a single snapshot while the stream runs.
void cl_ds_control::get_ds_frame_status(_cl_ds_frame_status* s) {
  if (!s) return;
  for (std::uint32_t i = 0; i < 5; ++i) s->word[i] = ds_mcb_read(CL_DS_REG_FRAME_STATUS + i);
}

void cl_ds_control::get_ds_ddr_status(_cl_ds_ddr_status* s) {
  if (!s) return;
  // The card counts 0x1254 and 0x1255 in bus words, so the current bus width is read to convert
  // them to bytes.
  const std::uint32_t bus_bytes = ds_mcb_read(CL_DS_REG_BUS_WIDTH) / 8;
  s->word_1252 = ds_mcb_read(0x1252);
  s->bytes_1254 = ds_mcb_read(0x1254) * bus_bytes;
  s->bytes_1255 = ds_mcb_read(0x1255) * bus_bytes;
  s->word_1253 = ds_mcb_read(0x1253);
}
