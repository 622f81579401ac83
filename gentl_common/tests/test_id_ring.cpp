// The identifier ring under both producers' parameters: the Linux producers'
// (a plain mutex, a short buffer learns the size needed) and the Windows Camera
// Link producer's (a recursive lock, a short buffer keeps its size).
#include <gentl_common/id_ring.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using linux_ring = gentl::id_ring<std::mutex, gentl::short_id_buffer::needed_size>;
using windows_ring = gentl::id_ring<std::recursive_mutex, gentl::short_id_buffer::size_unchanged>;

template <typename Ring>
std::vector<std::string> listed(Ring& ring) {
  std::vector<std::string> out;
  for (int i = 0; i < ring.get_count(); ++i) {
    char buf[256] = {};
    size_t size = sizeof buf;
    EXPECT_EQ(ring.get_item_id(static_cast<uint32_t>(i), buf, &size), GC_ERR_SUCCESS);
    out.emplace_back(buf);
  }
  return out;
}

template <typename Ring>
class IdRing : public ::testing::Test {};
using Rings = ::testing::Types<linux_ring, windows_ring>;
struct ring_name {
  template <typename Ring>
  static std::string GetName(int) {
    return std::is_same_v<Ring, linux_ring> ? "LinuxProducer" : "WindowsProducer";
  }
};
TYPED_TEST_SUITE(IdRing, Rings, ring_name);

TYPED_TEST(IdRing, PushRefusesNoDataOversizeAndPastCapacity) {
  TypeParam ring(8);
  char c = 'x';
  EXPECT_EQ(ring.push({nullptr, 4}), GC_ERR_NO_DATA);
  EXPECT_EQ(ring.push({&c, 0}), GC_ERR_NO_DATA);
  EXPECT_EQ(ring.push(static_cast<const char*>(nullptr)), GC_ERR_NO_DATA);
  // A block past a 32-bit allocation size is refused, not truncated.
  EXPECT_EQ(ring.push({&c, 0x80000000ull}), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ring.get_count(), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(ring.push(("device" + std::to_string(i)).c_str()), GC_ERR_SUCCESS);
  EXPECT_EQ(ring.push("device8"), GC_ERR_BUSY);
  EXPECT_EQ(ring.get_count(), 8);
  ring.clear();
  EXPECT_EQ(ring.get_count(), 0);
  EXPECT_EQ(ring.push("b"), GC_ERR_SUCCESS);
  EXPECT_EQ(listed(ring), std::vector<std::string>{"b"});
}

TYPED_TEST(IdRing, GetItemIdSizeRules) {
  TypeParam ring(8);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ring.push(("device" + std::to_string(i)).c_str()), GC_ERR_SUCCESS);
  // A null buffer learns the size, the terminator included.
  size_t size = 0;
  EXPECT_EQ(ring.get_item_id(3, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 8u);
  // Exactly the size.
  char exact[8];
  std::memset(exact, 'z', sizeof exact);
  size = sizeof exact;
  EXPECT_EQ(ring.get_item_id(3, exact, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(exact, "device3");
  // A longer buffer: the rest zeroed, the size set to the id's.
  std::vector<char> large(32, 'x');
  size = large.size();
  ASSERT_EQ(ring.get_item_id(3, large.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(large.data(), "device3");
  for (size_t i = 8; i < large.size(); ++i) EXPECT_EQ(large[i], 0) << i;
  // Bad index (also one that is negative as an int), null size.
  EXPECT_EQ(ring.get_item_id(4, large.data(), &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(ring.get_item_id(0xFFFFFFFFu, large.data(), &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(ring.get_item_id(0, large.data(), nullptr), GC_ERR_INVALID_PARAMETER);
}

// The one difference a consumer sees: what a short buffer's size becomes.
TEST(IdRingShortBuffer, NeededSizeOrLeftAsGiven) {
  linux_ring lin(2);
  windows_ring win(2);
  ASSERT_EQ(lin.push("dev0"), GC_ERR_SUCCESS);
  ASSERT_EQ(win.push("dev0"), GC_ERR_SUCCESS);
  char small[4] = {'x', 'x', 'x', 'x'};
  size_t size = sizeof small;
  EXPECT_EQ(lin.get_item_id(0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  size = sizeof small;
  EXPECT_EQ(win.get_item_id(0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof small);
  EXPECT_EQ(small[0], 'x');  // nothing written either way
}

TYPED_TEST(IdRing, TextAt) {
  TypeParam ring(4);
  ring.push("stream0");
  const char unterminated[3] = {'a', 'b', 'c'};
  ring.push({unterminated, sizeof unterminated});
  EXPECT_EQ(ring.text_at(0), "stream0");
  EXPECT_EQ(ring.text_at(1), "abc");  // within the block only
  EXPECT_EQ(ring.text_at(2), "");
}

TYPED_TEST(IdRing, SyncFromCopiesOnlyWhenDifferent) {
  TypeParam mine(8), same(8), other(8);
  mine.push("a");
  mine.push("b");
  same.push("a");
  same.push("b");
  EXPECT_FALSE(mine.sync_from(same));
  EXPECT_FALSE(mine.sync_from(mine));
  EXPECT_EQ(listed(mine), (std::vector<std::string>{"a", "b"}));

  // The same ids in another order is a change; the source keeps its list.
  other.push("b");
  other.push("a");
  EXPECT_TRUE(mine.sync_from(other));
  EXPECT_EQ(listed(mine), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(listed(other), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(mine.sync_from(other));

  // A block of another size with the same text is a change too.
  TypeParam padded(8);
  padded.push({"b\0", 3});
  padded.push("a");
  EXPECT_TRUE(mine.sync_from(padded));
  size_t size = 0;
  EXPECT_EQ(mine.get_item_id(0, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 3u);

  TypeParam empty(2);
  EXPECT_TRUE(mine.sync_from(empty));
  EXPECT_EQ(mine.get_count(), 0);
  TypeParam empty2(2);
  EXPECT_FALSE(empty.sync_from(empty2));
}

TYPED_TEST(IdRing, SyncFromKeepsWithinCapacity) {
  TypeParam small(4), fresh(8);
  for (int i = 0; i < 6; ++i) fresh.push(("device" + std::to_string(i)).c_str());
  EXPECT_TRUE(small.sync_from(fresh));
  EXPECT_EQ(listed(small), (std::vector<std::string>{"device0", "device1", "device2", "device3"}));
}

}  // namespace
