// The shared routines and the lock order check, inside the producer's code.
#include <gtest/gtest.h>

#include <cstring>

#include "cl_producer/core.hpp"
#include "cl_producer/shared.hpp"

using namespace clwin;

// A buffer that is too small must change nothing but the size: the call answers -1016, writes the
// width it needs into size and leaves both the output bytes and the type alone. Callers can
// therefore retry with the size they got back.
TEST(InfoValues, PutInfoDataAndCopyToCaller) {
  struct row {
    std::int32_t type;
    size_t width;
  };
  const std::uint64_t value = 0x1122334455667788ull;
  for (const row& r : {row{3, 2}, row{4, 2}, row{5, 4}, row{6, 4}, row{7, 8}, row{8, 8}, row{9, 8}, row{10, 8},
                       row{11, 1}, row{12, 8}}) {
    std::uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    std::int32_t type = 0;
    // One byte short is the closest size that must fail; for the row of width 1 this is 0 with a
    // buffer that is not null.
    size_t size = r.width - 1;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), -1016) << r.type;
    EXPECT_EQ(size, r.width);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(type, 0);
    size = sizeof out;
    EXPECT_EQ(put_info_value(r.type, &type, &value, out, &size), 0) << r.type;
    EXPECT_EQ(size, r.width);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(std::memcmp(out, &value, r.width), 0);
    // The byte after the value still holds the 0xAB fill, so a 4 byte value has not been written
    // as 8.
    EXPECT_EQ(out[r.width], 0xAB);
  }
  char two[2] = {'x', 'x'};
  size_t size = sizeof two;
  std::int32_t type = 0;
  EXPECT_EQ(put_info_text("CL", &type, two, &size), -1016);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(two[0], 'x');
  EXPECT_EQ(put_info_value(2, &type, "a\0b", two, &size), -1003);  // a string list
  size = 0;
  // A null destination asks for the size only: 0 goes in, 4 comes out, and the result is success,
  // unlike the short buffer below.
  EXPECT_EQ(copy_to_caller("abc", 4, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  size = 3;
  EXPECT_EQ(copy_to_caller("abc", 4, two, &size), -1016);
  EXPECT_EQ(size, 4u);
}

TEST(InfoValues, RegisterWriters) {
  std::uint8_t out[8];
  std::memset(out, 0xAB, sizeof out);
  const std::uint32_t v = 7;
  size_t size = 2;
  EXPECT_EQ(put_register(&v, 4, out, &size), -1016);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(out[0], 0xAB);
  size = 8;
  EXPECT_EQ(put_register_text_filled("ab", out, &size), 0);
  // The text fills the whole register: two letters and six NULs for a size of 8, and the size
  // stays 8.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(out, "ab\0\0\0\0\0\0", 8), 0);
  std::int32_t taken = 0;
  const std::uint16_t two = 0x1234;
  size = 2;
  EXPECT_TRUE(take_value(&two, &size, &taken));
  EXPECT_EQ(taken, 0x1234);
  size = 0;
  EXPECT_FALSE(take_value(&two, &size, &taken));
}

TEST(LockOrder, TheOrdersTheEntryPointsUsePass) {
  set_lock_order_check(true);
  { global_lock a(glock::port), b(glock::module), c(glock::feature), d(glock::event), e(glock::stream); }
  {
    global_lock a(glock::port), b(glock::module), c(glock::event), d(glock::feature), e(glock::stream);
    // The port lock comes before the stream lock in the order, yet taking it here passes because
    // this thread already holds it.
    global_lock again(glock::port);  // taken again on the same thread
  }
  { global_lock a(glock::module), b(glock::event), c(glock::event_map); }
  set_lock_order_check(false);
}

TEST(LockOrderDeathTest, AnInversionEndsTheProcess) {
  // The statement runs in a child process, so neither the check it turns on nor the locks it takes
  // remain in the test process.
  EXPECT_DEATH(
      {
        set_lock_order_check(true);
        global_lock s(glock::stream);
        global_lock p(glock::port);
      },
      "lock order inversion: g_mtx_port taken while g_mtx_stream is held");
  EXPECT_DEATH(
      {
        set_lock_order_check(true);
        global_lock f(glock::feature);
        global_lock e(glock::event);  // same rank without the port lock ordering them
      },
      "lock order inversion: g_mtx_event taken while g_mtx_feature is held");
}
