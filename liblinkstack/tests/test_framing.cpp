/*
 * Checks the register traffic of the link library's lowest layer against a fake bus that logs each
 * write. A test resets the fake, makes one or more calls and compares the address and value pairs,
 * including their order where the hardware sequence matters. The fake card is shared state, so a
 * test that uses it has to reset it first. The header test needs no card, as it checks a pure
 * calculation.
 */
#include <gtest/gtest.h>

#include "linkstack/cxp_driver.hpp"
#include "test_support.hpp"

namespace {

struct header_case {
  bool is_write;
  uint32_t size;
  uint32_t wire;  // the word as written to the command FIFO
};

// In host order the command sits in the top byte and the size in the lower 24 bits, and the word
// is then byte-swapped: a write of 5 bytes is 0x01000005, on the wire 0x05000001.
TEST(Framing, HeaderIsCommandByteThenTwentyFourBitSize) {
  const header_case cases[] = {
      {false, 4, 0x04000000},         {true, 4, 0x04000001},     {true, 5, 0x05000001},
      {false, 100, 0x64000000},       {true, 0x800, 0x00080001}, {false, 0xFFFFFF, 0xFFFFFF00},
      {false, 0x1000000, 0x00000000},  // the size field has 24 bits; the command byte is untouched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cxp_ctrl_pkt_header(c.is_write, c.size), c.wire) << c.is_write << " " << c.size;
    const uint32_t host = BLEndianUint32(c.wire);
    EXPECT_EQ(host >> 24, c.is_write ? 1u : 0u);
  }
}

struct send_case {
  bool is_write;
  bool tagged;
  uint32_t size;
  bool swap;
  bool burst_fails;
};

class SendTable : public ::testing::TestWithParam<send_case> {};

// Window 2 starts at 0x1000 + 2 * 0x100 = 0x1200. The write to offset 21 must come first and the
// one to offset 25 last, with header, address and payload between them through the FIFO at offset
// 24.
TEST_P(SendTable, WritesTheWindowInOrder) {
  const send_case c = GetParam();
  fake::reset();
  fake::card().burst_fails = c.burst_fails;
  _cxp_ctrl_pkt_cmd cmd{};
  cmd.dev = fake::handle();
  cmd.link = 2;
  cmd.is_write = c.is_write;
  cmd.tagged = c.tagged;
  cmd.tag = 255;
  cmd.swap = c.swap;
  cmd.address = 0x6000;
  cmd.size = c.size;
  for (uint32_t i = 0; i < 512; ++i) cmd.payload[i] = 0x11223344 + i;
  cxp_ctrl_pkt_send(&cmd);

  const uint32_t base = 0x1200;
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  expected.emplace_back(base + 21, 1);
  if (c.tagged) {
    expected.emplace_back(base + 22, 5);
    expected.emplace_back(base + 23, 255);
  } else {
    expected.emplace_back(base + 22, 2);
  }
  expected.emplace_back(base + 24, cxp_ctrl_pkt_header(c.is_write, c.size));
  expected.emplace_back(base + 24, 0x00600000);
  // Sizes are rounded up to whole words: 5 bytes send 2. Reads carry no payload.
  const uint32_t n = c.is_write ? (c.size + 3) / 4 : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = c.swap ? BLEndianUint32(0x11223344 + i) : 0x11223344 + i;
    expected.emplace_back(base + 24, w);
  }
  expected.emplace_back(base + 25, 1);
  // The same log is expected whether the burst succeeds or fails, so the fallback must neither
  // lose nor repeat words.
  EXPECT_EQ(fake::card().writes, expected);
  // The payload goes as one fixed-address burst to the FIFO's alias; on failure word by word.
  if (n > 0) {
    ASSERT_EQ(fake::card().bursts.size(), 1u);
    EXPECT_EQ(fake::card().bursts[0].first, 0x1218u);
    EXPECT_EQ(fake::card().bursts[0].second.size(), n);
  } else {
    EXPECT_TRUE(fake::card().bursts.empty());
  }
  if (c.tagged) {
    EXPECT_EQ(cmd.tag, 0) << "the tag counter wraps from 255 to 0";
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, SendTable,
                         ::testing::Values(send_case{false, false, 4, true, false},
                                           send_case{false, true, 100, true, false},
                                           send_case{true, false, 5, true, false},
                                           send_case{true, true, 8, false, false},
                                           send_case{true, false, 2048, true, true}));

// 2052 bytes are 513 words, one more than the 512 the payload holds. Not even the opening write
// may reach the card.
TEST(Framing, WriteLargerThanThePayloadRecordIsNotSent) {
  fake::reset();
  _cxp_ctrl_pkt_cmd cmd{};
  cmd.dev = fake::handle();
  cmd.is_write = 1;
  cmd.size = 2052;
  cxp_ctrl_pkt_send(&cmd);
  EXPECT_TRUE(fake::card().writes.empty());
}

// Each address range moves by its own rule: 0x2010 by 2 * 0x100, 0x280A by 3 * 0x100 using the
// last field, 0x25 by 2 * 0x10, and 0xA20 not at all. With a null device, writes are dropped and
// reads return 0.
TEST(Framing, CardWindowTranslation) {
  fake::reset();
  pdd_rtd_t r{fake::handle(), 2, 3};
  card_mcb_write(r, 0x2010, 7);
  card_mcb_write(r, 0x280A, 1);
  card_mcb_write(r, 0x25, 9);
  card_mcb_write(r, 0xA20, 4);
  EXPECT_EQ(fake::writes_to(0x2210), std::vector<uint32_t>{7});
  EXPECT_EQ(fake::writes_to(0x2B0A), std::vector<uint32_t>{1});
  EXPECT_EQ(fake::writes_to(0x45), std::vector<uint32_t>{9});
  EXPECT_EQ(fake::writes_to(0xA20), std::vector<uint32_t>{4});
  EXPECT_EQ(card_mcb_read(r, 0x2010), 7u);
  pdd_rtd_t none{nullptr, 0, 0};
  card_mcb_write(none, 0x10, 1);
  EXPECT_EQ(card_mcb_read(none, 0x2210), 0u);
  EXPECT_EQ(cxp_link_read(nullptr, 0, 32), 0u);
}

// Mask 0b0101 selects links 0 and 2, hence 0xA00 and 0xA02. Both get their value before the mask
// goes to registers 264 to 267 in ascending order.
TEST(Framing, TransceiverResetOrder) {
  fake::reset();
  reset_cxp_gth(test::rtd(), 0b0101, CXP_BITRATE_CXP6, 2);
  std::vector<std::pair<uint32_t, uint32_t>> expected = {{0xA00, 0x48}, {0xA02, 0x48}, {264, 5},
                                                         {265, 5},      {266, 5},      {267, 5}};
  EXPECT_EQ(fake::card().writes, expected);
}

}  // namespace
