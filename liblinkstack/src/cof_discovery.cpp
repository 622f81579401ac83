// CoaXPress over fibre: no bit-rate search; the PHY receive status gates link detection.
#include "linkstack/cof_discovery.hpp"

#include "ls_log.hpp"

namespace bs = cxp_bootstrap;

cof_device::cof_device(const pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask)
    : cxp_device(rtd, link_count, link_mask) {
  m_rd_info.reply_mode = CXP_REPLY_MODE_PACKET_STATUS;
}

// The flag selects which register is written, not the value: both take the group's link mask as
// data.
void cof_device::config_cof_fec() { card_mcb_write(m_rtd, tCxpArgv.fec_enable ? 0xA60 : 0xA61, m_link_mask); }

// The receive status is sampled only after the configured delay. Sampled too early, a link still
// settling would be missing from m_phy_rx_status and link_detected() would then reject it. Masking
// keeps the links of other groups out.
uint32_t cof_device::reset_cof_phy() {
  card_mcb_write(m_rtd, 268, m_link_mask);
  SleepMS(1);
  card_mcb_write(m_rtd, 269, m_link_mask);
  SleepMS(tCxpArgv.gth_reset_delay_ms);
  m_phy_rx_status = card_mcb_read(m_rtd, 0xAF2) & m_link_mask;
  return m_phy_rx_status;
}

void cof_device::reset_cof_cxp() {
  card_mcb_write(m_rtd, 266, m_link_mask);
  SleepMS(1);
  card_mcb_write(m_rtd, 267, m_link_mask);
  SleepMS(10);
}

// Bit 31 is set on every write, so a value of 3 goes out as 0x80000003, first to a common register
// and then to one register per used link.
void cof_device::config_cof_lsup(uint32_t value) {
  const uint32_t w = value | 0x80000000u;
  card_mcb_write(m_rtd, 0xA40, w);
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) card_mcb_write(m_rtd, 0xA90 + l, w);
}

// Reads the register afresh instead of using the cached status, so a link lost after discovery is
// noticed. Every connected link must receive: with mask 0xF, a status of 0x7 gives false.
bool cof_device::is_cof_phy_ready() {
  if (m_discovery_init_state == 0 || m_status.master_found == 0) return false;
  const uint32_t rx = card_mcb_read(m_rtd, 0xAF2);
  return (rx & m_status.connection_mask) == m_status.connection_mask;
}

bool cof_device::is_cxp_link_phy_right() { return is_cof_phy_ready(); }

int cof_device::cxp_remote_device_access(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap,
                                         uint8_t is_read) {
  if (!is_cof_phy_ready()) {
    LS_ERROR("CXP over fiber links are not ready!");
    return ERROR_VERSION_COMPATIBLE;  // -4: the links are not usable
  }
  return access_chunks(address, buffer, length, swap, is_read);
}

bool cof_device::link_detected(uint32_t link) {
  // A link whose PHY receives nothing is never read, whatever its detect register says.
  if (!((m_phy_rx_status >> link) & 1u)) {
    // The link loops here run to 16 but the status table has 8 entries, hence the bound.
    if (link < CXP_MAX_GROUP_LINKS) m_status.links[link].link_status = 0;
    return false;
  }
  return cxp_link_read(m_rtd.dev, link, cxp_link_reg::link_detect) != 0;
}

// Closes the interrupt first because init() refuses an object that is still running. The callers
// turn the interrupt and register 0x280A on again only at the end of a successful run, so an early
// error return leaves both off.
void cof_device::prepare_fibre_links() {
  m_intr.close();
  card_mcb_write(m_rtd, 0x280A, 0);
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) card_mcb_write(m_rtd, 0xA80 + l, m_link_mask);
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) card_mcb_write(m_rtd, 0xA10 + l, m_rtd.rtdev);
  card_mcb_write(m_rtd, 0xA20 + m_rtd.rtdev, 0);
}

