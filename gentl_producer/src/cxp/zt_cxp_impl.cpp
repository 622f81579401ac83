// CoaXPress back end: card enumeration at GCInitLib and the per-card
// interface records of the system module.
#include "cxp/zt_cxp_impl.h"

#include <cstring>

#include <busmaster/card_flash_info.h>
#include <fmt/format.h>

#include "gentl_base.h"
#include "zt_log.h"

// Finds the cards, fills the shared card tables and turns them into interface records.
// init_gentl_driver opens a node just long enough to copy its channel, device and flash data, so
// later users must open the card again through the stored node index. init_interface_info works
// from those tables alone and must run afterwards. Finding no card still returns true, with a
// count of 0; false means a card failed the check on its device words.
bool init_gentl_driver(const char*, const char*) {
  ZT_LOG_INFO("DMA Version: 0x{:x}\n", pcie_dma_lib_version());
  cxp_card_tables& t = cxp_cards();
  int found = 0;
  for (uint32_t i = 0; i < PCIE_DMA_MAX_CARDS && found < max_cxp_cards; ++i) {
    pdd_hdl hdl = nullptr;
    // The first node that cannot be opened ends the search, while one with unreadable information
    // is only skipped. Card and node numbers can therefore differ: if node 0 is skipped, node 1
    // becomes card 0 with node_index 1.
    if (!pcie_dma_create_with_index(&hdl, i, true) || !hdl) break;
    pdd_channel_info_t channel{};
    pdd_device_info_t device{};
    if (!pcie_get_channel_info(hdl, &channel) || !pcie_get_device_info(hdl, &device)) {
      pcie_dma_destroy(hdl);
      continue;
    }
    // The serial number is used up to its first blank everywhere.
    channel.serial[sizeof channel.serial - 1] = '\0';
    if (char* blank = std::strchr(channel.serial, ' ')) *blank = '\0';
    uint8_t block[216] = {};
    // Cleared first, so a block that cannot be read or fails its check stays all zero;
    // init_interface_info then sees magic 0 and uses the generic vendor and model names.
    std::memset(t.flash_info[found], 0, sizeof t.flash_info[found]);
    if (pcie_flash_read(hdl, 0, sizeof block, block) && check_card_info(block))
      std::memcpy(t.flash_info[found], block, sizeof block);
    t.channel[found] = channel;
    t.device[found] = device;
    pcie_dma_destroy(hdl);
    t.node_index[found] = i;
    ++found;
  }
  if (found == 0) {
    t.count = 0;
    ZT_LOG_ERROR("Can't create PCIe Device!");
    return true;
  }
  for (int j = 0; j < found; ++j)
    ZT_LOG_INFO("Card {} ({}): Boot Version V{}\n", j, t.channel[j].serial, t.device[j].word[0]);
  for (int j = 0; j < found; ++j) {
    const uint32_t type = t.channel[j].card_type;
    if (type != 389 && type != 390 && t.device[j].word[6] == 0) {
      ZT_LOG_ERROR("Stage2 fireware load error, please use tool to solve the problem\n");
      return false;
    }
  }
  ZT_LOG_INFO("### Link cards num {}", found);
  for (int j = 0; j < found; ++j) ZT_LOG_INFO("### {}: {}\n", j, t.channel[j].serial);
  t.count = found;
  return true;
}

int init_interface_info(CTLSystem* system, interface_info* records) {
  const cxp_card_tables& t = cxp_cards();
  // Written even when no card was found, so the array needs at least one record.
  records[0].system = system;
  for (int j = 0; j < t.count && j < max_interface_records; ++j) {
    interface_info& r = records[j];
    const pdd_channel_info_t& c = t.channel[j];
    r.text1 = field_text(c.text2, sizeof c.text2, 64);
    r.text3 = field_text(c.serial, sizeof c.serial, 16);
    card_flash_info block{};
    std::memcpy(&block, t.flash_info[j], sizeof block);
    if (block.magic != 0) {
      r.vendor = field_text(block.vendor, sizeof block.vendor, sizeof block.vendor);
      r.model = field_text(block.model, sizeof block.model, sizeof block.model);
    } else {
      r.vendor = "Frame Grabber";
      r.model = card_model_name(c.card_type);
    }
    r.id = fmt::format("{}({})", r.text1, r.text3);
    r.card_index = static_cast<uint32_t>(j);
    r.text2 = fmt::format("{}", c.card_type);
    r.card_type = c.card_type;
    // High half, then low half: 0x00020005 becomes "2.5".
    r.text4 = fmt::format("{}.{}", c.word_a >> 16, c.word_a & 0xFFFF);
    r.byte_field = c.byte220;
    r.link_count = t.device[j].word[3] ? t.device[j].word[3] : 1;
    r.device_word = t.device[j].word[2];
  }
  return t.count;
}
