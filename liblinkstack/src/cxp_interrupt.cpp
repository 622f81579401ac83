#include "linkstack/cxp_interrupt.hpp"

cxp_interrupt::~cxp_interrupt() { close(); }

int cxp_interrupt::init(pcie_dma_device* hdl, uint32_t idx) {
  if (m_running) return -1;
  int r = pcie_dma_enable_extint(hdl, idx);
  if (r < 0) return r;
  m_hdl = hdl;
  m_intr_idx = idx;
  m_running = true;
  pcie_clear_cancel_extint(hdl, idx);
  return 0;
}

int cxp_interrupt::close() {
  if (m_running) {
    pcie_dma_disable_extint(m_hdl, m_intr_idx);
    m_running = false;
  }
  return 0;
}

bool cxp_interrupt::wait(uint32_t timeout_ms) {
  if (!m_running) return false;
  // The driver answers a positive count when the interrupt fired, 0 on time-out and a
  // negative value on cancel or error.
  return pcie_wait_extint(m_hdl, m_intr_idx, timeout_ms) > 0;
}
