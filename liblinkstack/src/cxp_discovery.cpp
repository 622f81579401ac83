// Link-group controller: discovery, bootstrap, connection configuration and remote access.
#include "linkstack/cxp_discovery.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gentl_common/card_types.h>

#include "linkstack/cof_discovery.hpp"
#include "ls_log.hpp"

using linkstack::log_level;
namespace bs = cxp_bootstrap;

namespace {

// The devices this library created. Guarded although callers serialise creation: a tool may
// open groups of different cards from several threads.
std::mutex g_list_mutex;

// The list is created on first use, which makes it independent of the order in which static
// objects are initialised.
std::vector<cxp_device*>& device_list() {
  static std::vector<cxp_device*> list;
  return list;
}

// Bit rate codes in the order discovery tries them. A camera that answers at 0x48 is found on the
// third try of a pass.
constexpr uint32_t kSearchOrder[] = {0x38, 0x28, 0x48, 0x58, 0x30, 0x50, 0x40};

}  // namespace

// Starts with the camera's own defaults for rate and connection count, so discovery can run
// without set_discovery_argv. The host connection id is 0xD00 plus the run-time device index, for
// example 0xD02 for index 2; check_configured_links later uses it to tell this group's camera from
// another one.
cxp_device::cxp_device(const pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask)
    : m_rtd(rtd), master_host_connection_id(0xD00 + rtd.rtdev), m_link_count(link_count), m_link_mask(link_mask) {
  m_cmd.dev = m_rtd.dev;
  m_rd_info.dev = m_rtd.dev;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 4 links and mask
  // 0x3, below is 0xF and two links are usable.
  const uint32_t below = link_count >= 32 ? 0xFFFFFFFFu : ((1u << link_count) - 1);
  m_usable_links = static_cast<uint32_t>(std::popcount(link_mask & below));
  reset_connection_status();
  m_status_first = m_status;
  reset_cxp_vesion_status();
  tCxpArgv.init_stage = CXP_INIT_STAGE_ALL;
  tCxpArgv.bit_rate = CXP_BITRATE_CXP3;
  tCxpArgv.connection_num = m_usable_links;
  tCxpArgv.use_default_bit_rate = 1;
  tCxpArgv.use_default_connections = 1;
  tCxpArgv.stream_packet_size_max = 4096;
  tCxpArgv.hsup_enable = 1;
  tCxpArgv.fec_enable = 1;
  tCxpArgv.auto_image_stream_id = 1;
  tCxpArgv.image1_stream_id = 0;
  tCxpArgv.image2_stream_id = 0;
  tCxpArgv.gth_reset_delay_ms = 10;
}

cxp_device::~cxp_device() { m_intr.close(); }

// Restores the values that hold before a camera has been asked for its limits: 128-byte control
// packets, which leave 104 bytes of payload after 24 bytes of overhead. The connection fields are
// cleared because discovery counts them up from zero.
void cxp_device::reset_connection_status() {
  m_status.connection_num = 0;
  m_status.connection_mask = 0;
  m_status.master_found = 0;
  m_status.master_link = 0;
  m_status.ctrl_packet_size_max = 128;
  m_status.ctrl_payload_size_max = 104;
  m_status.bit_rate = CXP_BITRATE_CXP3;
  m_status.hsup_state = 0;
  for (uint32_t i = 0; i < std::min(m_link_count, CXP_MAX_GROUP_LINKS); ++i) m_status.links[i] = {0, 0};
}

void cxp_device::reset_cxp_vesion_status() { tVersionStatus = {0, 0, 0}; }

pdd_hdl cxp_device::get_pcie_device(uint32_t* channel) const {
  if (channel) *channel = m_rtd.channel;
  return m_rtd.dev;
}

// The stream packet size is brought into 512 to 8192 and rounded down to a multiple of 4, so 1001
// becomes 1000. An explicit connection count must be at least 1 and fit the usable links; with
// default connections the count is not checked, since choose_connection replaces it.
int cxp_device::set_discovery_argv(const _cxp_discovery_argv& argv) {
  tCxpArgv = argv;
  uint32_t& sp = tCxpArgv.stream_packet_size_max;
  if (sp > 8192)
    sp = 8192;
  else if (sp < 512)
    sp = 512;
  else
    sp &= ~3u;
  if (!tCxpArgv.use_default_connections && (tCxpArgv.connection_num == 0 || tCxpArgv.connection_num > m_link_count ||
                                            tCxpArgv.connection_num > m_usable_links))
    return ERROR_SETTING_PARAMETER;
  return 0;
}

// Commands and acknowledges use separate records, so both have to name the same link before a
// register access.
void cxp_device::point_records_at(uint32_t link) {
  m_cmd.link = static_cast<uint8_t>(link);
  m_rd_info.link = static_cast<uint8_t>(link);
}

