// Receiver set-up of one camera link for the camera's pixel clock.
#pragma once

#include <cstdint>

#include "tapwire/cl_mmcm.hpp"
#include "tapwire/cl_uart.h"

struct _cl_ds_link_config {
  std::uint32_t use_measured_clock;  // not 0: take the clock the card measures
  std::uint32_t clock_hz;            // pixel clock when use_measured_clock is 0
};

struct _cl_ds_link_status {
  std::uint32_t status;    // 0x1100
  std::uint32_t clock_hz;  // 0x1101 x 10
  std::uint32_t word_1120;
  std::uint32_t word_1121;
  std::uint32_t word_1122;
};

struct _cl_ds_link_prbs {
  std::uint32_t word[3];  // 0x1280..0x1282
};

enum : std::uint32_t {
  CL_LINK_REG_STATUS = 0x1100,
  CL_LINK_REG_CLOCK = 0x1101,    // measured pixel clock in units of 10 Hz
  CL_LINK_REG_BIT_TAP = 0x1111,  // sampling delay in taps
  CL_LINK_REG_STATUS2 = 0x1120,
  CL_LINK_REG_PRBS = 0x1280,
  CL_REG_RX_RESTART_LINK0 = 0x102,  // absolute
  CL_REG_RX_RESTART_OTHER = 0x103,  // absolute
};

// Sampling delay taps for a pixel clock (serial bit rate 7 x f), clamped 21..31.
std::uint32_t cl_bit_time_tap(std::uint32_t clock_hz);

class cl_ds_link {
 public:
  cl_ds_link(pdd_hdl card, std::uint32_t link, std::uint32_t channel);
  virtual ~cl_ds_link();
  cl_ds_link(const cl_ds_link&) = delete;
  cl_ds_link& operator=(const cl_ds_link&) = delete;

  int ds_link_init();
  int ds_link_set(_cl_ds_link_config* config);
  void get_link_status(_cl_ds_link_status* status);
  void get_link_prbs(_cl_ds_link_prbs* prbs);

  // ds_link_set also prints the clock and the tap on standard output.
  void set_console(bool on) { console_ = on; }
  cl_mmcm* mmcm() { return mmcm_; }
  const _cl_ds_link_status& last_status() const { return status_; }

 private:
  cl_mcb_ref ref_;
  cl_mmcm* mmcm_ = nullptr;
  _cl_ds_link_status status_{};
  bool console_ = false;
};