// The camera is told the new configuration first, while the old rate still carries the command;
// only then does the card change rate and reset its PHY. Leaves the packet records on the last
// used link, so callers must point them back at the master.
int cof_device::configure_stage2(bool strict_errors, uint32_t& n, uint32_t& r) {
  point_records_at(m_status.master_link);
  if (!choose_connection(n, r, true)) return ERROR_WR_REMOTE_DEVICE;
  // Connections go in the upper half: 4 links at code 0x48 give 0x40048.
  cxp_connection_config_set(&m_cmd, (n << 16) | r);
  SleepMS(1);
  LS_INFO("CoaXPress ConnectionConfig now is {:#08X}", (n << 16) | r);
  set_high_rate_select(r);
  // Codes below 0x50 use 0 and the faster ones 2; bit 0 stays free for enable_hsup().
  m_lsup_base = r < 0x50 ? 0 : 2;
  config_cof_lsup(m_lsup_base);
  SleepMS(300);
  reset_cof_phy();
  reset_cof_cxp();
  LS_INFO("COF Phy Rx Status {:#08X}", m_phy_rx_status);
  reset_status_keep_packet_sizes();
  for (uint32_t l = 0; l < 16; ++l) {
    if (!link_used(l)) continue;
    point_records_at(l);
    cxp_device_read_buf_sclr(&m_rd_info);
  }
  const int chk = check_configured_links(n, strict_errors, true);
  // Stored even when the link check failed, so the status shows the rate that was tried.
  m_status.bit_rate = r;
  return chk;
}

