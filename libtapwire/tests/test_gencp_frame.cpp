// GenCP command framing, checksums, dumps and baud masks.
#include <gtest/gtest.h>

#include <vector>

#include "tapwire/cl_gencp.hpp"

// Checks built GenCP commands byte by byte, then the helpers around them: checksum, hex dump and
// baud mask conversion. The frame tests fill a packet from a context and inspect it by offset.
// Multi-byte fields are big-endian; one checksum sits at bytes 2-3, the other at 4-5, and both
// sums start at byte 6. No port is opened, so no camera has to answer.
TEST(GencpFrame, ReadCommandOfTheWorkedExample) {
  cl_gencp_ctx ctx;
  cl_gencp_packet pkt{};
  ASSERT_EQ(cl_build_read_cmd(&ctx, GENCP_FLAGS_FIRST, &pkt, 0, 4), 0);
  // Bytes 6-15 add up to 0x4001 + 0x0800 + 0x000C = 0x480D, inverted 0xB7F2. The second checksum
  // runs on to the end and also takes in the count 4: 0x4811, inverted 0xB7EE.
  const std::vector<std::uint8_t> expect = {0x01, 0x00, 0xB7, 0xF2, 0xB7, 0xEE, 0x00, 0x00, 0x40, 0x01,
                                            0x08, 0x00, 0x00, 0x0C, 0x00, 0x00, 0,    0,    0,    0,
                                            0,    0,    0,    0,    0x00, 0x00, 0x00, 0x04};
  ASSERT_EQ(pkt.size, 28u);
  EXPECT_EQ(std::vector<std::uint8_t>(pkt.bytes, pkt.bytes + 28), expect);
}

TEST(GencpFrame, ResendFlagsAndRequestId) {
  cl_gencp_ctx ctx;
  ctx.req_id = 0x1234;
  cl_gencp_packet pkt{};
  cl_build_read_cmd(&ctx, GENCP_FLAGS_RESEND, &pkt, 0x0102030405060708ull, 0x200);
  // A resend carries 0xC001 in the flags word where a first send has 0x4001.
  EXPECT_EQ(pkt.bytes[8], 0xC0);
  EXPECT_EQ(pkt.bytes[9], 0x01);
  EXPECT_EQ(pkt.bytes[14], 0x12);
  EXPECT_EQ(pkt.bytes[15], 0x34);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pkt.bytes[16 + i], i + 1);
  EXPECT_EQ(pkt.bytes[26], 0x02);
  // Both checksums verify: the sum over the covered words with the checksum is 0xFFFF.
  EXPECT_EQ(gencp_checksum(pkt.bytes + 6, 10), (pkt.bytes[2] << 8 | pkt.bytes[3]));
  EXPECT_EQ(gencp_checksum(pkt.bytes + 6, 22), (pkt.bytes[4] << 8 | pkt.bytes[5]));
}

TEST(GencpFrame, ChecksumVectors) {
  struct c {
    std::vector<std::uint8_t> bytes;
    std::uint16_t sum;
  } cases[] = {
      {{}, 0xFFFF},
      {{0x00, 0x00}, 0xFFFF},
      {{0x40, 0x01, 0x08, 0x00, 0x00, 0x0C}, 0xB7F2},
      {{0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},  // the carry folds back into bit 0
      {{0x12}, 0xEDFF},                    // an odd byte is the high byte of a padded word
      {{0x00, 0x01, 0x80}, 0x7FFE},
  };
  for (const auto& t : cases) EXPECT_EQ(gencp_checksum(t.bytes.data(), t.bytes.size()), t.sum);
}

TEST(GencpFrame, WriteCommandChecksumCoversAnOddLastByte) {
  cl_gencp_ctx ctx;
  cl_gencp_packet a{}, b{};
  const std::uint8_t one[3] = {1, 2, 3};
  const std::uint8_t two[3] = {1, 2, 4};
  // The code argument packs the flags into its upper 16 bits and the command id into the lower.
  ASSERT_EQ(cl_build_cmd(&ctx, 0x4001u << 16 | GENCP_WRITEMEM_CMD, &a, 0x100, one, 3), 0);
  cl_build_cmd(&ctx, 0x4001u << 16 | GENCP_WRITEMEM_CMD, &b, 0x100, two, 3);
  EXPECT_EQ(a.size, 27u);
  EXPECT_EQ(a.bytes[13], 11);  // SCD length = n + 8
  EXPECT_EQ(a.bytes[26], 3);
  // The two commands differ only in their last byte, so their SCD checksums must differ.
  EXPECT_NE(a.bytes[4] << 8 | a.bytes[5], b.bytes[4] << 8 | b.bytes[5]);
  EXPECT_EQ(gencp_checksum(a.bytes + 6, a.size - 6), (a.bytes[4] << 8 | a.bytes[5]));
  // The array holds 3 bytes only, so the oversized length must be refused before any data is
  // copied.
  EXPECT_EQ(cl_build_cmd(&ctx, 0, &a, 0, one, GENCP_MAX_CMD_DATA + 1), -1);
}

TEST(GencpFrame, HexDump) {
  std::uint8_t b[18];
  for (int i = 0; i < 18; ++i) b[i] = static_cast<std::uint8_t>(i * 17);
  // A space closes each group of four and a newline follows the sixteenth byte, but 4 bytes alone
  // end without a space.
  EXPECT_EQ(cl_hex_dump(b, 18), "00112233 44556677 8899AABB CCDDEEFF \n1021");
  EXPECT_EQ(cl_hex_dump(b, 4), "00112233");
  EXPECT_EQ(cl_hex_dump(b, 0), "");
}

TEST(GencpFrame, BaudMasks) {
  EXPECT_EQ(baud_code_to_rate(1), 9600u);
  EXPECT_EQ(baud_code_to_rate(16), 115200u);
  EXPECT_EQ(baud_code_to_rate(128), 921600u);
  // A code must be exactly one known bit: 3, 256 and 0 fall back to 9600, as the unknown rate
  // 14400 falls back to code 1.
  EXPECT_EQ(baud_code_to_rate(3), 9600u);
  EXPECT_EQ(baud_code_to_rate(256), 9600u);
  EXPECT_EQ(baud_code_to_rate(0), 9600u);
  EXPECT_EQ(baud_rate_to_code(460800), 64u);
  EXPECT_EQ(baud_rate_to_code(14400), 1u);
  EXPECT_EQ(cl_best_baud_mask(0x1F), 16u);
  EXPECT_EQ(cl_best_baud_mask(1), 1u);
  EXPECT_EQ(cl_best_baud_mask(0), 0u);
  EXPECT_EQ(cl_best_baud_mask(0x3FF), 128u);  // bits above the eight rates name nothing
  EXPECT_EQ(cl_best_baud_mask(0x300), 0u);
}
