// One external interrupt of the card, raised when an acknowledge packet arrives on a link.
#pragma once
#include <cstdint>

#include "linkstack/pcie_api.hpp"

class cxp_interrupt {
 public:
  cxp_interrupt() = default;
  cxp_interrupt(const cxp_interrupt&) = delete;
  cxp_interrupt& operator=(const cxp_interrupt&) = delete;
  virtual ~cxp_interrupt();

  // Enables interrupt idx on hdl. Must be closed first; a second init on a running object
  // is refused with -1 so the interrupt enabled first is never leaked.
  int init(pcie_dma_device* hdl, uint32_t idx);
  int close();
  bool wait(uint32_t timeout_ms);
  bool initialized() const { return m_running; }
  uint32_t get_intr_idx() const { return m_intr_idx; }

 private:
  pdd_hdl m_hdl = nullptr;
  uint32_t m_intr_idx = 0;
  bool m_running = false;
};
