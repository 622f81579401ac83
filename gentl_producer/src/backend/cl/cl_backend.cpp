// Camera Link back end: card enumeration at GCInitLib, the interface records,
// the interface's card port, its devices and the family's interface registers,
// and the preloaded camera description check.
#include "cl/cl_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <busmaster/bm_log.hpp>
#include <fmt/format.h>
#include <tapwire/cl_log.hpp>
#include <ztlog/log.hpp>

#include <gentl_common/card_types.h>
#include <gentl_common/cl_roles.h>
#include <gentl_common/module_registers.h>
#include <gentl_common/port_answer.h>

namespace cl {

card_tables& cards() {
  static card_tables tables;
  return tables;
}

namespace {

// A camera text becomes one path component: no separators, no parent steps.
bool safe_component(const std::string& text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\\') == std::string::npos;
}

}  // namespace

uint32_t card_node_index(int card) {
  const card_tables& t = cards();
  return card >= 0 && static_cast<uint32_t>(card) < t.card_count ? t.card_slots[card] : 0;
}

std::string card_serial(int card) {
  const card_tables& t = cards();
  if (card < 0 || static_cast<uint32_t>(card) >= t.card_count) return {};
  const pdd_channel_info_t& c = t.card_channel_info[card];
  return std::string(c.serial, strnlen(c.serial, sizeof c.serial));
}

std::string preload_path(const std::string& key1, const std::string& key2, const std::string& name) {
  return config_folder() + "/xml/camera_xml/" + key1 + "/" + key2 + "/" + name;
}

bool check_preload_xml(const std::string& key1, const std::string& key2, const std::string& name) {
  // The camera's texts name folders: anything that could leave the folder
  // is not looked up.
  if (!safe_component(key1) || !safe_component(key2) || !safe_component(name)) return false;
  std::string kept;
  if (!read_settings()->read_text("/" + settings_token(key1) + "/" + settings_token(key2), kept) || name != kept)
    return false;
  // The same file the device reads the description from.
  uint64_t size = 0;
  return read_config_file(preload_path(key1, key2, name), nullptr, &size) == GC_ERR_SUCCESS;
}

// --- interface card port ---------------------------------------------------------

int cl_card_port::open(int card, card_settings& settings) {
  if (card < 0 || static_cast<uint32_t>(card) >= cards().card_count) return GC_ERR_INVALID_INDEX;
  pdd_hdl hdl = nullptr;
  if (!pcie_dma_create_with_index(&hdl, cards().card_slots[card], true) || !hdl) return GC_ERR_INVALID_INDEX;
  m_dev = hdl;
  serial = card_serial(card);
  settings.link_mode = 0;
  std::fill(std::begin(settings.link_codes), std::end(settings.link_codes), 1);
  const std::unique_ptr<settings_reader> cfg = read_settings();
  const std::string section = "/" + settings_token(serial);
  bool userset = true;
  if (cfg->has_object(section)) cfg->read(section + "/OpenUserSet", userset);
  open_userset = userset;
  if (open_userset) userset_path = section;
  return 0;
}

void cl_card_port::close() {
  if (m_dev) {
    pcie_dma_destroy(m_dev);
    m_dev = nullptr;
  }
}

int cl_card_port::read(uint32_t address, void* buffer, size_t* size) {
  if (!m_dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(m_reg_lock);
  cl_mcb_ref ref{m_dev, 0, 0};
  const uint32_t word = card_mcb_read(&ref, address);
  const size_t n = std::min<size_t>(*size, sizeof word);
  std::memcpy(buffer, &word, n);
  *size = n;
  return GC_ERR_SUCCESS;
}

int cl_card_port::write(uint32_t address, const void* buffer, size_t* size) {
  if (!m_dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (*size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_reg_lock);
  uint32_t word = 0;
  std::memcpy(&word, buffer, *size);
  cl_mcb_ref ref{m_dev, 0, 0};
  return card_mcb_write(&ref, address, word) ? GC_ERR_SUCCESS : GC_ERR_IO;
}

// --- back end ------------------------------------------------------------------------

void cl_backend::use_logger(ztlog::logger* logger) {
  tapwire_set_logger(logger);
  busmaster::set_logger(logger);
}

bool cl_backend::init_driver() {
  LOG_INFO(producer_logger(), "DMA Version: 0x{:x}\n", pcie_dma_lib_version());
  card_tables& t = cards();
  uint32_t b = 0;
  for (uint32_t i = 0; i < PCIE_DMA_MAX_CARDS; ++i) {
    pdd_hdl h = nullptr;
    errno = 0;
    if (!pcie_dma_create_with_index(&h, i, true) || !h) {
      warn_card_scan_stopped(i, errno);
      break;
    }
    pdd_channel_info_t channel{};
    pcie_get_channel_info(h, &channel);
    // A CoaXPress card is not asked for its Camera Link record: the refusal is the card library's
    // error line on the host program's standard error, on every open of a normal machine.
    const uint32_t family = card_family(channel.card_type, 0);
    if (family != 0 && !is_camera_link_family(family)) {
      LOG_INFO(producer_logger(), "Card node {} is a CoaXPress card: not served here", i);
      pcie_dma_destroy(h);
      continue;
    }
    pdd_cl_info_t info{};
    if (!pcie_get_cl_info(h, &info)) {
      // Not a Camera Link card.
      pcie_dma_destroy(h);
      continue;
    }
    for (uint32_t w : info.hw_feature) LOG_INFO(producer_logger(), "hwfeature: {}", w);
    for (uint32_t w : info.fw_feature) LOG_INFO(producer_logger(), "fwfeature: {}", w);
    channel.serial[sizeof channel.serial - 1] = '\0';
    if (char* blank = std::strchr(channel.serial, ' ')) *blank = '\0';
    t.card_channel_info[b] = channel;
    t.card_cl_info[b] = info;
    uint8_t block[216] = {};
    std::memset(t.card_flash_infos[b], 0, sizeof t.card_flash_infos[b]);
    if (pcie_flash_read(h, 0, sizeof block, block) && check_card_info(block))
      std::memcpy(t.card_flash_infos[b], block, sizeof block);
    pcie_dma_destroy(h);
    t.card_slots[b] = i;
    ++b;
  }
  if (b > 0) {
    LOG_INFO(producer_logger(), "### 加载 {} 张采集卡", b);
    LOG_INFO(producer_logger(), "### Link cards num {}", b);
    for (uint32_t j = 0; j < b; ++j) LOG_INFO(producer_logger(), "### {}: {}", j, t.card_channel_info[j].serial);
  } else {
    LOG_INFO(producer_logger(), "not found any card!");
  }
  t.card_count = b;
  return true;
}

int cl_backend::fill_interfaces(interface_info* records) {
  const card_tables& t = cards();
  const int count = static_cast<int>(std::min<uint32_t>(t.card_count, max_interface_records));
  for (int j = 0; j < count; ++j) {
    interface_info& r = records[j];
    const pdd_channel_info_t& c = t.card_channel_info[j];
    fill_card_record(r, c, t.card_flash_infos[j], static_cast<uint32_t>(j));
    r.node = t.card_slots[j];
    r.link_count = t.card_cl_info[j].fw_feature[0] ? t.card_cl_info[j].fw_feature[0] : 1;
    r.role_word = 0;
    r.role_count = 1;
    r.display_name = fmt::format("{}[{}d{}s]", r.id, r.link_count, r.link_count);
    if (c.card_type == card_type::elmira) {
      r.role_word = cl_role_of((c.word_a >> 16) & 0xFF);
      if (r.role_word == cl_role::master_x) r.role_count = 8;
      if (r.role_word != cl_role::master) r.display_name = fmt::format("{}[{}]", r.id, cl_role_name(r.role_word));
      LOG_INFO(producer_logger(), "### card{}: {}, {}", j, r.display_name, cl_role_name(r.role_word));
    }
    // A slave card's links carry no camera of their own.
    if (r.role_word == cl_role::slave) r.device_link_mode = 0;
  }
  return count;
}

int32_t cl_backend::device_layout(const interface_info* record, uint32_t&, uint32_t link_mask[4]) {
  // Every link of a Camera Link card is one device.
  for (int i = 0; i < 4; ++i) link_mask[i] = 1u << i;
  return record ? static_cast<int32_t>(std::clamp<uint32_t>(record->link_count, 1, 4)) : 1;
}

bool cl_backend::interface_read(interface_host& iface, uint64_t address, void* buffer, size_t* size, int& rc) {
  switch (address) {
    case interface_reg::DeviceLinkModeReg:
      // The mode the device runs (or opens with), not merely the last value written.
      rc = put_u32(iface.device_link_mode(iface.selected_device()), buffer, size);
      return true;
    case interface_reg::CofSupported:
      // The interface description shows the fibre category; a Camera Link card has no fibre link.
      rc = put_u32(0, buffer, size);
      return true;
    default: return false;
  }
}

bool cl_backend::interface_write(interface_host& iface, uint64_t address, const void* buffer, size_t* size, int& rc) {
  const uint32_t v = first_u32(buffer, *size);
  switch (address) {
    case interface_reg::DeviceLinkModeReg:
      // Link mode of the selected device: it reaches the device at its next
      // open or remote port request.
      rc = iface.set_device_link_mode(iface.selected_device(), v);
      return true;
    case interface_reg::CardPulse0Reg:
    case interface_reg::CardPulse1Reg: {
      if (v != 1) {
        rc = GC_ERR_INVALID_ADDRESS;
        return true;
      }
      const uint32_t reg = address == interface_reg::CardPulse0Reg ? card_reg::CardPulse0 : card_reg::CardPulse1;
      uint32_t word = 3;
      size_t n = 4;
      iface.interface_card().write(reg, &word, &n);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      word = 0;
      n = 4;
      iface.interface_card().write(reg, &word, &n);
      rc = GC_ERR_SUCCESS;
      return true;
    }
    case interface_reg::CofHighSpeedUpEn:
    case interface_reg::CofFecEn:
    case interface_reg::IfUserSetSelectorReg:
    case interface_reg::IfUserSetLoadReg:
    case interface_reg::IfUserSetSaveReg:
    case interface_reg::IfUserSetDefaultReg: rc = GC_ERR_INVALID_ADDRESS; return true;
    default: return false;
  }
}

}  // namespace cl
