// Link-group controller for CoaXPress over fibre: FEC, PHY gating, LSUP and high-speed upconnection.
#pragma once
#include "linkstack/cxp_discovery.hpp"

// Runs discovery and reconfiguration for a camera link group over fibre, borrowing the link walk,
// bootstrap and packet code of the base class. Each PHY reset refreshes a cached receive status,
// and that cache gates which links are looked at. Remote access instead checks the live PHY state
// and needs a master found first.
class cof_device : public cxp_device {
 public:
  cof_device(const pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask);

  int start_cxp_discovery(_CxpInitStage stage) override;
  int cxp_connection_config() override;
  int cxp_remote_device_access(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap,
                               uint8_t is_read) override;
  bool is_cxp_link_phy_right() override;

  void config_cof_fec();
  uint32_t reset_cof_phy();
  void reset_cof_cxp();
  void config_cof_lsup(uint32_t value);
  bool is_cof_phy_ready();
  uint32_t phy_rx_status() const { return m_phy_rx_status; }
  uint32_t command_link() const { return m_cmd.link; }

 protected:
  bool link_detected(uint32_t link) override;
  bool link_receives(uint32_t link) override { return (m_phy_rx_status >> link) & 1u; }

 private:
  void prepare_fibre_links();
  int configure_stage2(bool strict_errors, uint32_t& n, uint32_t& r);
  int enable_hsup();

  uint32_t m_phy_rx_status = 0;
  // Line value without the upconnection bit, kept so a failed high-speed attempt can return to it.
  uint32_t m_lsup_base = 0;
};
