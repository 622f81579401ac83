#include <cerrno>
#include <cstdio>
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

void warn_cards_left_out(const std::vector<std::string>& serials, int served) {
  if (serials.empty()) return;
  // Joined here: the record may be formatted later, on the log thread.
  const std::string text = fmt::format("{} cards found, this producer serves {}: left out {}",
                                       served + static_cast<int>(serials.size()), served, fmt::join(serials, ", "));
  ZT_LOG_WARNING("{}", text);
}

void warn_card_scan_stopped(uint32_t node, int error) {
  if (error == 0 || error == ENOENT || error == ENODEV || error == ENXIO) return;  // no card there
  const std::string text =
      fmt::format("/dev/pcie_dma{} does not open: {}; no card from there on is served", node, std::strerror(error));
  ZT_LOG_ERROR("{}", text);
}

bool check_card_info(const void* block) {
  if (!block) return false;
  // Copied out: a block read from the flash need not be aligned for the record.
  card_flash_info info;
  std::memcpy(&info, block, sizeof info);
  return card_flash_info_valid(&info);
}

int print_interface_info_open(const void* record) {
  ZT_LOG_INFO("init_interface_info_ex:{}", record);
  return 0;
}

int print_interface_info_close(const void* record) {
  ZT_LOG_INFO("close_interface_info:{}", record);
  return 0;
}
