// Link set-up: clock generator, sampling delay and receiver restart.
#include "tapwire/cl_ds_link.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "tw_log.hpp"

// Derives a sampling tap from the link clock and programs the card with it. ds_link_init has to
// succeed first, because ds_link_set returns -4 without the clock generator object. ds_link_set
// then sets the generator, writes the tap and pulses the receiver restart, in that order.
std::uint32_t cl_bit_time_tap(std::uint32_t clock_hz) {
  const std::uint64_t khz = 7ull * clock_hz / 1000;  // serial bit rate in kHz
  if (khz == 0) return 31;
  // 1e9 / kHz is the bit time in picoseconds, counted in steps of 78: 60 MHz gives 420000 kHz,
  // 2380 ps and tap 30, while 40 MHz gives 45, clamped to 31.
  const double t = std::floor(1e9 / static_cast<double>(khz) / 78.0);
  return static_cast<std::uint32_t>(std::clamp(t, 21.0, 31.0));
}

cl_ds_link::cl_ds_link(pdd_hdl card, std::uint32_t link, std::uint32_t channel) : ref_{card, link, channel} {}

cl_ds_link::~cl_ds_link() { delete mmcm_; }

int cl_ds_link::ds_link_init() {
  if (mmcm_) return 0;
  mmcm_ = new (std::nothrow) cl_mmcm();
  return mmcm_ ? 0 : -3;
}

int cl_ds_link::ds_link_set(_cl_ds_link_config* config) {
  if (!mmcm_) return -4;
  if (!config) return -1;
  mmcm_->cl_mmcm_init(ref_.card, ref_.link, ref_.channel);
  std::uint32_t f = config->clock_hz;
  if (config->use_measured_clock) {
    get_link_status(&status_);
    f = status_.clock_hz;
  }
  // A non-zero result does not stop the set-up; it is returned after the tap and restart writes.
  const int r = mmcm_->cl_mmcm_set(static_cast<std::uint8_t>(ref_.link), f);
  if (f == 0) return -1;
  const std::uint32_t tap = cl_bit_time_tap(f);
  card_mcb_write(&ref_, CL_LINK_REG_BIT_TAP, tap);
  TW_LOG_INFO("Link Clock Config is {} MHz", f / 1e6);
  TW_LOG_INFO("Bit Time Tap      is {}", tap);
  if (console_) {
    std::printf("Link Clock Config is %0.2f MHz\n", f / 1e6);
    std::printf("Bit Time Tap      is %d \n", static_cast<int>(tap));
  }
  const std::uint32_t restart = ref_.link == 0 ? CL_REG_RX_RESTART_LINK0 : CL_REG_RX_RESTART_OTHER;
  // Setting and then clearing the register forms the restart pulse, after the new tap is in place.
  card_mcb_write(&ref_, restart, 0xFF);
  card_mcb_write(&ref_, restart, 0);
  return r;
}

void cl_ds_link::get_link_status(_cl_ds_link_status* s) {
  if (!s) return;
  s->status = card_mcb_read(&ref_, CL_LINK_REG_STATUS);
  s->clock_hz = card_mcb_read(&ref_, CL_LINK_REG_CLOCK) * 10u;
  s->word_1120 = card_mcb_read(&ref_, CL_LINK_REG_STATUS2);
  s->word_1121 = card_mcb_read(&ref_, CL_LINK_REG_STATUS2 + 1);
  s->word_1122 = card_mcb_read(&ref_, CL_LINK_REG_STATUS2 + 2);
}

void cl_ds_link::get_link_prbs(_cl_ds_link_prbs* p) {
  if (!p) return;
  for (std::uint32_t i = 0; i < 3; ++i) p->word[i] = card_mcb_read(&ref_, CL_LINK_REG_PRBS + i);
}
