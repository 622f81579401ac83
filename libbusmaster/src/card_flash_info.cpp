/*
 * Computes, writes and checks the checksum of the card information block. Sealing and validation
 * share one sum, so a sealed block passes the check until a summed byte or the checksum changes.
 */
#include "busmaster/card_flash_info.h"

#include <cstring>

static_assert(sizeof(card_flash_info) == 216);
static_assert(offsetof(card_flash_info, offset) == 4);
static_assert(offsetof(card_flash_info, length) == 8);
static_assert(offsetof(card_flash_info, vendor) == 12);
static_assert(offsetof(card_flash_info, model) == 76);
static_assert(offsetof(card_flash_info, checksum) == 208);

namespace {
constexpr uint32_t kSummedBytes = offsetof(card_flash_info, checksum);  // 208
constexpr uint32_t kMinLength = 12;                                     // magic, offset and length words
}  // namespace

extern "C" uint64_t card_flash_info_sum(const card_flash_info* info) {
  if (info == nullptr || info->length < 8) return 0;
  // Length 216 gives 54 - 2 = 52 words, the 208 bytes before the checksum; a length below 8 would
  // wrap this unsigned subtraction.
  uint32_t words = info->length / 4 - 2;
  if (words > kSummedBytes / 4) words = kSummedBytes / 4;
  const auto* bytes = reinterpret_cast<const unsigned char*>(info);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < words; ++i) {
    const unsigned char* p = bytes + 4 * i;
    sum += uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  return sum;
}

extern "C" void card_flash_info_seal(card_flash_info* info) {
  if (info == nullptr) return;
  info->magic = CARD_FLASH_INFO_MAGIC;
  info->offset = 0;
  info->length = CARD_FLASH_INFO_SIZE;
  // Comes last, since the sum reads the length and covers the magic and texts.
  info->checksum = card_flash_info_sum(info);
}

extern "C" bool card_flash_info_valid(const card_flash_info* info) {
  if (info == nullptr || info->magic != CARD_FLASH_INFO_MAGIC) return false;
  if (info->length < kMinLength || info->length > CARD_FLASH_INFO_SIZE) return false;
  // Widened to 64 bits so that a huge offset cannot wrap past the limit.
  if (uint64_t(info->offset) + info->length + 1 > CARD_FLASH_INFO_REGION) return false;
  return card_flash_info_sum(info) == info->checksum;
}
