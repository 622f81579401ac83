// CoaXPress back end: card enumeration at GCInitLib, the interface records,
// the interface's card port and the family's interface registers.
#include "cxp/cxp_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <busmaster/bm_log.hpp>
#include <fmt/format.h>
#include <linkstack/log.hpp>
#include <ztlog/log.hpp>

#include <gentl_common/card_types.h>
#include <gentl_common/module_registers.h>
#include <gentl_common/port_answer.h>

namespace cxp {

// A function-local static, so the tables exist from the first call on and everyone shares the one
// copy. init_driver fills them; the ports, the device links and fill_interfaces only read them.
// There is no lock here.
card_tables& cards() {
  static card_tables tables;
  return tables;
}

// An index outside the table gives 0, which is also a real node index, so a caller that must tell
// the two apart checks the range itself.
uint32_t card_node_index(int card) {
  const card_tables& t = cards();
  return card >= 0 && card < t.count ? t.node_index[card] : 0;
}

// strnlen keeps the read inside the field even if no terminator is found. An index outside the
// table gives an empty text.
std::string card_serial(int card) {
  const card_tables& t = cards();
  if (card < 0 || card >= t.count) return {};
  return std::string(t.channel[card].serial, strnlen(t.channel[card].serial, sizeof t.channel[card].serial));
}

// --- interface card port ---------------------------------------------------------

int cxp_card_port::open(int card, card_settings& settings) {
  // The card number is the position in the tables, not the node index: if the scan skipped node 1,
  // card 1 is node 2.
  if (card < 0 || card >= cards().count) return GC_ERR_INVALID_INDEX;
  pdd_hdl hdl = nullptr;
  if (!pcie_dma_create_with_index(&hdl, cards().node_index[card], true) || !hdl) return GC_ERR_INVALID_INDEX;
  pdd_channel_info_t channel{};
  if (!pcie_get_channel_info(hdl, &channel)) {
    // m_rtd does not hold the handle yet, so close() would not release it on this path.
    pcie_dma_destroy(hdl);
    return GC_ERR_INVALID_INDEX;
  }
  m_rtd = pdd_rtd_t{hdl, 0, 0};
  serial = card_serial(card);
  // The card's section of the user's configuration over the factory values;
  // a member of the wrong type is reported and keeps its factory value.
  const std::unique_ptr<settings_reader> cfg = read_settings();
  const std::string section = "/" + settings_token(serial);
  // The factory value 2 matches neither branch below and leaves the PoCXP register as it is; only
  // 0 and 1 write it.
  int poc = 2, mode = 0, mode_enhanced = 0;
  int codes[4] = {1, 1, 1, 1};
  bool userset = true;
  if (cfg->has_object(section)) {
    cfg->read(section + "/PocxpDefault", poc);
    cfg->read(section + "/CXP_Mode", mode);
    cfg->read(section + "/CXP_Mode_Enhanced", mode_enhanced);
    cfg->read(section + "/OpenUserSet", userset);
    // One link configuration code per link; the factory value 1 (automatic)
    // stays for the links the array does not name.
    cfg->read(section + "/ZarEvarConfiguration", codes, 4);
  }
  if (poc == 0)
    card_mcb_write(m_rtd, card_reg::CxpPoCxpStatusReg, 170);
  else if (poc == 1)
    card_mcb_write(m_rtd, card_reg::CxpPoCxpStatusReg, 0);
  // The caller must have filled in settings.family before open(), because it decides which of the
  // two configured modes counts.
  settings.link_mode = static_cast<uint32_t>(settings.family == first_card_family ? mode : mode_enhanced);
  std::copy(std::begin(codes), std::end(codes), settings.link_codes);
  open_userset = userset;
  // With no section for the card, userset is still true, so the path may name a section the
  // configuration does not have.
  if (open_userset) userset_path = section;
  return 0;
}

void cxp_card_port::close() {
  // The null handle marks the port as closed. A second close, such as the destructor's, does
  // nothing, and read and write refuse from then on.
  if (m_rtd.dev) {
    pcie_dma_destroy(m_rtd.dev);
    m_rtd.dev = nullptr;
  }
}

int cxp_card_port::read(uint32_t address, void* buffer, size_t* size) {
  if (!m_rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(m_reg_lock);
  const uint32_t word = card_mcb_read(m_rtd, address);
  // A longer request is cut to the four bytes of the register and *size reports that; a shorter
  // one gets the first bytes of the word.
  const size_t n = std::min<size_t>(*size, sizeof word);
  std::memcpy(buffer, &word, n);
  *size = n;
  return GC_ERR_SUCCESS;
}

int cxp_card_port::write(uint32_t address, const void* buffer, size_t* size) {
  if (!m_rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (*size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_reg_lock);
  // The register is always written whole. Bytes the caller does not give are zero, so a one-byte
  // write also clears the other three.
  uint32_t word = 0;
  std::memcpy(&word, buffer, *size);
  card_mcb_write(m_rtd, address, word);
  return GC_ERR_SUCCESS;
}

// --- back end ------------------------------------------------------------------------

void cxp_backend::use_logger(ztlog::logger* logger) {
  linkstack::set_logger(logger);
  busmaster::set_logger(logger);
}

bool cxp_backend::init_driver() {
  LOG_INFO(producer_logger(), "DMA Version: 0x{:x}\n", pcie_dma_lib_version());
  card_tables& t = cards();
  int found = 0;
  for (uint32_t i = 0; i < PCIE_DMA_MAX_CARDS; ++i) {
    pdd_hdl hdl = nullptr;
    // Cleared so that the value handed to the warning comes from this create call and not from an
    // earlier one.
    errno = 0;
    // The first index that cannot be opened ends the scan, while a card whose information cannot
    // be read is only skipped.
    if (!pcie_dma_create_with_index(&hdl, i, true) || !hdl) {
      warn_card_scan_stopped(i, errno);
      break;
    }
    pdd_channel_info_t channel{};
    pdd_device_info_t device{};
    if (!pcie_get_channel_info(hdl, &channel) || !pcie_get_device_info(hdl, &device)) {
      pcie_dma_destroy(hdl);
      continue;
    }
    // The serial number is used up to its first blank everywhere.
    channel.serial[sizeof channel.serial - 1] = '\0';
    if (char* blank = std::strchr(channel.serial, ' ')) *blank = '\0';
    // The Camera Link card belongs to the Camera Link producer: its links
    // carry no CoaXPress camera to open.
    if (card_family(channel.card_type, first_card_family) == camera_link_family) {
      LOG_INFO(producer_logger(), "Card node {} ({}) is a Camera Link card: not served here", i, channel.serial);
      pcie_dma_destroy(hdl);
      continue;
    }
    uint8_t block[216] = {};
    // The slot may still hold a block from an earlier scan or from nothing at all; a card without
    // a valid block must show zeros.
    std::memset(t.flash_info[found], 0, sizeof t.flash_info[found]);
    if (pcie_flash_read(hdl, 0, sizeof block, block) && check_card_info(block))
      std::memcpy(t.flash_info[found], block, sizeof block);
    t.channel[found] = channel;
    t.device[found] = device;
    pcie_dma_destroy(hdl);
    // Table position and node index part as soon as a card is skipped: with nodes 0, 1 and 2 and a
    // Camera Link card at 1, node_index becomes 0, 2.
    t.node_index[found] = i;
    ++found;
  }
  // Finding no card is not a failure of the initialisation: the answer is true with an empty
  // table.
  if (found == 0) {
    t.count = 0;
    LOG_ERROR(producer_logger(), "Can't create PCIe Device!");
    return true;
  }
  for (int j = 0; j < found; ++j)
    LOG_INFO(producer_logger(), "Card {} ({}): Boot Version V{}\n", j, t.channel[j].serial, t.device[j].word[0]);
  for (int j = 0; j < found; ++j) {
    const uint32_t type = t.channel[j].card_type;
    // Two card types are exempt from this check. For the others a zero word fails the whole
    // initialisation, before t.count is set for this scan.
    if (type != card_type::firth && type != card_type::gorse && t.device[j].word[6] == 0) {
      LOG_ERROR(producer_logger(), "Stage2 fireware load error, please use tool to solve the problem\n");
      return false;
    }
  }
  LOG_INFO(producer_logger(), "### Link cards num {}", found);
  for (int j = 0; j < found; ++j) LOG_INFO(producer_logger(), "### {}: {}\n", j, t.channel[j].serial);
  t.count = found;
  return true;
}

int cxp_backend::fill_interfaces(interface_info* records) {
  const card_tables& t = cards();
  for (int j = 0; j < t.count && j < max_interface_records; ++j) {
    interface_info& r = records[j];
    const pdd_channel_info_t& c = t.channel[j];
    fill_card_record(r, c, t.flash_info[j], static_cast<uint32_t>(j));
    r.node = t.node_index[j];
    // A card that reports no link count is taken to have one link.
    r.link_count = t.device[j].word[3] ? t.device[j].word[3] : 1;
    r.device_word = t.device[j].word[2];
  }
  return t.count;
}

// Turns a link mode into the number of devices and the links of each, one bit per link. Mode 1
// gives two devices with masks 3 and 12, mode 2 gives three with 3, 4 and 8. link_mode is also an
// output, since a mode the card cannot serve is reset.
int32_t cxp_backend::device_layout(const interface_info* record, uint32_t& link_mode, uint32_t link_mask[4]) {
  // With fewer than two links only modes 0, 4 and 6 stand: mode 3 on such a card becomes 0, one
  // device with mask 15. Without a record the mode is not checked.
  if (record && record->link_count < 2 && link_mode != 0 && link_mode != 4 && link_mode != 6) link_mode = 0;
  static const uint32_t masks[7][4] = {{15}, {3, 12}, {3, 4, 8}, {1, 2, 4, 8}, {3}, {1, 2}, {1}};
  static const int32_t counts[7] = {1, 2, 3, 4, 1, 2, 1};
  if (link_mode < 7) {
    for (int i = 0; i < 4; ++i) link_mask[i] = masks[link_mode][i];
    return counts[link_mode];
  }
  link_mask[0] = 15;
  return 1;
}

// Opens the camera just long enough to read its texts. A failed connection clears them, so the
// slot does not go on showing a camera that no longer answers. A null slot makes it a mere
// connection attempt.
void cxp_backend::probe(const link_address& address, device_info_slot* slot) {
  cxp_device_link probe;
  const int r = probe.connect(address, CXP_CONNECT_PROBE);
  if (!slot) {
    if (r == 0) probe.close();
    return;
  }
  device_info_slot& s = *slot;
  if (r != 0) {
    std::memset(s.vendor, 0, sizeof s.vendor);
    std::memset(s.model, 0, sizeof s.model);
    std::memset(s.version, 0, sizeof s.version);
    std::memset(s.serial, 0, sizeof s.serial);
    std::memset(s.user_name, 0, sizeof s.user_name);
    return;
  }
  probe.read_remote_features(s, 1);
  probe.close();
}

// The result tells whether the address belongs to this family; rc is set only when it is true. A
// failed card read also returns true, with the error in rc.
bool cxp_backend::interface_read(interface_host& iface, uint64_t address, void* buffer, size_t* size, int& rc) {
  switch (address) {
    case interface_reg::ZarEvarConfigurationReg:
      rc = put_u32(static_cast<uint32_t>(iface.device_link_config(iface.selected_device())), buffer, size);
      return true;
    case interface_reg::CofSupported:
      rc = put_u32(iface.interface_record().family == fibre_card_family ? 1 : 0, buffer, size);
      return true;
    case interface_reg::CxpMaxLinkCount: {
      const uint64_t four = 4;
      rc = put_register(&four, sizeof four, buffer, size);
      return true;
    }
    default: break;
  }
  if ((address & ~3ull) == interface_reg::CxpPoCxpVoltage || (address & ~3ull) == interface_reg::CxpPoCxpCurrent) {
    const bool temperature = (address & ~3ull) == interface_reg::CxpPoCxpVoltage;
    uint32_t raw = 0;
    size_t n = sizeof raw;
    rc = iface.interface_card().read(temperature ? 0x330 : 0x340, &raw, &n);
    if (rc != GC_ERR_SUCCESS) return true;
    // Only the low 16 bits of the word count. For an aligned address a raw 9600 gives 12.0 for
    // CxpPoCxpVoltage (times 1.25 / 1000) and 9.6 for CxpPoCxpCurrent; the flag named temperature
    // selects the first.
    const double base = static_cast<double>((raw & 0xFFFF) + (address & 3));
    const float v = static_cast<float>(temperature ? base * 1.25 / 1000.0 : base / 1000.0);
    rc = put_register(&v, sizeof v, buffer, size);
    return true;
  }
  return false;
}

}  // namespace cxp
