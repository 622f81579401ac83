/*
 * Checks how put_data and its string helpers copy a value into a caller's buffer and report its
 * size and type code. The size argument works both ways: capacity goes in, needed bytes come out,
 * even when the buffer is too small. Each test therefore sets size again before a call that
 * writes. Bytes preset to a known pattern reveal writes past the value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gentl_base.h"

namespace {

TEST(PutData, StringSizeQueryShortAndFull) {
  const std::string value = "abc";
  size_t size = 0;
  int32_t type = 0;
  EXPECT_EQ(put_data(value, nullptr, &size, &type), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, INFO_DATATYPE_STRING);

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  size = 3;
  type = 0;
  EXPECT_EQ(put_data(value, buffer, &size, &type), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, INFO_DATATYPE_STRING);  // stored before the size check
  EXPECT_EQ(buffer[0], 'x');

  size = sizeof buffer;
  EXPECT_EQ(put_data(value, buffer, &size, &type), 0);
  EXPECT_EQ(size, 4u);  // the needed size, not the capacity
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'x');  // nothing written past the value
}

template <typename T>
void check_integer(T value, int32_t expected_type) {
  // Unsigned bytes matter here: 0xEE in a signed char would be negative and never equal the int
  // 0xEE below.
  unsigned char buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  size_t size = sizeof buffer;
  int32_t type = -1;
  ASSERT_EQ(put_data<T>(value, buffer, &size, &type), 0);
  EXPECT_EQ(size, sizeof(T));
  EXPECT_EQ(type, expected_type);
  T read_back;
  std::memcpy(&read_back, buffer, sizeof(T));
  EXPECT_EQ(read_back, value);
  EXPECT_EQ(buffer[sizeof(T)], 0xEE);

  size = sizeof(T) - 1;
  EXPECT_EQ(put_data<T>(value, buffer, &size, nullptr), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(T));
}

TEST(PutData, IntegerTypesAndSizes) {
  check_integer<short>(-2, INFO_DATATYPE_INT16);
  check_integer<unsigned short>(65535, INFO_DATATYPE_UINT16);
  check_integer<int>(-70000, INFO_DATATYPE_INT32);
  check_integer<unsigned int>(0xDEADBEEF, INFO_DATATYPE_UINT32);
  // Needs more than 32 bits, so a value cut to its low half would fail the read-back.
  check_integer<long>(-(1L << 40), INFO_DATATYPE_INT64);
  check_integer<unsigned long>(1UL << 63, INFO_DATATYPE_UINT64);
}

TEST(PutData, CStringAndStringSize) {
  const char* text = "hello";
  size_t size = 0;
  int32_t type = 0;
  EXPECT_EQ(put_cstring(text, nullptr, &size, &type), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, INFO_DATATYPE_STRING);

  uint32_t length = 0;
  // The query above left 6 in size, so the capacity is set anew. Afterwards length is 4 for "abc"
  // plus its terminator, while size is 4 as the width of a uint32_t.
  size = sizeof length;
  EXPECT_EQ(put_string_size(std::string("abc"), &length, &size, &type), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, INFO_DATATYPE_UINT32);
}

TEST(PutData, NullSizeIsRefused) {
  int32_t type = 0;
  EXPECT_EQ(put_data<int>(5, nullptr, nullptr, &type), GC_ERR_INVALID_PARAMETER);
}

}  // namespace
