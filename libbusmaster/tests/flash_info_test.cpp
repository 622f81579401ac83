// The card information block check: never trusts the length it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "busmaster/card_flash_info.h"

namespace {

// A block on the heap, exactly 216 bytes, so a read past it is caught by ASan.
std::unique_ptr<card_flash_info> sealed_block() {
  auto b = std::make_unique<card_flash_info>();
  std::memset(b.get(), 0, sizeof *b);
  std::strcpy(b->vendor, "Zentrova");
  std::strcpy(b->model, "Arden");
  card_flash_info_seal(b.get());
  return b;
}

TEST(FlashInfo, SealedBlockIsValid) {
  auto b = sealed_block();
  EXPECT_EQ(b->magic, 0xFF000165u);
  EXPECT_EQ(b->length, 216u);
  EXPECT_TRUE(card_flash_info_valid(b.get()));
  // The sum covers the 208 bytes before the checksum.
  std::uint64_t sum = 0;
  const auto* w = reinterpret_cast<const std::uint32_t*>(b.get());
  for (int i = 0; i < 52; ++i) sum += w[i];
  EXPECT_EQ(b->checksum, sum);
}

TEST(FlashInfo, FaultyBlocksAreRefused) {
  struct row {
    const char* what;
    void (*spoil)(card_flash_info&);
  };
  const row rows[] = {
      {"bad magic", [](card_flash_info& b) { b.magic = 0xFF000166; }},
      {"bad sum", [](card_flash_info& b) { b.checksum ^= 1; }},
      {"changed text", [](card_flash_info& b) { b.model[0] = 'X'; }},
      {"offset past the region", [](card_flash_info& b) { b.offset = 0x100000 - 216; }},
      {"offset that wraps", [](card_flash_info& b) { b.offset = 0xFFFFFFFF; }},
      {"erased", [](card_flash_info& b) { std::memset(&b, 0xFF, sizeof b); }},
      {"all zero", [](card_flash_info& b) { std::memset(&b, 0, sizeof b); }},
  };
  for (const auto& r : rows) {
    auto b = sealed_block();
    r.spoil(*b);
    EXPECT_FALSE(card_flash_info_valid(b.get())) << r.what;
  }
}

TEST(FlashInfo, LengthsThatWouldReadPastTheBlockAreRefused) {
  for (std::uint32_t length : {0u, 4u, 8u, 220u, 4096u, 0x100000u, 0xFFFFFFFFu}) {
    auto b = sealed_block();
    b->length = length;
    b->checksum = card_flash_info_sum(b.get());  // even a matching sum does not help
    EXPECT_FALSE(card_flash_info_valid(b.get())) << length;
  }
}

TEST(FlashInfo, ShorterBlockSumsOnlyItsWords) {
  auto b = sealed_block();
  b->length = 16;  // two words summed: magic and offset
  b->checksum = std::uint64_t(b->magic) + b->offset;
  EXPECT_TRUE(card_flash_info_valid(b.get()));
  EXPECT_EQ(card_flash_info_sum(b.get()), std::uint64_t(b->magic));
}

TEST(FlashInfo, NullIsInvalid) { EXPECT_FALSE(card_flash_info_valid(nullptr)); }

}  // namespace
