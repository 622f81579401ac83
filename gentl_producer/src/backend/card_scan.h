// What a back end's card enumeration (card_backend::init_driver) checks and
// tells alike: the card information block of the flash and the cards the scan
// leaves out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <busmaster/card_flash_info.h>

// Validates a 216-byte block as the card library does (card_flash_info_valid);
// never reads past its 216 bytes.
inline bool check_card_info(const void* block) {
  if (!block) return false;
  // Copied out: a block read from the flash need not be aligned for the record.
  card_flash_info info;
  std::memcpy(&info, block, sizeof info);
  return card_flash_info_valid(&info);
}

// The card scan stopped at a node that did not open for another reason than
// its absence (errno `error`: too many open files, no permission): logged, for
// the user would otherwise see fewer cards, or none, without a word.
void warn_card_scan_stopped(uint32_t node, int error);