// Returns an error only when the capability read or the enable write fails. An unsupported or
// unconfirmed upconnection returns 0 and the link carries on at normal speed; hsup_state tells the
// cases apart: 2 unsupported, 3 supported but not enabled, 1 enabled.
int cof_device::enable_hsup() {
  m_status.hsup_state = 2;
  uint32_t cap = 0;
  if (read_reg(bs::CapabilityRegister, cap) != 0) {
    LS_ERROR("remote error: remote_device_read_reg(Bootstrap_CapabilityRegister)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  LS_INFO("CoaXPress CapabilityRegister is {:#08X}", cap);
  if (!(cap & 1)) {
    LS_INFO("CoaXPress HsUpConnection is not supported!");
    return 0;
  }
  LS_INFO("CoaXPress HsUpConnection is supported!");
  m_status.hsup_state = 3;
  if (write_reg(bs::FeatureControlRegister, 1) != 0) {
    LS_ERROR("remote error: remote_device_write_reg(Bootstrap_FeatureControlRegister, HsUpConnectionEnable)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  config_cof_lsup(m_lsup_base | 1);
  SleepMS(20);
  const uint32_t master = m_status.master_link;
  // Commands now leave through the master's index plus 8 while replies are still read on the
  // master itself, so master 2 sends on 10 and listens on 2.
  m_cmd.link = static_cast<uint8_t>(master + 8);
  m_rd_info.link = static_cast<uint8_t>(master);
  uint32_t fc = 0;
  // This read is the first to use the new path, so it also tests it; on failure the command link
  // and line value are both put back.
  if (read_reg(bs::FeatureControlRegister, fc) != 0) {
    m_cmd.link = static_cast<uint8_t>(master);
    config_cof_lsup(m_lsup_base);
    LS_INFO("CoaXPress HsUpConnection config failed!");
    return 0;
  }
  LS_INFO("CoaXPress FeatureControlRegister is {:#08X}", fc);
  if (fc & 1) {
    m_status.hsup_state = 1;
    LS_INFO("CoaXPress HsUpConnection was enabled");
  } else {
    m_cmd.link = static_cast<uint8_t>(master);
    config_cof_lsup(m_lsup_base);
    LS_INFO("CoaXPress HsUpConnection config failed!");
  }
  return 0;
}

// Stage 1 finds and bootstraps the master, stage 2 sets rate and stream registers, and the
// upconnection and interrupt come last. Stage 2 alone relies on the master link left by an earlier
// stage 1.
int cof_device::start_cxp_discovery(_CxpInitStage stage) {
  LS_INFO("/*****************************************");
  LS_INFO(" * Starting CoaXPress Over Fiber Discovery");
  LS_INFO(" *****************************************/");
  config_cof_fec();
  SleepMS(200);
  prepare_fibre_links();
  // Zero makes is_cof_phy_ready() refuse remote access until stage 1 has completed.
  m_discovery_init_state = 0;

  if (stage == CXP_INIT_STAGE_1 || stage == CXP_INIT_STAGE_ALL) {
    LS_INFO("************************* Stage-1");
    reset_connection_status();
    reset_cxp_vesion_status();
    m_cmd.tagged = 0;
    m_cmd.tag = 0;
    set_high_rate_select(0);
    config_cof_lsup(0);
    SleepMS(10);
    // The master is not known yet, so the reset goes out on every used link.
    for (uint32_t l = 0; l < 16; ++l)
      if (link_used(l)) cxp_connection_reset(&m_cmd, static_cast<uint8_t>(l));
    SleepMS(200);
    // Each pass resets the PHY again, giving slow receivers another chance to appear in the
    // status; an error from find_master() ends the search at once.
    for (uint32_t pass = 1; pass <= 3 && !m_status.master_found; ++pass) {
      LS_INFO("Discovery detecting time : {}", pass);
      reset_cof_phy();
      reset_cof_cxp();
      LS_INFO("COF Phy Rx Status {:#08X}", m_phy_rx_status);
      if (int f = find_master(true); f != 0) return f;
    }
    if (!m_status.master_found) {
      LS_ERROR("Cxp discovery error : no device detected!");
      return ERROR_NO_DEVICE_FOUND;
    }
    point_records_at(m_status.master_link);
    if (int r = bootstrap_master(true); r != 0) return r;
    m_discovery_init_state = 1;
  }

  if (stage == CXP_INIT_STAGE_2 || stage == CXP_INIT_STAGE_ALL) {
    LS_INFO("************************* Stage-2");
    uint32_t n = 0, r = 0;
    if (int c = configure_stage2(true, n, r); c != 0) return c;
    point_records_at(m_status.master_link);
    card_mcb_write(m_rtd, 0xA20 + m_rtd.rtdev, m_status.connection_mask);
    card_mcb_write(m_rtd, 0xA30 + m_rtd.rtdev, 1);
    card_mcb_write(m_rtd, 0x2010, 0xFF);
    card_mcb_write(m_rtd, 0x2014, 0xFF);
    if (int s = config_image_stream_id(); s != 0) return s;
    if (write_reg(bs::StreamPacketSizeMax, tCxpArgv.stream_packet_size_max) != 0) {
      LS_ERROR(
          "remote error: remote_device_write_reg(Bootstrap_StreamPacketSizeMax, "
          "tCxpArgv.stream_packet_size_max)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    m_discovery_init_state = 2;
  }

  if (tCxpArgv.hsup_enable && m_status.master_found) {
    if (int h = enable_hsup(); h != 0) return h;
  }
  // Interrupt indices lie four apart per link, so master link 2 uses index 8.
  m_intr.init(m_rtd.dev, m_status.master_link * 4);
  card_mcb_write(m_rtd, 0x280A, 1);
  m_discovery_init_state = 3;
  return 0;
}

// Applies a new configuration without searching for the camera again, so a completed discovery
// must have set the master link. It leaves the discovery state as it was.
int cof_device::cxp_connection_config() {
  LS_INFO("/************************************************");
  LS_INFO(" * Starting CoaXPress Over Fiber ConnectionConfig");
  LS_INFO(" ************************************************/");
  prepare_fibre_links();
  uint32_t n = 0, r = 0;
  if (int c = configure_stage2(false, n, r); c != 0) return c;
  point_records_at(m_status.master_link);
  // The packet size stays at 0 while the card's stream links are set, and the real size is written
  // only afterwards.
  if (write_reg(bs::StreamPacketSizeMax, 0) != 0) {
    LS_ERROR("remote error: remote_device_write_reg(Bootstrap_StreamPacketSizeMax, 0)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  card_mcb_write(m_rtd, 0xA20 + m_rtd.rtdev, m_status.connection_mask);
  card_mcb_write(m_rtd, 0xA30 + m_rtd.rtdev, 1);
  if (write_reg(bs::StreamPacketSizeMax, tCxpArgv.stream_packet_size_max) != 0) {
    LS_ERROR(
        "remote error: remote_device_write_reg(Bootstrap_StreamPacketSizeMax, "
        "tCxpArgv.stream_packet_size_max)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  if (tCxpArgv.hsup_enable) {
    if (int h = enable_hsup(); h != 0) return h;
  }
  card_mcb_write(m_rtd, 0x280A, 1);
  m_intr.init(m_rtd.dev, m_status.master_link * 4);
  return 0;
}
