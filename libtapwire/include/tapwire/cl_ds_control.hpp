// Stream path of one camera link: tap decoder, per-channel line reordering,
// frame buffer in the card's DDR, test image and the DMA format.
#pragma once

#include <cstdint>

#include "tapwire/cl_uart.h"

struct _cl_ds_ctrl_config {
  std::uint32_t is_line_scan;
  std::uint32_t tap_cfg_value;   // tap configuration code
  std::uint32_t tap_geom_value;  // tap geometry code
  std::uint32_t per_depth;       // bits per pixel component
  std::uint32_t pixel_xsize;
  std::uint32_t pixel_ysize;  // lines per frame (line scan: per buffer)
};

// The grabber-side set-up a Camera Link device starts with, before anyone sets
// it: one Base tap of 8 bits (1X-1Y), 1920x1080 area scan, Mono8 delivered as
// it comes, the link clock found by the card (65 MHz when set by hand).
constexpr _cl_ds_ctrl_config CL_DEFAULT_TAP_SETUP{0, 0x01010801, 0, 8, 1920, 1080};
constexpr std::uint32_t CL_DEFAULT_AREA_TAP_GEOMETRY = 0x01110110;
constexpr std::uint32_t CL_DEFAULT_LINE_TAP_GEOMETRY = 0x01110000;
constexpr std::uint32_t CL_DEFAULT_PIXEL_FORMAT = 0x01080001;  // Mono8
constexpr std::uint32_t CL_DEFAULT_BIT_DEPTH = 8;
constexpr std::uint32_t CL_DEFAULT_CLOCK_AUTO = 1;
constexpr std::uint32_t CL_DEFAULT_CLOCK_MHZ = 65;

// The pixel format the card delivers in an RGB output mode: BGR8 for modes 1
// and 3, RGB8 for modes 2 and 4; any other mode keeps the camera's format.
constexpr std::uint32_t cl_output_format(std::uint32_t rgb_output_mode, std::uint32_t pixel_format) {
  switch (rgb_output_mode) {
    case 1:
    case 3: return 0x02180015;  // BGR8
    case 2:
    case 4: return 0x02180014;  // RGB8
    default: return pixel_format;
  }
}

struct _cl_ds_frame_info {
  std::uint32_t word[2];  // 0x1210, 0x1211
};

struct _cl_ds_frame_status {
  std::uint32_t word[5];  // 0x1212..0x1216
};

struct _cl_ds_ddr_status {
  std::uint32_t word_1252;
  std::uint32_t bytes_1254;  // 0x1254 x bus bytes
  std::uint32_t bytes_1255;  // 0x1255 x bus bytes
  std::uint32_t word_1253;
};

enum : std::uint32_t {
  CL_DS_REG_GATE0 = 0x100,  // absolute; channel 0
  CL_DS_REG_GATE1 = 0x101,  // absolute; every other channel
  CL_DS_REG_ENABLE = 0x1200,
  CL_DS_REG_MODE = 0x1201,
  CL_DS_REG_DECA = 0x1202,
  CL_DS_REG_LINE_SCAN = 0x1203,
  CL_DS_REG_WORDS_PER_LINE = 0x1205,
  CL_DS_REG_LINES = 0x1206,
  CL_DS_REG_PIXEL_FORMAT = 0x1207,
  CL_DS_REG_LANE_MASK = 0x1208,
  CL_DS_REG_FRAME_INFO = 0x1210,
  CL_DS_REG_FRAME_STATUS = 0x1212,
  // Frames the link's channel lost since its start (bits 23..0; a write sets them), and that count
  // as it stood when the card filled the buffer handed out last.
  CL_DS_REG_FRAMES_LOST = 0x1217,
  CL_DS_REG_FRAMES_LOST_TAKEN = 0x1218,
  CL_DS_REG_TEST_XSIZE = 0x1244,
  CL_DS_REG_TEST_YSIZE = 0x1245,
  CL_DS_REG_TEST_PIXEL_BYTES = 0x1246,
  CL_DS_REG_TEST_X_TAPS = 0x1247,
  CL_DS_REG_TEST_DEPTH = 0x1249,
  CL_DS_REG_CHANNEL_MASK = 0x1250,
  CL_DS_REG_CHANNEL_COUNT = 0x1251,
  CL_DS_REG_DDR_STATUS = 0x1252,
  CL_DS_REG_DDR_WIDTH = 0x1256,
  CL_DS_REG_BUS_WIDTH = 0x1257,
  CL_DS_REG_DRIVER_FMT = 0x125F,
  CL_DS_REG_CH_INDEX = 0x1260,
  CL_DS_REG_CH_COMMIT = 0x1261,
  CL_DS_REG_CH_FIELDS = 0x1262,  // ten fields, 0x1262..0x126B
  CL_DS_REG_BUF_START = 0x1270,
  CL_DS_REG_BUF_END = 0x1271,
  CL_DS_REG_BUF_SIZE = 0x1272,
  CL_DS_REG_LINE_DATA_SIZE = 0x1273,  // 0x1273..0x127D: the written buffer set
  CL_DS_REG_LS_LINES = 0x1290,
  CL_DS_REG_FEATURE = 0x12A0,
  CL_DS_REG_FREE_LINE_ENABLE = 0x12A1,
  CL_DS_REG_FREE_LINE_BYTES = 0x12A2,
};