// Reads through a local word, so value stays as it was when the access fails.
int cxp_device::read_reg(uint32_t address, uint32_t& value) {
  uint32_t v = 0;
  const int r = access_chunks(address, &v, 4, 1, 1);
  if (r == 0) value = v;
  return r;
}

int cxp_device::write_reg(uint32_t address, uint32_t value) { return access_chunks(address, &value, 4, 1, 0); }

// Puts the group into a known state before links are reset or reconfigured: the interrupt object
// is closed, register 0x280A is cleared and the connection mask register is emptied. A successful
// configuration sets these up again, with 0x280A written after the camera's registers.
void cxp_device::route_links_to_group() {
  m_intr.close();
  card_mcb_write(m_rtd, 0x280A, 0);
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) card_mcb_write(m_rtd, 0xA10 + l, m_rtd.rtdev);
  card_mcb_write(m_rtd, 0xA20 + m_rtd.rtdev, 0);
}

// Codes above 0x4F, such as 0x50 and 0x58, switch the links to the high rate; 0x48 and below,
// including 0, switch it off.
void cxp_device::set_high_rate_select(uint32_t code) {
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) cxp_link_write(m_rtd.dev, l, cxp_link_reg::high_rate, code > 0x4F ? 1 : 0);
}

void cxp_device::cxp_lamp_set_link_state(uint32_t state) {
  for (uint32_t l = 0; l < 16; ++l)
    if (link_used(l)) card_mcb_write(m_rtd, 0x800 + 16 * l, state);
}

// Works from m_status, so it has to run after discovery has filled in the links. The lamp
// registers are 16 apart: link 3 is at 0x830.
void cxp_device::cxp_lamp_update_detected() {
  for (uint32_t l = 0; l < 16; ++l) {
    if (!link_used(l)) continue;
    const bool on = l < CXP_MAX_GROUP_LINKS && m_status.links[l].link_status != 0;
    card_mcb_write(m_rtd, 0x800 + 16 * l, on ? 3 : 1);
  }
}

void cxp_device::apply_packet_size(uint32_t value) {
  uint32_t size = std::min<uint32_t>(value, CXP_MAX_PAYLOAD_BYTES) & ~3u;
  // The overhead depends on the protocol version in use, so the version must be settled first. A
  // 128-byte limit leaves 104 bytes below version 2.0 and 100 bytes from 2.0 on.
  const uint32_t overhead = tVersionStatus.version_used >= 0x20000 ? 28 : 24;
  m_status.ctrl_packet_size_max = size;
  // A camera announcing less than one packet's overhead leaves no usable payload: remote access
  // then fails with ERROR_OVER_MAX_CTRL_SIZE instead of sending oversized packets.
  m_status.ctrl_payload_size_max = size > overhead ? size - overhead : 0;
}

