// The link clock generator of one camera link: its MMCM programmed over DRP.
#pragma once

#include <cstdint>

#include "tapwire/cl_uart.h"
#include "tapwire/zt_xlnx.h"

class cl_mmcm {
 public:
  cl_mmcm();
  cl_mmcm(pdd_hdl card, std::uint32_t link, std::uint32_t channel);
  virtual ~cl_mmcm();
  cl_mmcm(const cl_mmcm&) = delete;
  cl_mmcm& operator=(const cl_mmcm&) = delete;

  int cl_mmcm_init(pdd_hdl card, std::uint32_t link, std::uint32_t channel);
  // Camera Link dividers: input divider 1, output = input x (fout / fin).
  int cl_mmcm_calc_config(const _zt_xlnx_pll_limits* limits, _zt_xlnx_pll_settings* settings,
                          _zt_xlnx_pll_config* config);
  int cl_mmcm_set_adv(std::uint8_t port, std::uint32_t fin, std::uint32_t fout);
  // Serial sampling clock: seven times the pixel clock.
  int cl_mmcm_set(std::uint8_t port, std::uint32_t fin);

  const _zt_xlnx_pll_config& last_config() const { return config_; }
  const _zt_xlnx_pll_limits& limits() const { return limits_; }

 private:
  zt_xlnx_drp_bus bus_;
  cl_mcb_ref target_;
  zt_xlnx_drp drp_;
  _zt_xlnx_pll_limits limits_;
  _zt_xlnx_pll_settings settings_;
  _zt_xlnx_pll_config config_;
};
