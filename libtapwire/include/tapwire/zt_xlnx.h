// Xilinx 7-series MMCM/PLL: the dynamic reconfiguration port (DRP) and the
// divider calculator.
#pragma once

#include <cstdint>

struct cl_mcb_ref;

struct _zt_xlnx_pll_limits {
  std::uint8_t m_min, m_max;  // feedback multiplier
  std::uint8_t d_min, d_max;  // input divider
  std::uint8_t o_min, o_max;  // output divider
  std::uint32_t fin_min, fin_max;
  std::uint32_t fpfd_min, fpfd_max;
  std::uint32_t fvco_min, fvco_max;
};

struct _zt_xlnx_pll_settings {
  std::uint8_t fractional;  // not 0: the multiplier may take eighths
  std::uint32_t fin;        // input frequency in Hz
  std::uint32_t fout;       // wanted output frequency in Hz (0: any)
  std::uint32_t error;      // allowed output error in Hz
};

struct _zt_xlnx_pll_config {
  std::uint8_t m;       // integer multiplier
  std::uint8_t m_frac;  // multiplier eighths, 0..7
  std::uint8_t d;       // input divider
  std::uint8_t o;       // output divider
};

struct zt_xlnx_drp_bus {
  std::uint32_t reg_mode;  // 1: address 0x1000, data 0x1001; 0: 0x4000, 0x4004
  int (*read)(zt_xlnx_drp_bus* bus, std::uint32_t reg, std::uint32_t* value);
  int (*write)(zt_xlnx_drp_bus* bus, std::uint32_t reg, std::uint32_t value);
  void (*release)(zt_xlnx_drp_bus* bus);
  cl_mcb_ref* target;
};

struct zt_xlnx_drp {
  zt_xlnx_drp_bus* bus;
  std::uint32_t base;  // added to both register addresses
};

// DRP registers of the MMCM.
enum : std::uint16_t {
  DRP_POWER = 0x28,
  DRP_CLKOUT0_1 = 0x08,
  DRP_CLKOUT0_2 = 0x09,
  DRP_CLKOUT5_2 = 0x13,  // fractional control of the feedback
  DRP_CLKFBOUT_1 = 0x14,
  DRP_CLKFBOUT_2 = 0x15,
  DRP_DIVCLK = 0x16,
  DRP_LOCK_1 = 0x18,
  DRP_LOCK_2 = 0x19,
  DRP_LOCK_3 = 0x1A,
  DRP_FILTER_1 = 0x4E,
  DRP_FILTER_2 = 0x4F,
};

constexpr int ZT_XLNX_ERR = 7;

extern "C" {
int zt_xlnx_drp_open(zt_xlnx_drp_bus* bus, std::uint32_t base, zt_xlnx_drp* handle);
int zt_xlnx_drp_close(zt_xlnx_drp* handle);
int zt_xlnx_drp_read(zt_xlnx_drp* handle, std::uint8_t port, std::uint16_t address, std::uint16_t* value);
int zt_xlnx_drp_write(zt_xlnx_drp* handle, std::uint8_t port, std::uint16_t address, std::uint16_t value);
int zt_xlnx_drp_masked_write(zt_xlnx_drp* handle, std::uint8_t port, std::uint16_t address, std::uint16_t keep,
                             std::uint16_t bits);

int zt_xlnx_pll_get_limits(_zt_xlnx_pll_limits* limits, bool mmcm);
int zt_xlnx_pll_calc_config(const _zt_xlnx_pll_limits* limits, const _zt_xlnx_pll_settings* settings,
                            _zt_xlnx_pll_config* config);
int zt_xlnx_pll_config(zt_xlnx_drp* handle, std::uint8_t port, const _zt_xlnx_pll_config* config);
}

// Lock and loop-filter words of the MMCM for an integer multiplier (1..64).
struct zt_xlnx_lock_words {
  std::uint16_t w[5];
};
zt_xlnx_lock_words zt_xlnx_lock_filter(std::uint8_t m);
