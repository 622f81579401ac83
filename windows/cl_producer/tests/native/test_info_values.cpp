// GenTL info values.
#include <gtest/gtest.h>

#include <cstring>

#include "cl_producer/shared.hpp"

using namespace clwin;

// Each accepted type goes through three calls on the same variables: a size query, a buffer one
// byte short, then one with room. The type output must keep its -7 until the last of them
// succeeds.
TEST(InfoValues, PutInfoDataWidthsAndRules) {
  struct row {
    std::int32_t type;
    std::size_t width;  // 0: refused with -1003
  };
  // All eight bytes differ, so a copy from the wrong offset shows up. On a little-endian machine
  // width 2 must yield 0x88, 0x77.
  const std::uint64_t value = 0x1122334455667788ull;
  const row rows[] = {{3, 2},  {4, 2},  {5, 4},  {6, 4}, {7, 8}, {8, 8},  {9, 8},
                      {10, 8}, {11, 1}, {12, 8}, {0, 0}, {2, 0}, {13, 0}, {1000, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type));
    // Sixteen bytes keep out[r.width] in range for the widest row, and the 0xEE fill occurs
    // nowhere in the value.
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    std::int32_t type = -7;
    std::size_t size = sizeof out;
    if (!r.width) {
      EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), -1003);
      EXPECT_EQ(size, sizeof out);
      EXPECT_EQ(type, -7);
      continue;
    }
    // null destination: the size only
    size = 0;
    EXPECT_EQ(put_info_value(r.type, &type, &value, nullptr, &size), 0);
    EXPECT_EQ(size, r.width);
    EXPECT_EQ(type, -7);
    // one byte short: the size, nothing written
    size = r.width - 1;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), -1016);
    EXPECT_EQ(size, r.width);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(type, -7);
    // room: the value's bytes and no more, size and type stored
    size = sizeof out;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), 0);
    EXPECT_EQ(size, r.width);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(std::memcmp(out, &value, r.width), 0);
    EXPECT_EQ(out[r.width], 0xEE);
  }
}

// Text sizes count the terminator, so "CL" needs 3 bytes.
TEST(InfoValues, PutInfoDataText) {
  char out[8] = "zzzzzzz";
  std::int32_t type = 0;
  // Room for both letters but not the terminator must fail whole, without truncating.
  std::size_t size = 2;
  EXPECT_EQ(put_info_value(1, &type, "CL", out, &size), -1016);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(out, "zzzzzzz");
  size = sizeof out;
  EXPECT_EQ(put_info_value(1, &type, "CL", out, &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(out, "CL");
  EXPECT_EQ(out[3], 'z');
  EXPECT_EQ(put_info_value(1, &type, "CL", out, nullptr), -1009);
}

// The same size rules as above, for raw bytes without a type.
TEST(InfoValues, CopyToCaller) {
  const char bytes[5] = {1, 2, 3, 4, 5};
  char out[8] = {};
  std::size_t size = 0;
  EXPECT_EQ(copy_to_caller(bytes, 5, nullptr, &size), 0);
  EXPECT_EQ(size, 5u);
  size = 4;
  EXPECT_EQ(copy_to_caller(bytes, 5, out, &size), -1016);
  EXPECT_EQ(size, 5u);
  // Still zero although bytes[0] is 1, so no partial copy happened.
  EXPECT_EQ(out[0], 0);
  size = sizeof out;
  EXPECT_EQ(copy_to_caller(bytes, 5, out, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(copy_to_caller(bytes, 5, out, nullptr), -1009);
}
