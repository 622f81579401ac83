#include <cstring>

#include "gentl_base.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zt_log.h"

#include <busmaster/card_flash_info.h>

std::string field_text(const char* field, size_t capacity, size_t limit) {
  const size_t n = strnlen(field, capacity);
  return std::string(field, n < limit ? n : limit);
}

uint32_t card_family(uint32_t card_type) {
  switch (card_type) {
    case card_type::cedar:
    case card_type::dogwood: return 2;
    case card_type::elmira:
    case card_type::firth: return fibre_card_family;
    case card_type::gorse: return 4;
    case card_type::hazel:
    case card_type::ilex: return 5;
    case card_type::juniper: return camera_link_family;
    default: return first_card_family;
  }
}

const char* cxp_link_config_name(int32_t link_config) {
  static const char* const names[5][4] = {
      {"CXP1_X1", "CXP1_X2", "CXP1_X3", "CXP1_X4"},     {"CXP3_X1", "CXP3_X2", "CXP3_X3", "CXP3_X4"},
      {"CXP6_X1", "CXP6_X2", "CXP6_X3", "CXP6_X4"},     {"CXP10_X1", "CXP10_X2", "CXP10_X3", "CXP10_X4"},
      {"CXP12_X1", "CXP12_X2", "CXP12_X3", "CXP12_X4"},
  };
  if (link_config == 0) return "Default";
  if (link_config == 1) return "Auto";
  const uint32_t value = static_cast<uint32_t>(link_config);
  const uint32_t count = value >> 16;
  const uint32_t rate = value & 0xFFFFu;
  int speed = -1;
  switch (rate) {
    case 0x28: speed = 0; break;
    case 0x38: speed = 1; break;
    case 0x48: speed = 2; break;
    case 0x50: speed = 3; break;
    case 0x58: speed = 4; break;
    default: break;
  }
  if (speed < 0 || count < 1 || count > 4) return "Unknown configuration";
  return names[speed][count - 1];
}

void warn_cards_left_out(const std::vector<std::string>& serials, int served) {
  if (serials.empty()) return;
  // Joined here: the record may be formatted later, on the log thread.
  const std::string names = fmt::format("{}", fmt::join(serials, ", "));
  ZT_LOG_WARNING("{} cards found, this producer serves {}: left out {}", served + static_cast<int>(serials.size()),
                 served, names);
}

bool check_card_info(const void* block) {
  if (!block) return false;
  card_flash_info info;
  std::memcpy(&info, block, sizeof info);
  if (info.magic != CARD_FLASH_INFO_MAGIC) return false;
  if (uint64_t{info.offset} + info.length + 1 > CARD_FLASH_INFO_REGION) return false;
  // A stated length beyond the block would sum bytes that are not part of it
  // (or the checksum itself): such a block is refused.
  if (info.length > CARD_FLASH_INFO_SIZE) return false;
  return card_flash_info_sum(&info) == info.checksum;
}

int print_interface_info_open(const void* record) {
  ZT_LOG_INFO("init_interface_info_ex:{}", record);
  return 0;
}

int print_interface_info_close(const void* record) {
  ZT_LOG_INFO("close_interface_info:{}", record);
  return 0;
}