constexpr std::uint32_t CL_DS_FEATURE_FREE_LINE = 0x1ACF;  // upper 16 bits of 0x12A0

struct cl_ds_preset {
  std::uint32_t mode, deca, line_scan, words_per_line, lines_per_frame, pixel_format, lane_mask, ls_lines;
};

struct cl_ds_channel {
  std::uint32_t index, pixel_byte_ce, is_region_reverse, ret_zero_shift, line_start_shift, max_data_shift,
      pixel_byte_num, data_block_size, line_start_address, is_first_channel, is_last_channel;
};

constexpr std::uint32_t CL_DS_MAX_CHANNELS = 10;

struct cl_ds_channel_set {
  std::uint32_t mask, count;
  cl_ds_channel ch[CL_DS_MAX_CHANNELS];
};

struct cl_ds_buffer_set {
  std::uint32_t buf_start_addr, buf_end_addr, buf_data_size, line_data_size, write_line_data_size, read_line_data_size,
      last_write_start_addr, last_read_start_addr, y_region_size, y_total_size, min_free_size, data_byte_ce,
      last_data_byte_ce, y_taps_of_pixel_clk;
};

// The DMA frame format a driver takes for a channel (the Windows card driver
// gets it through its own request instead of libbusmaster's pio_buf_fmt).
struct cl_ds_dma_format {
  std::uint32_t xsize, ysize, line_size, stride, tap_format;
};
// Hands the format to the driver; false when the driver refuses it.
using cl_ds_format_sink = bool (*)(void* user, const cl_ds_dma_format& format);

class cl_ds_control {
 public:
  cl_ds_control(pdd_hdl card, std::uint32_t link, std::uint32_t channel);
  virtual ~cl_ds_control();

  int data_stream_set(_cl_ds_ctrl_config* config, pio_buf_fmt& format);
  int ds_pre_set(_cl_ds_ctrl_config* config);
  int ds_geom_set(_cl_ds_ctrl_config* config);
  int ds_buf_set(_cl_ds_ctrl_config* config);
  int ds_driver_set(_cl_ds_ctrl_config* config, pio_buf_fmt& format);
  int test_image_set(_cl_ds_ctrl_config* config);
  // The set-up of a driver that takes the DMA format itself: close the stream,
  // pre-set, geometry, buffer registers, 0x125F <- 0xFF, then the format to
  // `sink` (its block logged, and printed on standard output with the console
  // on). -5 with the stream left
  // closed when the driver refuses; 0 with the stream reopened.
  int data_stream_set_driver(_cl_ds_ctrl_config* config, cl_ds_format_sink sink, void* user);
  // x and y size, line size = stride = components x bytes per component x
  // width, tap format 0x41 (two Y regions, Y extension 1), 4 (two Y regions) or 0.
  static cl_ds_dma_format driver_format(const _cl_ds_ctrl_config* config);
  // With the console on, data_stream_set_driver and test_image_set also print
  // their settings on standard output.
  void set_console(bool on) { console_ = on; }
  void data_stream_open();
  void data_stream_close();
  void get_ds_frame_info(_cl_ds_frame_info* info);
  void get_ds_frame_status(_cl_ds_frame_status* status);
  void get_ds_ddr_status(_cl_ds_ddr_status* status);
  bool ds_mcb_write(std::uint32_t address, std::uint32_t value);
  std::uint32_t ds_mcb_read(std::uint32_t address);

  const cl_ds_preset& preset() const { return preset_; }
  const cl_ds_channel_set& channels() const { return channels_; }
  const cl_ds_buffer_set& buffers() const { return buffers_; }

 private:
  // What both set-ups do first: close the stream, pre-set, geometry, buffer
  // registers, then 0x125F <- 0xFF; the first failure's code, else 0.
  int ds_set_prelude(_cl_ds_ctrl_config* config);

  cl_mcb_ref ref_;
  cl_ds_preset preset_{};
  cl_ds_channel_set channels_{};
  cl_ds_buffer_set buffers_{};
  bool console_ = false;
};