// Talks to the master link alone, on which the records must already point. The order is fixed: the
// version decides whether commands are tagged and how much overhead a packet has, so it is settled
// before the packet size is evaluated. An error leaves the init state at 0, because the caller
// raises it only after success.
int cxp_device::bootstrap_master(bool fibre) {
  uint32_t rev = 0;
  if (read_reg(bs::Revision, rev) != 0) {
    LS_ERROR("remote error: remote_device_read_reg(Bootstrap_Revision)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  if (fibre)
    LS_INFO("CoaXPress Revsion is {:#08X}", rev);
  else
    LS_INFO("CoaXPress Revsion is {:x}", rev);
  tVersionStatus.revision = rev;
  tVersionStatus.version_used = rev;
  // Revisions below 2.0 have no version negotiation here; the reported revision is used as it is.
  if (rev > 0x1FFFF) {
    uint32_t vs = 0;
    if (read_reg(bs::VersionsSupported, vs) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_VersionsSupported)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    tVersionStatus.versions_supported = vs;
    if (fibre)
      LS_INFO("CoaXPress vevsion supported is {:#08X}", vs);
    else
      LS_INFO("CoaXPress vevsion supported is {:x}", vs);
    // A camera newer than 2.0 is brought down to a version both sides know: 2.0 if bit 2 of the
    // supported mask is set, otherwise 1.1 if bit 1 is set. Exactly 0x20000 needs no choice.
    if (rev > 0x20000) {
      if (vs & 4)
        tVersionStatus.version_used = 0x20000;
      else if (vs & 2)
        tVersionStatus.version_used = 0x10001;
      else {
        if (fibre)
          LS_ERROR("CoaXPress version is not supported!");
        else
          LS_INFO("CoaXPress version is not supported!");
        return ERROR_VERSION_COMPATIBLE;
      }
    }
    if (write_reg(bs::VersionUsed, tVersionStatus.version_used) != 0) {
      LS_ERROR("remote error: remote_device_write_reg(Bootstrap_VersionUsed, tVersionStatus.version_used)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    if (fibre)
      LS_INFO("CoaXPress version used is {:#08X}", tVersionStatus.version_used);
    else
      LS_INFO("CoaXPress version used is {:x}", tVersionStatus.version_used);
    // Tagging starts after the camera has accepted the version, so the write above still goes out
    // in the earlier format.
    if (tVersionStatus.version_used >= 0x20000) {
      m_cmd.tagged = 1;
      m_cmd.tag = 0;
    }
  }
  if (write_reg(bs::MasterHostConnectionID, master_host_connection_id) != 0) {
    LS_ERROR("remote error: remote_device_write_reg(Bootstrap_MasterHostConnectionID, master_host_connection_id)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  if (fibre)
    LS_INFO("MasterHostConnectionID is {:#08X}", master_host_connection_id);
  else
    LS_INFO("MasterHostConnectionID is {:x}", master_host_connection_id);
  uint32_t cps = 0;
  if (read_reg(bs::ControlPacketSizeMax, cps) != 0) {
    LS_ERROR("remote error: remote_device_read_reg(Bootstrap_ControlPacketSizeMax)");
    return ERROR_WR_REMOTE_DEVICE;
  }
  if (fibre)
    LS_INFO("CoaXPress ControlPacketSizeMax is {:#08X}", cps);
  else
    LS_INFO("CoaXPress ControlPacketSizeMax is {:x}", cps);
  apply_packet_size(cps);
  if (fibre)
    LS_INFO("Now ControlPacketPayloadSizeMax is {:#08X}", m_status.ctrl_payload_size_max);
  else
    LS_INFO("Now ControlPacketPayloadSizeMax is {:x}", m_status.ctrl_payload_size_max);
  return 0;
}

// Count and rate are decided independently: each comes from the request unless its default flag is
// set. A camera default of 0x40048 means 4 connections at 0x48; with two usable links the count
// drops to 2 and the rate stays. The register is not read when both values are given.
bool cxp_device::choose_connection(uint32_t& n, uint32_t& r, bool hex_caps) {
  n = tCxpArgv.connection_num;
  r = tCxpArgv.bit_rate;
  if (tCxpArgv.use_default_connections || tCxpArgv.use_default_bit_rate) {
    uint32_t d = 0;
    if (read_reg(bs::ConnectionConfigDefault, d) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_ConnectionConfigDefault)");
      return false;
    }
    if (hex_caps)
      LS_INFO("CoaXPress ConnectionConfigDefault is {:#08X}", d);
    else
      LS_INFO("CoaXPress ConnectionConfigDefault is {:x}", d);
    if (tCxpArgv.use_default_connections) {
      n = d >> 16;
      if (n > m_usable_links) {
        LS_INFO("CoaXPress device recommended connections is more than supported !");
        n = m_usable_links;
      }
    }
    if (tCxpArgv.use_default_bit_rate) r = d & 0xFFFF;
  }
  return true;
}

// Verifies the new configuration by asking each detected link who is behind it. The links must
// report this group's host id, one of them must be connection 0, and exactly n ids below n must be
// present. It adds to m_status, so the status has to be reset before the call.
int cxp_device::check_configured_links(uint32_t n, bool strict_errors, bool hex_caps) {
  auto fail = [&](std::string_view text) {
    if (strict_errors)
      LS_ERROR("{}", text);
    else
      LS_INFO("{}", text);
  };
  for (uint32_t l = 0; l < std::min<uint32_t>(16, CXP_MAX_GROUP_LINKS); ++l) {
    if (!link_used(l)) continue;
    if (!link_detected(l)) continue;
    point_records_at(l);
    uint32_t mh = 0;
    if (read_reg(bs::MasterHostConnectionID, mh) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_MasterHostConnectionID)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    // The id was written through the master link, so a link that reports another value leads to a
    // different camera.
    if (mh != master_host_connection_id) {
      if (hex_caps)
        LS_INFO("CoaXPress Link {} MasterHostConnectionID is {:#08X}", l, mh);
      else
        LS_INFO("CoaXPress Link {} MasterHostConnectionID is {:x}", l, mh);
      fail("Cxp discovery error : multi devices found!");
      return ERROR_MULTI_DEVICE_FOUND;
    }
    uint32_t id = 0;
    if (read_reg(bs::DeviceConnectionID, id) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_DeviceConnectionID)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    if (hex_caps)
      LS_INFO("CoaXPress Link {} DeviceConnectionID is {:#08X}\n", l, id);
    else
      LS_INFO("CoaXPress Link {} DeviceConnectionID is {:x}", l, id);
    m_status.links[l] = {1, id};
    cxp_link_write(m_rtd.dev, l, cxp_link_reg::connection_id, id);
    // Links with higher ids are recorded but stay out of the mask. With n = 2, a camera cabled
    // with ids 0 to 3 uses the links that carry ids 0 and 1.
    if (id < n) {
      ++m_status.connection_num;
      m_status.connection_mask |= 1u << l;
    }
    if (id == 0) {
      m_status.master_found = 1;
      m_status.master_link = l;
    }
  }
  if (!m_status.master_found) {
    fail("Cxp discovery error : master connection is not detected!");
    return ERROR_NO_DEVICE_FOUND;
  }
  if (m_status.connection_num != n) {
    fail("CoaXPress connection topology or connection speed negotiate failed !");
    return ERROR_DISCOVERY_NEGOTIATE;
  }
  return 0;
}

// Looks for connection id 0 at the bit rate currently set and stops at the first link that has it.
// Returning 0 means just that no access failed; whether a master was found is in
// m_status.master_found.
int cxp_device::find_master(bool hex_caps) {
  for (uint32_t l = 0; l < CXP_MAX_GROUP_LINKS && !m_status.master_found; ++l) {
    if (!link_used(l)) continue;
    point_records_at(l);
    // Clears the receive buffer so that leftovers from the previous bit rate are not taken for an
    // answer.
    cxp_device_read_buf_sclr(&m_rd_info);
    if (!link_receives(l)) {
      m_status.links[l].link_status = 0;
      continue;
    }
    const uint32_t ls = cxp_link_read(m_rtd.dev, l, cxp_link_reg::link_detect);
    m_status.links[l].link_status = ls;
    if (ls == 0) continue;
    ++m_status.connection_num;
    LS_INFO("Connection {} is detected !", l);
    uint32_t id = 0;
    if (read_reg(bs::DeviceConnectionID, id) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_DeviceConnectionID)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    if (hex_caps)
      LS_INFO("CoaXPress Link {} DeviceConnectionID is {:#08X}", l, id);
    else
      LS_INFO("CoaXPress Link {} DeviceConnectionID is {:x}", l, id);
    m_status.links[l].device_connection_id = id;
    if (id == 0) {
      m_status.master_found = 1;
      m_status.master_link = l;
    }
  }
  return 0;
}

bool cxp_device::link_detected(uint32_t link) { return cxp_link_read(m_rtd.dev, link, cxp_link_reg::link_detect) != 0; }

// A plain reset would put the packet limits back to 128 and 104.
void cxp_device::reset_status_keep_packet_sizes() {
  const uint32_t cps = m_status.ctrl_packet_size_max;
  const uint32_t cpl = m_status.ctrl_payload_size_max;
  reset_connection_status();
  // The camera's control packet limit read at bootstrap stays in force for the new connection.
  m_status.ctrl_packet_size_max = cps;
  m_status.ctrl_payload_size_max = cpl;
}

// Stage 1 finds the master link and bootstraps the camera; stage 2 negotiates rate and link count
// and prepares streaming. The init state goes from 0 to 1 and 2 as they complete, so a failure in
// stage 2 of a full run leaves 1, which start_cxp_discovery_safe uses to see that a camera is
// there. Stage 2 on its own depends on the master link and version left by an earlier stage 1.
int cxp_device::start_cxp_discovery(_CxpInitStage stage) {
  LS_INFO("/*****************************************");
  LS_INFO(" * Starting CoaXPress Discovery");
  LS_INFO(" *****************************************/");
  route_links_to_group();
  m_discovery_init_state = 0;

  if (stage == CXP_INIT_STAGE_1 || stage == CXP_INIT_STAGE_ALL) {
    reset_connection_status();
    reset_cxp_vesion_status();
    // After a reset the camera has to be addressed untagged again until bootstrap_master has
    // negotiated the version.
    m_cmd.tagged = 0;
    m_cmd.tag = 0;
    // The reset is sent twice, before and after the links leave the high rate, and the long wait
    // follows the second one.
    for (uint32_t l = 0; l < 16; ++l)
      if (link_used(l)) cxp_connection_reset(&m_cmd, static_cast<uint8_t>(l));
    SleepMS(10);
    set_high_rate_select(0);
    SleepMS(10);
    for (uint32_t l = 0; l < 16; ++l)
      if (link_used(l)) cxp_connection_reset(&m_cmd, static_cast<uint8_t>(l));
    SleepMS(300);

    // Up to three passes over the seven codes, so as many as 21 attempts before giving up. The
    // code is stored before each attempt, which leaves m_status.bit_rate at the rate where the
    // master answered.
    for (uint32_t pass = 1; pass <= 3 && !m_status.master_found; ++pass) {
      LS_INFO("Discovery detecting time : {}", pass);
      for (uint32_t code : kSearchOrder) {
        m_status.bit_rate = code;
        set_high_rate_select(code);
        reset_cxp_gth(m_rtd, m_link_mask, static_cast<_BitRateCode>(code), tCxpArgv.gth_reset_delay_ms);
        if (int f = find_master(false); f != 0) return f;
        if (m_status.master_found) break;
      }
    }
    if (!m_status.master_found) {
      LS_INFO("Cxp discovery error : no device detected!");
      return ERROR_NO_DEVICE_FOUND;
    }
    point_records_at(m_status.master_link);
    if (int r = bootstrap_master(false); r != 0) return r;
    m_discovery_init_state = 1;
  }

  if (stage == CXP_INIT_STAGE_2 || stage == CXP_INIT_STAGE_ALL) {
    point_records_at(m_status.master_link);
    uint32_t n = 0, r = 0;
    if (!choose_connection(n, r, false)) return ERROR_WR_REMOTE_DEVICE;
    // The command travels at the old rate. The host side follows afterwards: rate select, a wait,
    // the transceiver reset and another wait, and only then are the links read again. Whether the
    // camera followed is judged by check_configured_links.
    cxp_connection_config_set(&m_cmd, (n << 16) | r);
    SleepMS(1);
    LS_INFO("CoaXPress ConnectionConfig now is {:#08x}", (n << 16) | r);
    set_high_rate_select(r);
    SleepMS(300);
    reset_cxp_gth(m_rtd, m_link_mask, static_cast<_BitRateCode>(r), tCxpArgv.gth_reset_delay_ms);
    SleepMS(50);
    for (uint32_t l = 0; l < 16; ++l) {
      if (!link_used(l)) continue;
      // Data received during the rate change is dropped on each link before the first access at
      // the new rate.
      point_records_at(l);
      cxp_device_read_buf_sclr(&m_rd_info);
    }
    reset_status_keep_packet_sizes();
    const int chk = check_configured_links(n, false, false);
    // Stored before the result is examined because the reset above put CXP3 there; a failed
    // negotiation thus still reports the rate that was tried.
    m_status.bit_rate = r;
    if (chk != 0) return chk;
    // The check moved the records from link to link, so they have to return to the master before
    // further register accesses.
    point_records_at(m_status.master_link);
    card_mcb_write(m_rtd, 0xA20 + m_rtd.rtdev, m_status.connection_mask);
    card_mcb_write(m_rtd, 0xA30 + m_rtd.rtdev, 1);
    // Both stream ids are set to 0xFF first, and this value stays when automatic stream ids are
    // switched off.
    card_mcb_write(m_rtd, 0x2010, 0xFF);
    card_mcb_write(m_rtd, 0x2014, 0xFF);
    if (int s = config_image_stream_id(); s != 0) return s;
    if (write_reg(bs::StreamPacketSizeMax, tCxpArgv.stream_packet_size_max) != 0) {
      LS_ERROR(
          "remote error: remote_device_write_reg(Bootstrap_StreamPacketSizeMax, "
          "tCxpArgv.stream_packet_size_max)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    card_mcb_write(m_rtd, 0x280A, 1);
    m_discovery_init_state = 2;
  }

  // The interrupt number is four times the master link, so link 2 uses 8. It can be set up only
  // here, once the master link is known.
  m_intr.init(m_rtd.dev, m_status.master_link * 4);
  for (uint32_t l = 0; l < 16; ++l) {
    if (!link_used(l)) continue;
    cxp_link_write(m_rtd.dev, l, cxp_link_reg::timer_a, 10000);
    cxp_link_write(m_rtd.dev, l, cxp_link_reg::timer_b, 1000);
  }
  return 0;
}

int cxp_device::config_image_stream_id() {
  if (!tCxpArgv.auto_image_stream_id) return 0;
  // Cameras above revision 1.0 give the address of their stream id register, which takes two
  // reads. Revision 1.0 gets the fixed ids 1 and 2.
  if (tVersionStatus.revision > 0x10000) {
    uint32_t a1 = 0, id1 = 0, a2 = 0, id2 = 0;
    if (read_reg(bs::Image1StreamIDAddress, a1) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Bootstrap_Image1StreamIDAddress)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    if (read_reg(a1, id1) != 0) {
      LS_ERROR("remote error: remote_device_read_reg(Image1StreamIDAddress)");
      return ERROR_WR_REMOTE_DEVICE;
    }
    // An id that does not fit into 8 bits is replaced by 0.
    tCxpArgv.image1_stream_id = id1 < 256 ? id1 : 0;
    // The second image stream is optional, so failed reads are tolerated. Its own id is just
    // logged; the id in use follows the first one and wraps, so 255 is followed by 0.
    if (read_reg(bs::Image2StreamIDAddress, a2) == 0 && a2 != 0) read_reg(a2, id2);
    tCxpArgv.image2_stream_id = (tCxpArgv.image1_stream_id + 1) & 0xFF;
    LS_INFO("Image1StreamIDAddress is {:X}", a1);
    LS_INFO("Image2StreamIDAddress is {:X}", a2);
    LS_INFO("Image1StreamID is {} and StreamID {} was used!", id1, tCxpArgv.image1_stream_id);
    LS_INFO("Image2StreamID is {} and StreamID {} was used!", id2, tCxpArgv.image2_stream_id);
  } else {
    tCxpArgv.image1_stream_id = 1;
    tCxpArgv.image2_stream_id = 2;
    LS_INFO("CXP Revision is 1.0 and Image1StreamID {} was used!", tCxpArgv.image1_stream_id);
    LS_INFO("CXP Revision is 1.0 and Image2StreamID {} was used!", tCxpArgv.image2_stream_id);
  }
  card_mcb_write(m_rtd, 0x2010, tCxpArgv.image1_stream_id);
  card_mcb_write(m_rtd, 0x2014, tCxpArgv.image2_stream_id);
  return 0;
}

// Changes rate and link count of a camera that discovery has already found, without searching or
// bootstrapping again. It relies on m_status.master_link and the negotiated version, and keeps the
// packet limits. Stream ids are not configured again.
int cxp_device::cxp_connection_config() {
  LS_INFO("/*****************************************");
  LS_INFO(" * Starting CoaXPress ConnectionConfig");
  LS_INFO(" *****************************************/");
  route_links_to_group();
  point_records_at(m_status.master_link);
  uint32_t n = 0, r = 0;
  if (!choose_connection(n, r, true)) return ERROR_WR_REMOTE_DEVICE;
  cxp_connection_config_set(&m_cmd, (n << 16) | r);
  SleepMS(1);
  LS_INFO("CoaXPress ConnectionConfig now is {:#08X}", (n << 16) | r);
  set_high_rate_select(r);
  SleepMS(300);
  reset_cxp_gth(m_rtd, m_link_mask, static_cast<_BitRateCode>(r), tCxpArgv.gth_reset_delay_ms);
  SleepMS(50);
  for (uint32_t l = 0; l < 16; ++l) {
    if (!link_used(l)) continue;
    point_records_at(l);
    cxp_device_read_buf_sclr(&m_rd_info);
  }
  reset_status_keep_packet_sizes();
  const int chk = check_configured_links(n, true, true);
  m_status.bit_rate = r;
  if (chk != 0) return chk;
  point_records_at(m_status.master_link);
  // The stream packet size is held at 0 while the link mask is rewritten, and the real size
  // follows once the card has the new mask.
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
  card_mcb_write(m_rtd, 0x280A, 1);
  m_intr.init(m_rtd.dev, m_status.master_link * 4);
  return 0;
}

// Runs discovery and, if relaxed, retries with less demanding settings as long as stage 1 had
// found a camera. The first fallback uses the number of links that did connect, the second a
// single link at the rate where the master was found. Reaching either one returns
// WARNING_CXP_DOWNGRADE instead of 0.
int cxp_device::start_cxp_discovery_safe(bool relaxed) {
  cxp_lamp_set_link_state(2);
  int r = start_cxp_discovery(static_cast<_CxpInitStage>(tCxpArgv.init_stage));
  // Kept before a fallback overwrites m_status, so callers can still show which links answered the
  // original request.
  m_status_first = m_status;
  if (r == ERROR_VERSION_COMPATIBLE) {
    start_cxp_discovery(CXP_INIT_STAGE_1);
    cxp_lamp_set_link_state(4);
    return ERROR_VERSION_COMPATIBLE;
  }
  // Init state 0 means that no camera was brought up in stage 1, and fewer links would not change
  // that.
  if (!relaxed || r == 0 || m_discovery_init_state == 0) {
    cxp_lamp_update_detected();
    return r;
  }
  const _cxp_discovery_argv saved = tCxpArgv;
  const _connection_status saved_status = m_status;
  if (saved.use_default_connections) {
    uint32_t counted = saved_status.connection_num;
    // Rounds down to a power of two: three counted links give 2, four give 4, and none or one
    // gives 1.
    uint32_t n = counted <= 1 ? 1 : std::bit_floor(std::min<uint32_t>(counted, 16));
    tCxpArgv = saved;
    tCxpArgv.connection_num = n;
    tCxpArgv.use_default_connections = 0;
    const int s = start_cxp_discovery(CXP_INIT_STAGE_ALL);
    // The reduced count was meant for this run alone, so the caller's request is put back,
    // whatever the outcome.
    tCxpArgv = saved;
    if (s == 0) {
      cxp_lamp_update_detected();
      return WARNING_CXP_DOWNGRADE;
    }
  }
  // Repeating stage 1 brings the camera back to a known state and leaves the rate it answered at
  // in m_status.bit_rate, which stage 2 then requests for one link.
  const int s1 = start_cxp_discovery(CXP_INIT_STAGE_1);
  if (s1 != 0) {
    tCxpArgv = saved;
    cxp_lamp_update_detected();
    return s1;
  }
  tCxpArgv = saved;
  tCxpArgv.connection_num = 1;
  tCxpArgv.bit_rate = m_status.bit_rate;
  tCxpArgv.use_default_bit_rate = 0;
  tCxpArgv.use_default_connections = 0;
  const int s2 = start_cxp_discovery(CXP_INIT_STAGE_2);
  tCxpArgv = saved;
  cxp_lamp_update_detected();
  return s2 != 0 ? s2 : WARNING_CXP_DOWNGRADE;
}

int cxp_device::cxp_remote_device_access(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap,
                                         uint8_t is_read) {
  return access_chunks(address, buffer, length, swap, is_read);
}

// Splits an access into packets the camera accepts and stops at the first error; chunks before it
// have already been transferred. Four bytes of the payload limit are held back: 104 allows chunks
// of 100, so 250 bytes go as 100, 100 and 50. Full chunks are multiples of 4, so the following
// addresses keep the alignment of the first.
int cxp_device::access_chunks(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap, uint8_t is_read) {
  if (length == 0) return 0;
  if (!buffer) return ERROR_SETTING_PARAMETER;
  const uint32_t payload = m_status.ctrl_payload_size_max;
  const uint32_t chunk_max = payload >= 8 ? ((payload - 4) & ~3u) : 0;
  if (chunk_max == 0) return ERROR_OVER_MAX_CTRL_SIZE;
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t chunk = std::min(length - offset, chunk_max);
    m_cmd.swap = swap;
    m_rd_info.swap = swap;
    m_cmd.address = address + offset;
    m_cmd.size = chunk;
    int r;
    if (is_read) {
      r = remote_device_read(&m_cmd, &m_rd_info, m_intr);
      // Only a read that succeeded delivers data; a failed one leaves the caller's buffer alone.
      if (r == 0) std::memcpy(bytes + offset, m_rd_info.data, chunk);
    } else {
      // Clears the last word before copying, so a length that is no multiple of 4 does not send
      // old bytes. For 6 bytes, word 1 is cleared and its upper two bytes remain 0.
      m_cmd.payload[(chunk - 1) / 4] = 0;
      std::memcpy(m_cmd.payload, bytes + offset, chunk);
      r = remote_device_write(&m_cmd, &m_rd_info, m_intr);
    }
    if (r != 0) return r;
    offset += chunk;
  }
  return 0;
}

// Without a completed stage 1 the master link is unknown, so the answer is false without reading
// the card.
bool cxp_device::is_cxp_link_phy_right() {
  if (m_discovery_init_state == 0) return false;
  return cxp_link_read(m_rtd.dev, m_status.master_link, cxp_link_reg::link_health) <= 1000;
}

int cxp_device::trigger_delay_mode(uint32_t mode) {
  cxp_link_write(m_rtd.dev, m_status.master_link, cxp_link_reg::trigger_delay_mode, mode);
  return 0;
}

// ---- exported entry points ----

int create_cxp_device(cxp_device** out, pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask) {
  if (!out) return ERROR_SETTING_PARAMETER;
  *out = nullptr;
  // With 4 links, below is 0xF, so a mask of 0x31 is cut to 0x1 and creation continues with a
  // warning. It is refused only if no link remains.
  const uint32_t below = link_count >= 32 ? 0xFFFFFFFFu : ((1u << link_count) - 1);
  if (link_mask & ~below) {
    LS_WARNING("rtdev_connection_mask is out of range! {:#X} -> {:#X}", link_mask, link_mask & below);
    link_mask &= below;
  }
  if (link_mask == 0) {
    LS_WARNING("no valid link");
    return ERROR_RT_DEV_CONFLICT;
  }
  // Checked before the run-time device is created so a refused group leaves nothing behind.
  if (link_count > CXP_MAX_GROUP_LINKS) return ERROR_SETTING_PARAMETER;
  if (!pcie_rtdev_create(rtd.dev, link_mask, rtd.rtdev)) return ERROR_RT_DEV_CONFLICT;
  pdd_channel_info_t info{};
  bool fibre = false;
  if (pcie_get_channel_info(rtd.dev, &info)) fibre = is_fibre_card(info.card_type);
  cxp_device* dev = nullptr;
  if (fibre)
    dev = new (std::nothrow) cof_device(rtd, link_count, link_mask);
  else
    dev = new (std::nothrow) cxp_device(rtd, link_count, link_mask);
  if (!dev) {
    pcie_rtdev_destroy(rtd.dev, rtd.rtdev);
    return ERROR_OUT_OF_MEMORY;
  }
  {
    std::lock_guard lock(g_list_mutex);
    device_list().push_back(dev);
  }
  *out = dev;
  return 0;
}

int destroy_cxp_device(cxp_device* device) {
  if (!device) return 0;
  {
    std::lock_guard lock(g_list_mutex);
    auto& list = device_list();
    auto it = std::find(list.begin(), list.end(), device);
    // An object this library did not create (or already destroyed) is left alone.
    if (it == list.end()) return 0;
    list.erase(it);
  }
  uint32_t channel = 0;
  pdd_hdl hdl = device->get_pcie_device(&channel);
  // The card handle and index come from the object, so the run-time device is released before the
  // object is deleted. Both happen outside the list lock.
  pcie_rtdev_destroy(hdl, device->rtdev_index());
  delete device;
  return 0;
}

int set_discovery_argv(cxp_device* device, _cxp_discovery_argv argv) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->set_discovery_argv(argv);
}

int get_discovery_argv(cxp_device* device, _cxp_discovery_argv* argv) {
  if (!device || !argv) return ERROR_SETTING_PARAMETER;
  *argv = device->get_discovery_argv();
  return 0;
}

int start_cxp_discovery(cxp_device* device) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->start_cxp_discovery_safe(true);
}

int start_cxp_discovery_strict(cxp_device* device) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->start_cxp_discovery_safe(false);
}

int cxp_connection_config(cxp_device* device) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->cxp_connection_config();
}

int cxp_remote_device_read(cxp_device* device, uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->cxp_remote_device_access(address, buffer, length, swap, 1);
}

int cxp_remote_device_write(cxp_device* device, uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->cxp_remote_device_access(address, buffer, length, swap, 0);
}

void get_connection_status(cxp_device* device, _connection_status* status) {
  if (device && status) *status = device->get_connection_status();
}

void get_connection_status_first(cxp_device* device, _connection_status* status) {
  if (device && status) *status = device->get_connection_status_first();
}

void get_version_status(cxp_device* device, _cxp_version_status* status) {
  if (device && status) *status = device->get_version_status();
}

uint32_t get_discovery_init_state(cxp_device* device) { return device ? device->get_discovery_init_state() : 0; }

uint32_t get_master_host_connection_id(cxp_device* device) {
  return device ? device->get_master_host_connection_id() : 0;
}

bool is_cxp_link_phy_right(cxp_device* device) { return device && device->is_cxp_link_phy_right(); }

int cxp_trigger_delay_mode(cxp_device* device, uint32_t mode) {
  if (!device) return ERROR_SETTING_PARAMETER;
  return device->trigger_delay_mode(mode);
}

uint32_t get_cxp_driver_version() { return 0x0102000A; }

const char* cxp_bit_rate_name(uint32_t bit_rate) {
  switch (bit_rate) {
    case 0x28: return "CXP1";
    case 0x30: return "CXP2";
    case 0x38: return "CXP3";
    case 0x40: return "CXP5";
    case 0x48: return "CXP6";
    case 0x50: return "CXP10";
    case 0x58: return "CXP12";
    default: return "CXP0";
  }
}

const char* cxp_connection_code_name(uint32_t code) {
  // Built once and kept for the life of the program, because callers receive pointers into these
  // strings.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (uint32_t rate = 0x28; rate <= 0x58; rate += 8)
      for (uint32_t n = 1; n <= 8; ++n) v.push_back(fmt::format("{}_X{}", cxp_bit_rate_name(rate), n));
    return v;
  }();
  const uint32_t rate = code & 0xFFFF;
  const uint32_t n = code >> 16;
  // Bounds, step and count are checked before indexing. For 0x40038 the rate gives (0x38 - 0x28) /
  // 8 * 8 = 16 and the count adds 3, so entry 19 is CXP3_X4.
  if (rate < 0x28 || rate > 0x58 || (rate & 7) != 0 || n < 1 || n > 8) return "Unknown";
  return names[(rate - 0x28) / 8 * 8 + (n - 1)].c_str();
}
